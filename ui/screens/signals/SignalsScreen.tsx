import { useEffect } from "preact/hooks";
import { channel, type Channel } from "../../bridge/channel";
import { closeSignals, openSignals, retrySignals, useSignals, type SignalRobot } from "../../bridge/signals";
import { Icon } from "../../frame/Icon";
import { SubscribeControl } from "./SubscribeControl";
import "./signals.css";

const ignore = () => undefined;

function RobotCard({
  robot,
  subscribed,
  control,
  source,
}: {
  robot: SignalRobot;
  subscribed: string[];
  control: Parameters<typeof SubscribeControl>[0]["control"];
  source: Channel;
}) {
  const nameId = `signals-robot-${robot.sku}`;
  // The accent colour is the catalogue's (#rrggbb, checked by the core), handed to the styles as a value.
  const accent = { "--robot-accent": robot.accentColor } as Record<string, string>;
  return (
    <article class="card signals__card" role="group" aria-labelledby={nameId} style={accent}>
      <div class="signals__head">
        <i class={`ti ${robot.icon} signals__icon`} aria-hidden="true" />
        <h2 id={nameId} class="signals__name">
          {robot.name}
        </h2>
      </div>
      {robot.signalsPerDay !== null ? (
        <p class="signals__rate">
          <Icon name="bell" />
          {`${robot.signalsPerDay} signals per day`}
        </p>
      ) : null}
      <p class="signals__description">{robot.description}</p>
      <SubscribeControl sku={robot.sku} subscribed={subscribed} control={control} source={source} />
    </article>
  );
}

/**
 * The Signals screen: the catalogue's signal robots and a Telegram subscription
 * for each. The core's board holds the lists and the controls; the screen opens the
 * board when it mounts and closes it when it unmounts.
 */
export function SignalsScreen({ source = channel() }: { source?: Channel } = {}) {
  const board = useSignals(source);

  useEffect(() => {
    void openSignals(source).catch(ignore);
    return () => void closeSignals(source).catch(ignore);
  }, [source]);

  if (board?.status === "failed") {
    return (
      <div class="signals signals--centred">
        <div class="card signals__message signals__message--tall" role="alert">
          <Icon name="alert-triangle" class="signals__alert-icon" />
          <p>Could not load signals - check your connection and try again.</p>
          <button type="button" class="btn" onClick={() => void retrySignals(source).catch(ignore)}>
            <Icon name="refresh" />
            Retry
          </button>
        </div>
      </div>
    );
  }
  if (board?.status !== "loaded") {
    return (
      <div class="signals signals--centred">
        <div class="card signals__message" role="status">
          <p>Loading signals…</p>
        </div>
      </div>
    );
  }
  return (
    <div class="signals">
      <h1 class="screen-title signals__title">My Signals</h1>
      {board.robots.length === 0 ? (
        <p class="signals__empty">No signal robots are available yet.</p>
      ) : (
        <div class="signals__grid">
          {board.robots.map((robot) => (
            <RobotCard
              key={robot.sku}
              robot={robot}
              subscribed={board.subscribed}
              control={board.controls[robot.sku]}
              source={source}
            />
          ))}
        </div>
      )}
    </div>
  );
}
