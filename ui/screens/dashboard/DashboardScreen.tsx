// The Dashboard, the main frame's first page: the service's broadcasts, the favourite
// market and the tutorial, the public counts, the balance and today's result, today's
// sessions, and the Telegram invitation. Every figure comes formatted in the core's
// `dashboard` snapshot; this only lays them out and forwards clicks.

import type { DashboardState } from "../../bridge/dashboard";
import { useDashboard } from "../../bridge/dashboard";
import { useServiceSession } from "../../bridge/serviceSession";
import { useDeepLinks } from "../../frame/deepLinks";
import { Broadcasts } from "./Broadcasts";
import { FavouriteCard } from "./FavouriteCard";
import { RecentSessions } from "./RecentSessions";
import { TelegramInvitation } from "./TelegramInvitation";
import { TutorialCard } from "./TutorialCard";
import "./dashboard.css";

function Figure({ title, value, tone }: { title: string; value: string; tone?: "up" | "down" }) {
  return (
    <section class="card dashboard__figure" aria-label={title}>
      <h3 class="dashboard__figure-title">{title}</h3>
      <p class={`num dashboard__figure-value${tone ? ` ${tone}` : ""}`}>{value}</p>
    </section>
  );
}

function Counts({ counts }: { counts: DashboardState["counts"] }) {
  return (
    <div class="dashboard__row">
      <Figure title="Active now" value={counts ? String(counts.active) : "…"} />
      <Figure title="Total traders" value={counts ? String(counts.total) : "…"} />
    </div>
  );
}

function Metrics({ today }: { today: DashboardState["today"] }) {
  return (
    <div class="dashboard__row dashboard__row--three">
      <Figure title="Account balance" value={today.balanceText} />
      <Figure title="Today's P/L" value={today.pnlText} tone={today.pnlUp ? "up" : "down"} />
      <Figure title="Sessions today" value={String(today.count)} />
    </div>
  );
}

export function DashboardScreen() {
  const state = useDashboard();
  const service = useServiceSession();
  const links = useDeepLinks();
  return (
    <div class="dashboard" role="region" aria-label="Dashboard">
      <Broadcasts />
      {state && (
        <>
          <div class="dashboard__hero">
            <FavouriteCard favourite={state.favourite} simulated={service?.user?.role === "demo"} />
            <TutorialCard video={state.video} />
          </div>
          <Counts counts={state.counts} />
          <Metrics today={state.today} />
          <RecentSessions rows={state.today.rows} />
          {state.nudgeDue && <TelegramInvitation />}
        </>
      )}
      {/* The deep links that arrived, for tests and support. */}
      <ul class="visually-hidden" aria-label="Deep links received">
        {links.map((url, index) => (
          <li key={index}>{url}</li>
        ))}
      </ul>
    </div>
  );
}
