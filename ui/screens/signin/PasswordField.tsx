// A password input with its reveal button at the right edge, an optional label row
// above it (with room for a link at its right) and a placeholder.

import type { ComponentChildren, Ref } from "preact";
import { useState } from "preact/hooks";
import { Icon } from "../../frame/Icon";

export function PasswordField({
  id,
  label,
  labelAside,
  value,
  onValue,
  placeholder,
  autocomplete,
  onKeyDown,
  inputRef,
  describedBy,
}: {
  id: string;
  label?: string;
  labelAside?: ComponentChildren;
  value: string;
  onValue: (value: string) => void;
  placeholder?: string;
  autocomplete: "current-password" | "new-password";
  onKeyDown?: (event: KeyboardEvent) => void;
  inputRef?: Ref<HTMLInputElement>;
  describedBy?: string;
}) {
  const [shown, setShown] = useState(false);
  const action = shown ? "Hide password" : "Show password";
  return (
    <div class="card-field">
      {label ? (
        <div class="card-field__label-row">
          <label for={id}>{label}</label>
          {labelAside}
        </div>
      ) : null}
      <div class="password-field">
        <input
          id={id}
          ref={inputRef}
          type={shown ? "text" : "password"}
          value={value}
          placeholder={placeholder}
          autocomplete={autocomplete}
          spellcheck={false}
          aria-describedby={describedBy}
          onInput={(event) => onValue((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          class="field-icon-btn password-field__reveal"
          title={action}
          aria-label={action}
          onClick={() => setShown(!shown)}
        >
          <Icon name={shown ? "eye-off" : "eye"} />
        </button>
      </div>
    </div>
  );
}
