// The top bar: the drawer's menu button (narrow windows), the screen title, the
// account pills, the theme button and the avatar menu.

import type { BrokerAccount } from "../bridge/brokerSession";
import { AccountPill } from "./AccountPill";
import { AvatarMenu, type AvatarMenuProps } from "./AvatarMenu";
import { Icon } from "./Icon";

export interface PillAccounts {
  real: BrokerAccount | null;
  demo: BrokerAccount | null;
}

/** The first real and the first virtual account of an account list; anything malformed is skipped. */
export function pillAccounts(list: unknown): PillAccounts {
  const accounts = (Array.isArray(list) ? list : []).filter(
    (entry): entry is BrokerAccount => entry !== null && typeof entry === "object" && typeof entry.loginid === "string" && entry.loginid !== "",
  );
  return {
    real: accounts.find((account) => account.is_virtual !== true) ?? null,
    demo: accounts.find((account) => account.is_virtual === true) ?? null,
  };
}

export interface TopBarProps {
  title: string;
  drawerId: string;
  drawerOpen: boolean;
  onMenu: () => void;
  accounts: PillAccounts;
  balances: Record<string, { balance?: unknown } | undefined>;
  activeLogin: unknown;
  stale: boolean;
  onSwitch: (loginid: string) => void;
  theme: "dark" | "light";
  onTheme: () => void;
  avatar: AvatarMenuProps;
}

export function TopBar(props: TopBarProps) {
  const { accounts, balances } = props;
  const pill = (kind: "real" | "demo", account: BrokerAccount | null) =>
    account && (
      <AccountPill
        kind={kind}
        loginid={account.loginid}
        balance={balances[account.loginid]?.balance}
        on={props.activeLogin === account.loginid}
        stale={props.stale}
        onSwitch={props.onSwitch}
      />
    );
  return (
    <header class="topbar" aria-label="Top bar">
      <button
        type="button"
        class="btn ghost topbar__menu"
        aria-label="Open navigation menu"
        title="Open navigation menu"
        aria-controls={props.drawerId}
        aria-expanded={props.drawerOpen}
        onClick={props.onMenu}
      >
        <Icon name="menu-2" />
      </button>
      <h1 class="screen-title topbar__title">{props.title}</h1>
      <div class="topbar__right">
        <div class="topbar__pills" role="group" aria-label="Accounts">
          {pill("real", accounts.real)}
          {pill("demo", accounts.demo)}
        </div>
        <button type="button" class="btn ghost topbar__theme" aria-label="Toggle theme" title="Toggle theme" onClick={props.onTheme}>
          <Icon name={props.theme === "dark" ? "sun" : "moon"} />
        </button>
        <AvatarMenu {...props.avatar} />
      </div>
    </header>
  );
}
