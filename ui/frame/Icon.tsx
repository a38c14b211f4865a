import type { IconName } from "./icons";

/** An icon of the icon font by its name ("logout" for ti-logout); decoration only, hidden from assistive technology. */
export function Icon({ name, class: extra }: { name: IconName; class?: string }) {
  return <i class={`ti ti-${name}${extra ? ` ${extra}` : ""}`} aria-hidden="true" />;
}
