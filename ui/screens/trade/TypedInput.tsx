// An input that never loses typing: it shows what was typed while the edit is on its
// way to the core, and takes the core's text only when the core changed it itself (a
// suggestion, the cap, an override or another symbol) rather than echoing an edit.

import { useRef, useState } from "preact/hooks";

export interface TypedInputProps {
  value: string;
  onText: (text: string) => void;
  inputMode?: "decimal" | "numeric";
  placeholder?: string;
  disabled?: boolean;
}

export function TypedInput({ value, onText, ...rest }: TypedInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const sent = useRef<string[]>([]);
  const seen = useRef(value);
  if (seen.current !== value) {
    seen.current = value;
    const echo = sent.current.indexOf(value);
    if (echo >= 0) {
      sent.current = sent.current.slice(echo + 1);
      if (sent.current.length === 0 && draft === value) setDraft(null);
    } else {
      // The core wrote the field: its text wins over a draft.
      sent.current = [];
      if (draft !== null) setDraft(null);
    }
  }
  const shown = draft ?? value;
  return (
    <input
      {...rest}
      value={shown}
      onInput={(event) => {
        const text = event.currentTarget.value;
        setDraft(text);
        sent.current.push(text);
        onText(text);
      }}
    />
  );
}
