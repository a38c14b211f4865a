// What every full-window card shares: the veil with the centred card and the brand
// header, the error line, the busy rule, links inside a card and the focus on the first
// field when a card or a step opens. Used by the sign-in, account and admin cards.

import type { ComponentChildren, RefObject } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { BrandMark } from "../../frame/BrandMark";
import "./cards.css";

let nextHeading = 0;

/** A card centred on the veil, opening with the brand and a heading. */
export function CardShell({
  heading,
  wide = false,
  children,
}: {
  heading: string;
  wide?: boolean;
  children: ComponentChildren;
}) {
  const [headingId] = useState(() => `card-heading-${++nextHeading}`);
  return (
    <div class="login-veil cards-veil">
      <section class={`card login-card${wide ? " login-card--wide" : ""}`} aria-labelledby={headingId}>
        <header class="login-card__brand">
          <BrandMark />
        </header>
        <h1 id={headingId} class="screen-title login-card__heading">
          {heading}
        </h1>
        {children}
      </section>
    </div>
  );
}

/** The card's one error line, announced when it appears; nothing while there is no error. */
export function ErrorLine({ error, centred = false }: { error: string | null; centred?: boolean }) {
  if (!error) return null;
  return (
    <p class={`card-error${centred ? " card-error--centred" : ""}`} role="alert">
      {error}
    </p>
  );
}

/** A link-styled button that acts inside the card (switches a mode or a step). */
export function LinkButton({ onClick, children }: { onClick: () => void; children: ComponentChildren }) {
  return (
    <button type="button" class="link-btn" onClick={onClick}>
      {children}
    </button>
  );
}

/** The message of a failed call, or the action's own fallback text. */
export function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/**
 * The busy rule: while an action runs, neither its button nor Enter starts it again.
 * The flag is kept in a ref as well, so two Enters in the same turn start one action.
 */
export function useBusy(): { busy: boolean; run: (action: () => Promise<void>) => void } {
  const running = useRef(false);
  const mounted = useRef(true);
  const [busy, setBusy] = useState(false);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const run = useCallback((action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    void action()
      .catch(() => undefined)
      .finally(() => {
        running.current = false;
        if (mounted.current) setBusy(false);
      });
  }, []);
  return { busy, run };
}

/** Focuses the element once, when the card or step that holds it opens. */
export function useFocusOnOpen<T extends HTMLElement>(): RefObject<T> {
  const ref = useRef<T>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}

/** Calls `action` on Enter (without a modifier) and keeps the key from doing anything else. */
export function onEnter(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    action();
  };
}
