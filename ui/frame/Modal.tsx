// A modal dialog: centred on a backdrop, focus placed on the given control when it
// opens and kept inside by Tab, everything behind it inert, Escape (and, when asked,
// a click on the backdrop) cancelling, and focus returned to where it was on close.

import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

/** Makes every element beside `element`'s line of ancestors inert; the result undoes it. */
export function inertBehind(element: HTMLElement): () => void {
  const made: HTMLElement[] = [];
  for (let node: HTMLElement | null = element; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.hasAttribute("inert")) continue;
      if (sibling.tagName === "SCRIPT") continue;
      sibling.setAttribute("inert", "");
      made.push(sibling);
    }
  }
  return () => made.forEach((each) => each.removeAttribute("inert"));
}

export interface ModalProps {
  role?: "dialog" | "alertdialog";
  labelledBy: string;
  describedBy?: string;
  /** A selector of the control that takes the focus on opening. */
  initialFocus: string;
  onCancel: () => void;
  backdropCancels?: boolean;
  class?: string;
  children: ComponentChildren;
}

export function Modal({ role = "dialog", labelledBy, describedBy, initialFocus, onCancel, backdropCancels, children, class: extra }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  // Before the first paint, so that nothing behind can take a key press meanwhile.
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const undo = inertBehind(backdrop.current!);
    box.current?.querySelector<HTMLElement>(initialFocus)?.focus();
    return () => {
      undo();
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      cancel.current();
      return;
    }
    if (event.key !== "Tab" || !box.current) return;
    const stops = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (event.shiftKey && (at === first || !box.current.contains(at))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === last || !box.current.contains(at))) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      ref={backdrop}
      class="backdrop"
      onKeyDown={onKeyDown}
      onMouseDown={(event) => {
        if (backdropCancels && event.target === backdrop.current) cancel.current();
      }}
    >
      <div
        ref={box}
        class={`dialog${extra ? ` ${extra}` : ""}`}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
      >
        {children}
      </div>
    </div>
  );
}
