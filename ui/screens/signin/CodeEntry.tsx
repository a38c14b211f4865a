// The six-box entry of a reset code. The code is a text of up to six digits; box i
// shows its i-th character. The rules of typing, clearing and pasting are pure
// functions, so the component only moves text and focus.

import type { Ref } from "preact";
import { useRef } from "preact/hooks";

export const CODE_LENGTH = 6;

/** The code after an edit, and the box to focus. */
export interface CodeChange {
  code: string;
  focus: number;
}

const digitsOf = (text: string) => text.replace(/[^0-9]/g, "");

/**
 * What arrived in box `index`: "" clears that box (the later digits move one box to the
 * left); one digit replaces the character there, or is appended when the box lies beyond
 * the end, and the focus moves on; several digits replace the whole code. Null: nothing
 * changes (no digit arrived, or an empty box was cleared).
 */
export function enterInBox(code: string, index: number, incoming: string): CodeChange | null {
  if (incoming === "") {
    if (index >= code.length) return null;
    return { code: code.slice(0, index) + code.slice(index + 1), focus: index };
  }
  const digits = digitsOf(incoming);
  if (digits === "") return null;
  if (digits.length > 1) return pasteCode(digits);
  const place = Math.min(index, code.length);
  const next = code.slice(0, place) + digits + code.slice(place + 1);
  return { code: next, focus: Math.min(place + 1, CODE_LENGTH - 1) };
}

/** A paste: the first six digits of the text become the code; a text without digits changes nothing. */
export function pasteCode(text: string): CodeChange | null {
  const digits = digitsOf(text).slice(0, CODE_LENGTH);
  if (digits === "") return null;
  return { code: digits, focus: digits.length - 1 };
}

export function CodeEntry({
  code,
  onCode,
  firstRef,
}: {
  code: string;
  onCode: (code: string) => void;
  firstRef?: Ref<HTMLInputElement>;
}) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);

  const apply = (change: CodeChange | null, index: number, box: HTMLInputElement) => {
    const next = change?.code ?? code;
    // The box shows the code's character whether or not the state changes.
    box.value = next[index] ?? "";
    if (!change) return;
    onCode(change.code);
    boxes.current[change.focus]?.focus();
  };

  const onInput = (index: number) => (event: Event) => {
    const box = event.currentTarget as HTMLInputElement;
    const typed = event as InputEvent;
    // A key typed into a filled box leaves two characters there: the key's own is the one that counts.
    const incoming = typed.inputType === "insertText" && typeof typed.data === "string" ? typed.data : box.value;
    apply(enterInBox(code, index, incoming), index, box);
  };

  const onPaste = (index: number) => (event: ClipboardEvent) => {
    event.preventDefault();
    apply(pasteCode(event.clipboardData?.getData("text") ?? ""), index, event.currentTarget as HTMLInputElement);
  };

  const onKeyDown = (index: number) => (event: KeyboardEvent) => {
    const box = event.currentTarget as HTMLInputElement;
    if (event.key === "Backspace" && box.value === "" && index > 0) {
      event.preventDefault();
      boxes.current[index - 1]?.focus();
    }
  };

  return (
    <div class="code-entry" role="group" aria-label="Verification code">
      {Array.from({ length: CODE_LENGTH }, (_, index) => (
        <input
          key={index}
          ref={(box) => {
            boxes.current[index] = box;
            if (index === 0 && firstRef) {
              if (typeof firstRef === "function") firstRef(box);
              else firstRef.current = box;
            }
          }}
          class="code-entry__box num"
          type="text"
          inputMode="numeric"
          autocomplete={index === 0 ? "one-time-code" : "off"}
          aria-label={`Digit ${index + 1} of ${CODE_LENGTH}`}
          value={code[index] ?? ""}
          onFocus={(event) => (event.currentTarget as HTMLInputElement).select()}
          onInput={onInput(index)}
          onPaste={onPaste(index)}
          onKeyDown={onKeyDown(index)}
        />
      ))}
    </div>
  );
}
