import { IDLE_CONTROL, subscribeToSignals, type SubscribeControlState } from "../../bridge/signals";
import { channel, type Channel } from "../../bridge/channel";
import { Icon } from "../../frame/Icon";

const LABELS = {
  idle: "Subscribe to Telegram signals",
  error: "Subscribe to Telegram signals",
  loading: "Getting link…",
  polling: "Waiting for Telegram…",
} as const;

/**
 * One robot's Telegram subscription: the subscribed mark once the sku is in the
 * subscribed list, otherwise the subscribe button in the state the core reports,
 * with the error text under it.
 */
export function SubscribeControl({
  sku,
  subscribed,
  control = IDLE_CONTROL,
  source = channel(),
}: {
  sku: string;
  subscribed: string[];
  control?: SubscribeControlState;
  source?: Channel;
}) {
  if (subscribed.includes(sku)) {
    return (
      <div class="subscribe">
        <button type="button" class="btn subscribe__done" disabled>
          <Icon name="check" class="subscribe__check" />
          Subscribed to signals ✓
        </button>
      </div>
    );
  }
  const busy = control.state === "loading" || control.state === "polling";
  return (
    <div class="subscribe">
      <button
        type="button"
        class="btn telegram"
        disabled={busy}
        onClick={() => void subscribeToSignals(sku, source).catch(() => undefined)}
      >
        <Icon name="brand-telegram" />
        {LABELS[control.state]}
      </button>
      {control.state === "error" && control.error ? (
        <p class="subscribe__error" role="alert">
          {control.error}
        </p>
      ) : null}
    </div>
  );
}
