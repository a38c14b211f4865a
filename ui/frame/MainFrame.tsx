// The main frame with a connected broker (or while an administrator views as the
// user): the skip link, the sidebar (a drawer in narrow windows), the banners, the
// top bar, the content area with the pages of the route table, and the logout
// confirmation.

import { useEffect, useRef, useState } from "preact/hooks";
import { setNav, setTheme, switchAccount, type BrokerSessionState } from "../bridge/brokerSession";
import { channel } from "../bridge/channel";
import type { ServiceSessionState } from "../bridge/serviceSession";
import { PageShown } from "../bridge/state";
import { ImpersonationBanner, UpdateBanner, type UpdateNotice } from "./Banners";
import { LogoutDialog } from "./LogoutDialog";
import { Sidebar } from "./Sidebar";
import { TopBar, pillAccounts } from "./TopBar";
import { navFrom, type NavId } from "./display";
import { logPageError } from "./pageErrors";
import { PAGE_ROUTES } from "./routes";
import { themeFrom } from "./theme";

export interface MainFrameProps {
  service: ServiceSessionState;
  broker: BrokerSessionState;
  unread: number;
  update: UpdateNotice | null;
  version: string;
}

const DRAWER_ID = "main-navigation";
const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const quietly = (what: string) => (error: unknown) => logPageError(what, error);

export function MainFrame({ service, broker, unread, update, version }: MainFrameProps) {
  const item = navFrom(broker.nav);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [logoutOpen, setLogoutOpen] = useState(false);
  // The Trade screen stays mounted in the view it last showed.
  const [tradeView, setTradeView] = useState<NavId>("trade");
  const menuButton = useRef<HTMLElement | null>(null);
  const content = useRef<HTMLElement>(null);

  useEffect(() => {
    if (item.id === "trade" || item.id === "positions") setTradeView(item.id);
  }, [item.id]);

  useEffect(() => {
    if (!drawerOpen) return;
    menuButton.current = document.querySelector<HTMLElement>(".topbar__menu");
    document.querySelector<HTMLElement>(`#${DRAWER_ID} .nav-item`)?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setDrawerOpen(false);
      menuButton.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [drawerOpen]);

  const go = (id: NavId) => {
    setDrawerOpen(false);
    // Every click goes to the core, even one on the item shown: a snapshot may still be on
    // its way for the click before, and the last click is the page the user wants.
    void setNav(id).catch(quietly("navigation failed"));
  };

  const user = service.user;
  const impersonating = service.impersonating;
  const auth = broker.auth;
  const theme = themeFrom(broker.theme);
  const broadcasts = Array.isArray(service.account?.broadcasts) ? service.account.broadcasts.length : 0;

  return (
    <div class={`frame${drawerOpen ? " frame--drawer" : ""}`}>
      <a
        class="skip-link"
        href="#content"
        onClick={(event) => {
          event.preventDefault();
          content.current?.focus();
        }}
      >
        Skip to content
      </a>
      <Sidebar
        id={DRAWER_ID}
        nav={item.id}
        open={drawerOpen}
        badges={{ broadcasts, liveSession: broker.anyLiveSession === true, unread }}
        connection={{ state: broker.connectionState, hasEverConnected: broker.hasEverConnected === true, activeLogin: broker.activeLogin }}
        version={version}
        onNav={go}
        onTelegram={() => void channel().call("app.openTelegram").catch(quietly("opening Telegram failed"))}
      />
      {drawerOpen && <div class="overlay drawer-overlay" onClick={() => setDrawerOpen(false)} />}
      <div class="frame__column">
        {impersonating && <ImpersonationBanner user={user} admin={impersonating.adminUser} />}
        <TopBar
          title={item.label}
          drawerId={DRAWER_ID}
          drawerOpen={drawerOpen}
          onMenu={() => setDrawerOpen(!drawerOpen)}
          accounts={pillAccounts(auth?.account_list)}
          balances={broker.balances && typeof broker.balances === "object" ? broker.balances : {}}
          activeLogin={broker.activeLogin}
          stale={broker.connectionState !== "online"}
          onSwitch={(loginid) => void switchAccount(loginid).catch(quietly("switching accounts failed"))}
          theme={theme}
          onTheme={() => void setTheme(theme === "dark" ? "light" : "dark").catch(quietly("changing the theme failed"))}
          avatar={{
            name: text(user?.name),
            email: text(user?.email),
            loginid: text(auth?.loginid),
            onAccount: () => go("account"),
            onLogout: () => setLogoutOpen(true),
          }}
        />
        {update && <UpdateBanner notice={update} />}
        <main id="content" ref={content} class="content" tabIndex={-1} aria-label={item.label}>
          {PAGE_ROUTES.map((page) => {
            const selected = page.serves.includes(item.id);
            if (!selected && !page.keepAlive) return null;
            const view = selected ? item.id : page.serves.includes(tradeView) ? tradeView : page.serves[0];
            return (
              <div key={page.serves[0]} class="page" hidden={!selected}>
                <PageShown.Provider value={selected}>{page.render(view)}</PageShown.Provider>
              </div>
            );
          })}
        </main>
      </div>
      {logoutOpen && <LogoutDialog onClose={() => setLogoutOpen(false)} />}
    </div>
  );
}
