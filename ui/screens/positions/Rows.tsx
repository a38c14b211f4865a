// Name/value rows with a dotted leader between them (account figures, history summary).

import { useId } from "preact/hooks";

export interface Row {
  name: string;
  value: string;
  /** "up" (green) or "down" (red); none keeps the text colour. */
  tone?: "up" | "down" | null;
}

export function Rows({ rows, label }: { rows: Row[]; label: string }) {
  const id = useId();
  return (
    <dl class="positions__rows" aria-label={label}>
      {rows.map((row, index) => (
        <div class="positions__row" key={row.name}>
          <dt id={`${id}-${index}`} role="term">
            {row.name}
          </dt>
          <span class="positions__leader" aria-hidden="true" />
          <dd role="definition" aria-labelledby={`${id}-${index}`} class={`num ${row.tone ?? ""}`}>
            {row.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

/** "up" for 0 and above, else "down". */
export const toneOf = (value: number): "up" | "down" => (value >= 0 ? "up" : "down");
