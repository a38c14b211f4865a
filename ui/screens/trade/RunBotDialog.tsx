// "Run a bot": a runnable catalogue bot, the symbol it is attached to, its parameter
// form from the strategy model (pre-filled from the saved configuration of the same
// bot, else the catalogue's parameters, else the defaults), the session target and
// loss limit, and on a real account the explicit real-money confirmation. "Start bot"
// hands everything to the core, which checks it and starts the bot.

import { useEffect, useMemo, useState } from "preact/hooks";
import { channel, type Channel } from "../../bridge/channel";
import { attachBot, runnableBots, type RunnableBot, type SavedBotConfig } from "../../bridge/bot";
import type { SymbolInfo } from "../../bridge/market";
import { botModels, type BotParamModel, type StrategyModel } from "../../bridge/signals";
import { useCoreState } from "../../bridge/state";
import { Modal } from "../../frame/Modal";

type Values = Record<string, unknown>;

function initialValues(model: StrategyModel | undefined, bot: RunnableBot | undefined, saved: SavedBotConfig | null): Values {
  const values: Values = {};
  for (const param of model?.params ?? []) values[param.name] = param.default;
  Object.assign(values, bot?.params ?? {});
  if (saved && bot && saved.sku === bot.sku) Object.assign(values, saved.params);
  return values;
}

function ParamField({ param, value, onChange }: { param: BotParamModel; value: unknown; onChange: (v: unknown) => void }) {
  const id = `bot-param-${param.name}`;
  if (param.kind === "enum") {
    return (
      <label class="bot-dialog__field" for={id}>
        <span>{param.label}</span>
        <select id={id} value={String(value ?? "")} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
          {param.choices.map((choice) => (
            <option key={choice} value={choice}>
              {choice}
            </option>
          ))}
        </select>
      </label>
    );
  }
  if (param.kind === "symbol_list") {
    const chosen = Array.isArray(value) ? (value as string[]) : [];
    return (
      <fieldset class="bot-dialog__field bot-dialog__symbols">
        <legend>{param.label}</legend>
        {param.choices.map((code) => (
          <label key={code} class="bot-dialog__check">
            <input
              type="checkbox"
              checked={chosen.includes(code)}
              onChange={(e) =>
                onChange((e.target as HTMLInputElement).checked ? [...chosen, code] : chosen.filter((c) => c !== code))
              }
            />
            {code}
          </label>
        ))}
      </fieldset>
    );
  }
  return (
    <label class="bot-dialog__field" for={id}>
      <span>{param.label}</span>
      <input
        id={id}
        type="text"
        inputMode="decimal"
        value={value === undefined || value === null ? "" : String(value)}
        onInput={(e) => onChange((e.target as HTMLInputElement).value)}
      />
    </label>
  );
}

/** Typed numbers go to the core as numbers; anything else as typed, for the core to refuse. */
function paramsOut(model: StrategyModel | undefined, values: Values): Values {
  const out: Values = {};
  for (const param of model?.params ?? []) {
    const value = values[param.name];
    if ((param.kind === "int" || param.kind === "float") && typeof value === "string") {
      out[param.name] = value.trim() === "" ? null : Number(value);
    } else {
      out[param.name] = value;
    }
  }
  return out;
}

export function RunBotDialog({
  saved,
  onClose,
  source = channel(),
}: {
  saved: SavedBotConfig | null;
  onClose: () => void;
  source?: Channel;
}) {
  const [bots, setBots] = useState<RunnableBot[] | null>(null);
  const [models, setModels] = useState<StrategyModel[]>([]);
  const [symbols, setSymbols] = useState<SymbolInfo[]>([]);
  const [sku, setSku] = useState<string>(saved?.sku ?? "");
  const [symbol, setSymbol] = useState<string>(saved?.symbol?.code ?? "BOOM500");
  const [values, setValues] = useState<Values>({});
  const [target, setTarget] = useState<string>(saved?.sessionLimits?.target ? String(saved.sessionLimits.target) : "");
  const [limit, setLimit] = useState<string>(saved?.sessionLimits?.limit ? String(saved.sessionLimits.limit) : "");
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const broker = useCoreState<{ auth?: { is_virtual?: boolean } | null }>("brokerSession", source);
  const real = broker?.auth ? broker.auth.is_virtual === false : false;

  useEffect(() => {
    runnableBots(source)
      .then((list) => {
        setBots(list);
        setSku((current) => (list.some((bot) => bot.sku === current) ? current : (list[0]?.sku ?? "")));
      })
      .catch((failure: { message?: string }) => setError(failure?.message ?? "Could not load the bots"));
    botModels(source).then(setModels).catch(() => setModels([]));
    source
      .call<{ symbols: SymbolInfo[] }>("market.catalogue")
      .then((catalogue) => setSymbols(catalogue.symbols))
      .catch(() => setSymbols([]));
  }, []);

  const bot = bots?.find((each) => each.sku === sku);
  const model = useMemo(() => models.find((each) => each.type === bot?.strategyType), [models, bot]);
  useEffect(() => setValues(initialValues(model, bot, saved)), [model, bot]);

  const start = () => {
    if (!bot) return;
    setStarting(true);
    setError(null);
    attachBot(
      {
        sku: bot.sku,
        symbol,
        params: paramsOut(model, values),
        sessionLimits: { target: Number(target || 0), limit: Number(limit || 0) },
        confirmedReal: real && confirmed,
      },
      source,
    )
      .then(onClose)
      .catch((failure: { message?: string }) => setError(failure?.message ?? "The bot could not start"))
      .finally(() => setStarting(false));
  };

  return (
    <Modal labelledBy="run-bot-title" initialFocus="#run-bot-choice" onCancel={onClose} backdropCancels class="bot-dialog">
      <h2 id="run-bot-title">Run a bot</h2>
      <div class="field-pair">
        <label class="bot-dialog__field" for="run-bot-choice">
          <span>Bot</span>
          <select id="run-bot-choice" value={sku} onChange={(e) => setSku((e.target as HTMLSelectElement).value)}>
            {(bots ?? []).map((each) => (
              <option key={each.sku} value={each.sku}>
                {each.name}
              </option>
            ))}
          </select>
        </label>
        <label class="bot-dialog__field" for="run-bot-symbol">
          <span>Symbol</span>
          <select id="run-bot-symbol" value={symbol} onChange={(e) => setSymbol((e.target as HTMLSelectElement).value)}>
            {symbols.map((each) => (
              <option key={each.code} value={each.code}>
                {each.label}
              </option>
            ))}
          </select>
        </label>
      </div>
      {bot ? <p class="bot-dialog__description">{bot.description}</p> : null}
      <div class="bot-dialog__params">
        {(model?.params ?? []).map((param) => (
          <ParamField
            key={param.name}
            param={param}
            value={values[param.name]}
            onChange={(value) => setValues((current) => ({ ...current, [param.name]: value }))}
          />
        ))}
      </div>
      <div class="field-pair">
        <label class="bot-dialog__field" for="run-bot-target">
          <span>Session target ($)</span>
          <input id="run-bot-target" type="text" inputMode="decimal" value={target} onInput={(e) => setTarget((e.target as HTMLInputElement).value)} />
        </label>
        <label class="bot-dialog__field" for="run-bot-limit">
          <span>Session loss limit ($)</span>
          <input id="run-bot-limit" type="text" inputMode="decimal" value={limit} onInput={(e) => setLimit((e.target as HTMLInputElement).value)} />
        </label>
      </div>
      {real ? (
        <label class="bot-dialog__check down">
          <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed((e.target as HTMLInputElement).checked)} />
          I confirm this bot trades real money
        </label>
      ) : null}
      {error ? (
        <p class="bot-dialog__error down" role="alert">
          {error}
        </p>
      ) : null}
      <div class="bot-dialog__buttons">
        <button type="button" class="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="btn accent" disabled={!bot || starting || (real && !confirmed)} onClick={start}>
          Start bot
        </button>
      </div>
    </Modal>
  );
}
