// Sign in: e-mail (with the remembered addresses under it), password, the remember box.

import { useEffect, useRef, useState } from "preact/hooks";
import { forgetEmail, rememberedEmails, signIn } from "../../bridge/account";
import { Icon } from "../../frame/Icon";
import { ErrorLine, LinkButton, errorText, onEnter, useBusy, useFocusOnOpen } from "./cardKit";
import { PasswordField } from "./PasswordField";

const LIST_ID = "signin-remembered";
const FORGET_HINT_ID = "signin-remembered-hint";

export function LoginForm({ onForgot, onRegister }: { onForgot: () => void; onRegister: () => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [addresses, setAddresses] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const { busy, run } = useBusy();
  const emailRef = useFocusOnOpen<HTMLInputElement>();
  const passwordRef = useRef<HTMLInputElement>(null);
  const dropDown = useRef<HTMLDivElement>(null);

  useEffect(() => {
    rememberedEmails()
      .then((answer) => {
        const list = Array.isArray(answer) ? answer : [];
        setAddresses(list);
        // The e-mail field has the focus from the start: offer the list as soon as it is known.
        if (list.length > 0 && document.activeElement === emailRef.current) setOpen(true);
      })
      .catch(() => undefined);
  }, []);

  // A mouse press anywhere outside the field and its list closes the list.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!dropDown.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const close = () => {
    setOpen(false);
    setHighlight(-1);
  };
  const choose = (address: string) => {
    setEmail(address);
    close();
    passwordRef.current?.focus();
  };
  // From the keyboard the highlight stays at the same place in the shorter list, so
  // several addresses can be forgotten one after another; the mouse's cross drops it.
  const forget = (address: string, keepHighlight = false) => {
    forgetEmail(address)
      .then((answer) => {
        const list = Array.isArray(answer) ? answer : [];
        setAddresses(list);
        setHighlight(keepHighlight ? Math.min(highlight, list.length - 1) : -1);
        if (list.length === 0) setOpen(false);
      })
      .catch(() => undefined);
  };

  const submit = () =>
    run(async () => {
      setError(null);
      if (!email.trim() || !password) {
        setError("Enter your email and password");
        return;
      }
      try {
        await signIn(email.trim(), password, remember);
      } catch (failure) {
        setError(errorText(failure, "Sign in failed"));
      }
    });

  const onEmailKey = (event: KeyboardEvent) => {
    const last = addresses.length - 1;
    if (event.key === "ArrowDown" && last >= 0) {
      event.preventDefault();
      setOpen(true);
      setHighlight(open ? Math.min(highlight + 1, last) : 0);
    } else if (event.key === "ArrowUp" && open) {
      event.preventDefault();
      setHighlight(Math.max(highlight - 1, 0));
    } else if (event.key === "Delete" && open && highlight >= 0 && highlight <= last) {
      // Delete (or Shift+Delete, as browsers' own address lists take it) forgets the highlighted address.
      event.preventDefault();
      forget(addresses[highlight], true);
    } else if (event.key === "Escape" && open) {
      event.preventDefault();
      close();
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (open && highlight >= 0 && highlight <= last) choose(addresses[highlight]);
      else submit();
    }
  };

  return (
    <div class="login-card__form">
      <div class="card-field">
        <label for="signin-email">Email</label>
        <div
          class="remembered"
          ref={dropDown}
          onFocusOut={(event) => {
            if (!dropDown.current?.contains(event.relatedTarget as Node | null)) close();
          }}
        >
          <input
            id="signin-email"
            ref={emailRef}
            type="email"
            role="combobox"
            autocomplete="email"
            spellcheck={false}
            aria-autocomplete="list"
            aria-expanded={open}
            aria-controls={LIST_ID}
            aria-activedescendant={open && highlight >= 0 ? `${LIST_ID}-${highlight}` : undefined}
            value={email}
            onInput={(event) => setEmail((event.currentTarget as HTMLInputElement).value)}
            onFocus={() => addresses.length > 0 && setOpen(true)}
            onKeyDown={onEmailKey}
          />
          {open && addresses.length > 0 ? (
            <ul id={LIST_ID} class="remembered__list" role="listbox" aria-label="Remembered emails">
              {addresses.map((address, index) => (
                <li
                  key={address}
                  id={`${LIST_ID}-${index}`}
                  role="option"
                  aria-selected={index === highlight}
                  aria-describedby={FORGET_HINT_ID}
                  class={`remembered__option${index === highlight ? " remembered__option--active" : ""}`}
                  onMouseDown={(event) => {
                    event.preventDefault();
                    choose(address);
                  }}
                  onMouseEnter={() => setHighlight(index)}
                >
                  <span class="remembered__address" title={address}>
                    {address}
                  </span>
                  {/* The mouse's way to forget; a button cannot live inside an option, so assistive
                      technology is told of the Delete key instead. */}
                  <button
                    type="button"
                    tabIndex={-1}
                    aria-hidden="true"
                    class="field-icon-btn remembered__forget"
                    title="Forget this email"
                    onMouseDown={(event) => {
                      // Keeps the focus in the field and the press from choosing the address.
                      event.preventDefault();
                      event.stopPropagation();
                    }}
                    onClick={(event) => {
                      event.stopPropagation();
                      forget(address);
                    }}
                  >
                    <Icon name="x" />
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
          <span id={FORGET_HINT_ID} hidden>
            Press Delete to forget this email
          </span>
        </div>
      </div>
      <PasswordField
        id="signin-password"
        label="Password"
        labelAside={<LinkButton onClick={onForgot}>Forgot password?</LinkButton>}
        value={password}
        onValue={setPassword}
        autocomplete="current-password"
        inputRef={passwordRef}
        onKeyDown={onEnter(submit)}
      />
      <label class="card-check">
        <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.currentTarget.checked)} />
        Remember my email on this device
      </label>
      <ErrorLine error={error} />
      <button type="button" class="btn accent wide" disabled={busy} onClick={submit}>
        {busy ? "Signing in…" : "Sign in"}
      </button>
      <p class="login-card__hint">
        No account yet? <LinkButton onClick={onRegister}>Create one</LinkButton>
      </p>
    </div>
  );
}
