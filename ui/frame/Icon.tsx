/** An icon of the icon font by its name ("logout" for ti-logout); decoration only, hidden from assistive technology. */
export function Icon({ name, class: extra }: { name: string; class?: string }) {
  return <i class={`ti ti-${name}${extra ? ` ${extra}` : ""}`} aria-hidden="true" />;
}
