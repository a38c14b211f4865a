import type { ComponentChildren } from "preact";

/** A screen that is not in the program yet: a region named after its route. */
export function EmptyState({ name, children }: { name: string; children?: ComponentChildren }) {
  return (
    <section class="empty-state" role="region" aria-label={name}>
      <p class="empty-state__text">{name} is not available yet</p>
      {children}
    </section>
  );
}
