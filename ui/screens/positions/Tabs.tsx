// A row of tabs: a tab list with the current tab selected.

export interface TabItem<T extends string> {
  id: T;
  label: string;
}

export function Tabs<T extends string>({
  label,
  tabs,
  current,
  onSelect,
  small = false,
}: {
  label: string;
  tabs: TabItem<T>[];
  current: T;
  onSelect: (id: T) => void;
  small?: boolean;
}) {
  return (
    <div class={`positions__tabs${small ? " small" : ""}`} role="tablist" aria-label={label}>
      {tabs.map((tab) => (
        <button
          type="button"
          role="tab"
          key={tab.id}
          class={`positions__tab-button${tab.id === current ? " current" : ""}`}
          aria-selected={tab.id === current}
          tabIndex={tab.id === current ? 0 : -1}
          onClick={() => onSelect(tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
