// The Trade screen's bot card: the attached bot's name, a badge with its state, its
// line (reconciliation while paused, the monitor's block, or what it watches with its
// P/L), Resume and Stop, and its activity log. With no bot running it shows how the
// last one ended and "Run a bot". Every figure comes from the core's snapshot.

import type { Channel } from "../../bridge/channel";
import { channel } from "../../bridge/channel";
import { resumeBot, stopBot, type BotProviderState, type BotSnapshot } from "../../bridge/bot";
import { Icon } from "../../frame/Icon";

const ignore = () => undefined;

function badgeClass(state: BotSnapshot["state"]): string {
  if (state === "running") return "badge green";
  if (state === "cooldown" || state === "paused") return "badge amber";
  return "badge red";
}

function BotLine({ bot }: { bot: BotSnapshot }) {
  if (bot.state === "paused") {
    return (
      <p class="bot-card__line" role="status">
        {bot.reconciled ? "Reconnected - trades reconciled, ready to resume" : "Connection lost - reconciling trades…"}
      </p>
    );
  }
  if (bot.strategyType === "session_guard") {
    return bot.blocked ? (
      <p class="bot-card__line down" role="status">
        {bot.blockedReason ?? "Vurizid Arodo has blocked new trades."}
      </p>
    ) : (
      <p class="bot-card__line">Watching your manual sessions today.</p>
    );
  }
  const pl = (
    <span class={bot.pl >= 0 ? "up num" : "down num"} aria-label="Bot P/L">
      {bot.plText}
    </span>
  );
  if (bot.strategyType === "spike_pro_auto") {
    const symbols = Array.isArray(bot.params.symbols) ? bot.params.symbols.length : 0;
    return (
      <p class="bot-card__line">
        Watching {symbols} symbol(s) · P/L {pl}
      </p>
    );
  }
  return (
    <p class="bot-card__line">
      Attached to {bot.symbol.label} · P/L {pl}
    </p>
  );
}

function Activity({ bot }: { bot: BotSnapshot }) {
  return (
    <section class="bot-card__activity" aria-labelledby="bot-activity-title">
      <h3 id="bot-activity-title" class="bot-card__subtitle">
        Activity
      </h3>
      <ol class="bot-card__log" aria-label="Bot activity">
        {bot.activity.map((entry, index) => (
          <li key={`${entry.time}-${index}`} class={`bot-card__entry bot-card__entry--${entry.kind}`}>
            <time class="bot-card__time num">{new Date(entry.time).toLocaleTimeString()}</time>
            <span>{entry.msg}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function BotCard({
  state,
  onRun,
  source = channel(),
}: {
  state: BotProviderState | undefined;
  onRun: () => void;
  source?: Channel;
}) {
  const bot = state?.active ?? null;
  if (!bot || bot.state === "stopped") {
    const last = state?.lastBot ?? null;
    return (
      <section class="card bot-card" aria-label="Bot">
        <div class="bot-card__head">
          <Icon name="robot" />
          <h2 class="bot-card__name">Bots</h2>
        </div>
        {last ? (
          <p class="bot-card__line" aria-label="Last bot">
            {last.name}: {last.reason} · P/L{" "}
            <span class={last.pl >= 0 ? "up num" : "down num"}>{last.plText}</span>
          </p>
        ) : (
          <p class="bot-card__line">No bot is running.</p>
        )}
        <div class="bot-card__buttons">
          <button type="button" class="btn accent" onClick={onRun}>
            Run a bot
          </button>
        </div>
        {bot ? <Activity bot={bot} /> : null}
      </section>
    );
  }
  const canResume = bot.state === "paused" && bot.reconciled;
  return (
    <section class="card bot-card" aria-label="Bot">
      <div class="bot-card__head">
        <Icon name="robot" />
        <h2 class="bot-card__name">{bot.name}</h2>
        <span class={badgeClass(bot.state)} aria-label="Bot state">
          {bot.state}
        </span>
      </div>
      <BotLine bot={bot} />
      <div class="bot-card__buttons">
        {canResume ? (
          <button type="button" class="btn buy" onClick={() => void resumeBot(source).catch(ignore)}>
            <Icon name="player-play" /> Resume
          </button>
        ) : null}
        <button type="button" class="btn sell" onClick={() => void stopBot(source).catch(ignore)}>
          <Icon name="player-stop" /> Stop
        </button>
        {bot.state === "idle" ? (
          <button type="button" class="btn accent" onClick={onRun}>
            Run a bot
          </button>
        ) : null}
      </div>
      <Activity bot={bot} />
    </section>
  );
}
