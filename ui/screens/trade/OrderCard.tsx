// The order card "Place trades" and its two dialogs (the real-money confirmation and
// "How sizing works"). Every text, figure, warning and the Buy/Sell state come from
// the core's snapshot; the card sends each edit and press back as it happens.

import { useState } from "preact/hooks";
import type { Channel } from "../../bridge/channel";
import * as trade from "../../bridge/trade";
import type { BreakdownSegment, FormField, Side, TradeState } from "../../bridge/trade";
import { Icon } from "../../frame/Icon";
import { Modal } from "../../frame/Modal";
import { logPageError } from "../../frame/pageErrors";
import { TypedInput } from "./TypedInput";

const HELP = [
  "Lots work the same as MT5: at 1.00 lots, every point of price movement is worth $1.00 - the same as a standard MT5 lot on Boom/Crash. Enter the lots you're used to trading and Quillon works out the rest automatically.",
  "Each trade can only ever lose the amount it was opened with - the rest of your balance is never touched by that trade. Quillon automatically picks the internal leverage that needs the least of your balance per trade, which gives each trade the most room to survive a drift before that amount is used up.",
  "Formula: dollars per point = (stake × leverage) ÷ current price.",
  "Per-trade stop losses run on Deriv's servers and protect you even if your connection drops; the session limit only works while the app is online.",
];

const failed = (what: string) => (error: unknown) => logPageError(what, error);

function segmentText(segment: BreakdownSegment): string {
  if ("text" in segment) return segment.text;
  return segment.number.toLocaleString(undefined, {
    minimumFractionDigits: segment.decimals,
    maximumFractionDigits: segment.decimals,
  });
}

export function OrderCard({ state, source }: { state: TradeState; source: Channel }) {
  const form = state.form!;
  const [helpOpen, setHelpOpen] = useState(false);
  const set = (field: FormField) => (value: string | number | boolean) =>
    trade.setField(field, value, source).catch(failed(`setting ${field} failed`));
  const press = (side: Side) => trade.place(side, source).catch(failed("placing failed"));
  const offlineTitle = form.offline ? "Unavailable offline" : undefined;
  return (
    <aside class="trade-order">
      <section class="card trade-order__card" aria-labelledby="order-title">
        <div class="trade-order__head">
          <h2 id="order-title" class="trade-order__title">
            Place trades
          </h2>
          <button type="button" class="field-icon-btn" title="How sizing works" aria-label="How sizing works" onClick={() => setHelpOpen(true)}>
            <Icon name="info-circle" />
          </button>
        </div>

        <div class="field-pair">
          <label class="trade-field">
            <span>Lots per trade</span>
            <TypedInput inputMode="decimal" value={form.lots} onText={set("lots")} />
          </label>
          <label class="trade-field">
            <span>Number of trades</span>
            <TypedInput inputMode="numeric" value={form.count} onText={set("count")} />
          </label>
        </div>
        <div class="trade-quick" role="group" aria-label="Quick lots">
          {form.quickLots.map((button) => (
            <button
              key={button.label}
              type="button"
              class={`btn trade-quick__lot${button.highlighted ? " on" : ""}`}
              aria-pressed={button.highlighted}
              disabled={button.disabled}
              title={button.title || undefined}
              onClick={() => trade.quickLot(button.lots, source).catch(failed("quick lot failed"))}
            >
              {button.label}
            </button>
          ))}
        </div>

        {form.advanced && (
          <>
            <div class="field-pair">
              <label class="trade-field">
                <span>Stake per trade ({form.currency})</span>
                <TypedInput inputMode="decimal" value={form.stakeText} onText={set("stake")} />
              </label>
              <label class="trade-field">
                <span>Multiplier</span>
                <select
                  value={form.multiplier === null ? "" : String(form.multiplier)}
                  onChange={(event) => set("multiplier")(Number(event.currentTarget.value))}
                >
                  {form.multiplier === null && <option value="">—</option>}
                  {form.multipliers.map((m) => (
                    <option key={m} value={String(m)}>
                      ×{m}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <div class="trade-order__sub">
              <h3 class="trade-order__subtitle">Per-trade TP/SL overrides</h3>
              <button
                type="button"
                class="btn ghost trade-unit"
                title="Unit of the overrides"
                onClick={() => trade.switchUnit(source).catch(failed("unit switch failed"))}
              >
                {form.unit}
              </button>
            </div>
            <div class="field-pair">
              <div class="trade-field">
                <label class="trade-field">
                  <span>Take profit each</span>
                  <TypedInput inputMode="decimal" placeholder="No limit - winners run" value={form.tpEach} onText={set("tpEach")} />
                </label>
                {form.overrideHints.tpEach && <small class="trade-faint">{form.overrideHints.tpEach}</small>}
              </div>
              <div class="trade-field">
                <label class="trade-field">
                  <span>Stop loss each</span>
                  <TypedInput inputMode="decimal" placeholder={form.slPlaceholder} value={form.slEach} onText={set("slEach")} />
                </label>
                {form.overrideHints.slEach && <small class="trade-faint">{form.overrideHints.slEach}</small>}
              </div>
            </div>
          </>
        )}

        <div class="field-pair">
          <label class="trade-field">
            <span>Stop when profit reaches ($)</span>
            <TypedInput inputMode="decimal" value={form.target} disabled={form.noTarget} onText={set("target")} />
          </label>
          <label class="trade-field">
            <span>Stop when loss reaches ($)</span>
            <TypedInput inputMode="decimal" value={form.limit} onText={set("limit")} />
          </label>
        </div>

        {form.advanced && (
          <label class="trade-check">
            <input type="checkbox" checked={form.noTarget} onChange={(event) => set("noTarget")(event.currentTarget.checked)} />
            No target (let winners run indefinitely)
          </label>
        )}
        {form.advanced && form.fullStakeRisk && (
          <label class="trade-check down">
            <input type="checkbox" checked={form.riskAck} onChange={(event) => set("riskAck")(event.currentTarget.checked)} />
            <Icon name="alert-triangle" />
            {form.riskText}
          </label>
        )}
        {form.warnings.map((warning) => (
          <p key={warning} class="trade-warning" role="note">
            <Icon name="alert-triangle" />
            {warning}
          </p>
        ))}
        {form.refusal && (
          <p class="trade-refusal down" role="alert">
            {form.refusal}
          </p>
        )}

        <dl class="trade-rows">
          {form.rows.map((row) => (
            <div key={row.label} class={`trade-row${row.warning ? " warning" : ""}`} title={row.title}>
              <dt>{row.label}</dt>
              <dd>
                {row.value}
                {row.faint && <span class="trade-faint"> {row.faint}</span>}
              </dd>
            </div>
          ))}
        </dl>
        <button
          type="button"
          class="trade-toggle"
          aria-expanded={form.breakdownOpen}
          aria-controls="sizing-breakdown"
          onClick={() => trade.setBreakdownOpen(!form.breakdownOpen, source).catch(failed("breakdown toggle failed"))}
        >
          How was this calculated?
          <Icon name={form.breakdownOpen ? "chevron-up" : "chevron-down"} />
        </button>
        <div id="sizing-breakdown" class={`trade-breakdown${form.breakdownOpen ? " open" : ""}`} aria-hidden={!form.breakdownOpen}>
          <div class="trade-breakdown__inner">
            {form.breakdown.lines.map((line, index) => (
              <p key={index}>{line.map(segmentText).join("")}</p>
            ))}
            {form.breakdown.note && (
              <p class="trade-faint">
                {form.breakdown.note}{" "}
                <button type="button" class="trade-link" tabIndex={form.breakdownOpen ? 0 : -1} onClick={() => setHelpOpen(true)}>
                  {form.breakdown.helpLink}
                </button>
              </p>
            )}
          </div>
        </div>

        {form.notOfferedText && <p class="trade-refusal down">{form.notOfferedText}</p>}
        {form.blockText && <p class="trade-refusal down">{form.blockText}</p>}
        <p class="trade-summary">{form.summary}</p>
        <div class="trade-sides">
          <button type="button" class="btn buy" disabled={!form.canPlace} title={offlineTitle} onClick={() => press("Buy")}>
            <Icon name="arrow-up-right" />
            Buy ×{form.n}
          </button>
          <button type="button" class="btn sell" disabled={!form.canPlace} title={offlineTitle} onClick={() => press("Sell")}>
            <Icon name="arrow-down-right" />
            Sell ×{form.n}
          </button>
        </div>
        <p class="trade-hint">{form.hint}</p>
      </section>

      {state.confirm && (
        <Modal labelledBy="confirm-title" describedBy="confirm-text" initialFocus=".confirm-cancel" backdropCancels onCancel={() => !state.confirm?.busy && trade.cancelConfirm(source).catch(failed("cancel failed"))} class="small-dialog">
          <h2 id="confirm-title" class="screen-title">
            Confirm real-money trade
          </h2>
          <p id="confirm-text" class="dialog-text">
            {state.confirm.text}
          </p>
          <p class="dialog-text">{state.confirm.profitPerPoint}</p>
          <div class="dialog-actions">
            <button type="button" class="btn confirm-cancel" disabled={state.confirm.busy} onClick={() => trade.cancelConfirm(source).catch(failed("cancel failed"))}>
              Cancel
            </button>
            <button
              type="button"
              class={`btn ${state.confirm.side === "Buy" ? "buy" : "sell"}`}
              disabled={state.confirm.busy}
              onClick={() => trade.confirmOrder(source).catch(failed("confirm failed"))}
            >
              {state.confirm.busy ? "Placing…" : `Confirm ${state.confirm.side}`}
            </button>
          </div>
        </Modal>
      )}
      {helpOpen && (
        <Modal labelledBy="help-title" initialFocus=".help-close" backdropCancels onCancel={() => setHelpOpen(false)} class="small-dialog">
          <h2 id="help-title" class="screen-title">
            How sizing works
          </h2>
          {HELP.map((paragraph) => (
            <p key={paragraph} class="dialog-text">
              {paragraph}
            </p>
          ))}
          <div class="dialog-actions">
            <button type="button" class="btn help-close" onClick={() => setHelpOpen(false)}>
              Close
            </button>
          </div>
        </Modal>
      )}
    </aside>
  );
}
