// The sidebar ("Main navigation"): the brand, one button per navigation item with its
// badge, then the connection line, the version line and "Join Telegram". In narrow
// windows it is the drawer.

import { Icon } from "./Icon";
import { MaskedLoginId } from "./MaskedLoginId";
import { NAV_ITEMS, countWords, type NavId } from "./display";

export interface Badges {
  broadcasts: number;
  liveSession: boolean;
  unread: number;
}

export interface Connection {
  state: unknown;
  hasEverConnected: boolean;
  activeLogin: unknown;
}

interface Badge {
  shown: string;
  words: string;
  class: string;
}

function badgeOf(id: NavId, badges: Badges): Badge | null {
  if (id === "dashboard" && badges.broadcasts > 0) {
    return { shown: String(badges.broadcasts), words: countWords(badges.broadcasts, "announcement", "announcements"), class: "badge amber" };
  }
  if (id === "positions" && badges.liveSession) return { shown: "●", words: "A live session is running", class: "nav-dot" };
  if (id === "support" && badges.unread > 0) {
    return { shown: String(badges.unread), words: countWords(badges.unread, "unread message", "unread messages"), class: "badge red" };
  }
  return null;
}

export function ConnectionLine({ state, hasEverConnected, activeLogin }: Connection) {
  const kind = state === "online" ? "online" : state === "degraded" ? "degraded" : "offline";
  return (
    <div class="conn-line" role="status" aria-label="Deriv connection">
      <span class={`conn-dot ${kind}`} aria-hidden="true" />
      {kind === "online" ? (
        <span class="conn-line__text">
          Deriv connected <MaskedLoginId loginid={activeLogin} />
        </span>
      ) : (
        <span class="conn-line__text">
          {kind === "degraded" ? "Degraded connection…" : hasEverConnected ? "Reconnecting…" : "Connecting to Deriv…"}
        </span>
      )}
    </div>
  );
}

export interface SidebarProps {
  id: string;
  nav: NavId;
  badges: Badges;
  connection: Connection;
  version: string;
  open: boolean;
  onNav: (id: NavId) => void;
  onTelegram: () => void;
}

export function Sidebar({ id, nav, badges, connection, version, open, onNav, onTelegram }: SidebarProps) {
  return (
    <nav id={id} class={`sidebar${open ? " open" : ""}`} aria-label="Main navigation">
      <div class="sidebar__brand">
        <svg class="sidebar__mark" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
          <path d="M3 18 L9 14 L12 16 L15 4 L16.5 16 L21 12" />
        </svg>
        <span class="sidebar__name">Quillon</span>
      </div>
      <ul class="sidebar__items">
        {NAV_ITEMS.map((item) => {
          const badge = badgeOf(item.id, badges);
          const active = item.id === nav;
          return (
            <li key={item.id}>
              <button
                type="button"
                class={`nav-item${active ? " active" : ""}`}
                aria-current={active ? "page" : undefined}
                aria-label={item.label}
                aria-describedby={badge ? `badge-${item.id}` : undefined}
                onClick={() => onNav(item.id)}
              >
                <Icon name={item.icon} />
                <span class="nav-item__label">{item.label}</span>
                {badge && (
                  <span class={badge.class} title={badge.words}>
                    <span aria-hidden="true">{badge.shown}</span>
                    <span id={`badge-${item.id}`} class="visually-hidden">
                      {badge.words}
                    </span>
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      <div class="sidebar__spacer" />
      <ConnectionLine {...connection} />
      <div class="sidebar__version">v{version}</div>
      <button type="button" class="btn telegram sidebar__telegram" onClick={onTelegram}>
        <Icon name="brand-telegram" />
        Join Telegram
      </button>
    </nav>
  );
}
