// The avatar button and its menu: a header with the user's name (else the login id)
// and e-mail, "Account" and "Log out". Arrow keys move through the items, Escape
// closes it and returns the focus to the button, any mouse press outside closes it.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Icon } from "./Icon";
import { initials } from "./display";

export interface AvatarMenuProps {
  name: string | null;
  email: string | null;
  loginid: string | null;
  onAccount: () => void;
  onLogout: () => void;
}

export function AvatarMenu({ name, email, loginid, onAccount, onLogout }: AvatarMenuProps) {
  const [open, setOpen] = useState(false);
  const holder = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const letters = initials(name, loginid);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const onPress = (event: MouseEvent) => {
      if (!holder.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open]);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => items[(to + items.length) % items.length]?.focus();
    switch (event.key) {
      case "ArrowDown":
        move(at + 1);
        break;
      case "ArrowUp":
        move(at - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(items.length - 1);
        break;
      case "Escape":
        close(true);
        break;
      case "Tab":
        setOpen(false);
        return;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const choose = (action: () => void) => {
    close(true);
    action();
  };

  return (
    <div class="avatar-menu" ref={holder}>
      <button
        ref={button}
        type="button"
        class="avatar"
        aria-label="Open account menu"
        title="Account & settings"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span aria-hidden="true">{letters}</span>
      </button>
      {open && (
        <div ref={menu} class="menu" role="menu" aria-label="Account menu" onKeyDown={onKeyDown}>
          <div class="menu__header">
            <span class="avatar avatar--large" aria-hidden="true">
              {letters}
            </span>
            <span class="menu__who">
              <span class="menu__name">{name || loginid || ""}</span>
              {email && <span class="menu__email">{email}</span>}
            </span>
          </div>
          <button type="button" role="menuitem" class="menu__item" tabIndex={-1} onClick={() => choose(onAccount)}>
            <Icon name="user-circle" />
            Account
          </button>
          <button type="button" role="menuitem" class="menu__item" tabIndex={-1} onClick={() => choose(onLogout)}>
            <Icon name="logout" />
            Log out
          </button>
        </div>
      )}
    </div>
  );
}
