/*
 * Turns the page's bot.* calls into BotProvider actions. bot.attach checks its arguments
 * synchronously with readAttachArgs, then loads the service manifest and keeps only runnable
 * catalogue entries. It finds the named sku and builds a BotConfig from that entry, the checked
 * arguments and the current account, then attaches. bot.runnable answers the same entries as JSON;
 * stop, resume and detach pass straight to the provider and answer null.
 */
#include "core/app/bot_methods.h"

#include <cmath>

#include "core/automation/bot_params.h"
#include "core/market/symbol_catalogue.h"
#include "core/util/json_read.h"

namespace quillon {

namespace {

// Every argument error uses code "InvalidArgs" and a message that opens with the member in
// backticks.
Error invalid(const std::string& member, const std::string& what) {
  return Error::make("InvalidArgs", "argument `" + member + "` " + what);
}

nlohmann::json symbolRow(const SymbolInfo& info) {
  return {{"code", std::string(info.code)},
          {"label", std::string(info.label)},
          {"spikes", std::string(info.spikes)},
          {"avg", info.avg}};
}

nlohmann::json entryJson(const CatalogueEntry& entry) {
  return {{"sku", entry.sku},
          {"name", entry.name},
          {"description", entry.description},
          {"icon", entry.icon},
          {"accentColor", entry.accentColor},
          {"strategyType", entry.strategyType.value_or("")},
          {"params", entry.params}};
}

// Passes on the first error of three steps: the manifest fetch, the manifest parse, and the filter
// to runnable bots.
Result<std::vector<CatalogueEntry>> runnableFrom(const Result<nlohmann::json>& manifest) {
  if (!manifest.ok()) return manifest.error();
  auto entries = readBotsManifest(manifest.value());
  if (!entries.ok()) return entries.error();
  return runnableBots(entries.value());
}

// Sources and args are taken by value, so the coroutine frame keeps its own copies across the
// await.
Task<nlohmann::json> attachTask(BotProvider* provider, BotMethodSources sources, AttachArgs args) {
  Task<nlohmann::json> loading = sources.manifest();
  auto manifest = co_await loading;
  auto runnable = runnableFrom(manifest);
  if (!runnable.ok()) co_return runnable.error();
  for (const auto& entry : runnable.value()) {
    if (entry.sku != args.sku) continue;
    // The account is read only after the manifest arrives, so the config uses the account as it
    // stands at that moment.
    auto config = botConfigFor(args, entry, sources.account());
    if (!config.ok()) co_return config.error();
    BotRunner& runner = provider->attachBot(config.value());
    co_return runner.snapshot();
  }
  // A sku that is not in the runnable list is refused and nothing is attached.
  co_return invalid("sku", "is not a bot this client can run");
}

Task<nlohmann::json> runnableTask(BotMethodSources sources) {
  Task<nlohmann::json> loading = sources.manifest();
  auto manifest = co_await loading;
  auto runnable = runnableFrom(manifest);
  if (!runnable.ok()) co_return runnable.error();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : runnable.value()) out.push_back(entryJson(entry));
  co_return out;
}

}  // namespace

Result<AttachArgs> readAttachArgs(const nlohmann::json& params) {
  AttachArgs args;
  auto sku = textArg(params, "sku");
  if (!sku) return sku.error();
  args.sku = sku.value();
  auto code = textArg(params, "symbol");
  if (!code) return code.error();
  auto info = findSymbol(code.value());
  // An unknown code is refused; a known one is replaced by its whole catalogue row.
  if (!info) return invalid("symbol", "is not a catalogue symbol");
  args.symbol = symbolRow(*info);
  // A missing or null params member keeps the default empty object.
  if (const nlohmann::json* given = memberAt(params, "params"); given != nullptr && !given->is_null()) {
    if (!given->is_object()) return invalid("params", "must be an object");
    args.params = *given;
  }
  const nlohmann::json* limits = memberAt(params, "sessionLimits");
  if (limits != nullptr && !limits->is_null()) {
    if (!limits->is_object()) return invalid("sessionLimits", "must be an object");
    // Each limit is optional. A given one must be a finite number of 0 or more, so -5 is refused
    // naming "sessionLimits.limit".
    for (const char* name : {"target", "limit"}) {
      const nlohmann::json* value = memberAt(*limits, name);
      if (value == nullptr || value->is_null()) continue;
      auto number = asNumber(*value);
      if (!number || !std::isfinite(*number) || *number < 0) {
        return invalid(std::string("sessionLimits.") + name, "must be a number of 0 or more");
      }
      (std::string(name) == "target" ? args.target : args.limit) = *number;
    }
  }
  // Absent means false.
  auto confirmed = optionalBoolArg(params, "confirmedReal", false);
  if (!confirmed) return confirmed.error();
  args.confirmedReal = confirmed.value();
  return args;
}

Result<BotConfig> botConfigFor(const AttachArgs& args, const CatalogueEntry& entry, const BotAccount& account) {
  BotConfig config;
  config.sku = entry.sku;
  config.name = entry.name;
  config.strategyType = entry.strategyType.value_or("");
  config.params = args.params;
  // Parameters are checked against the catalogue entry's strategy. The first one refused is named,
  // for example "params.baseStake".
  if (const BotParam* bad = validateBotParams(config.strategyType, config.params)) {
    return invalid("params." + bad->name, "is not allowed");
  }
  config.symbol = args.symbol;
  config.target = args.target;
  config.limit = args.limit;
  config.confirmedReal = args.confirmedReal;
  // An empty account currency falls back to USD.
  config.currency = account.currency.empty() ? "USD" : account.currency;
  config.isVirtual = account.isVirtual;
  config.usableBalance = account.usableBalance;
  config.simulated = account.simulated;
  config.wallet = account.wallet;
  return config;
}

void addBotMethods(BridgeMethods& methods, BotProvider& provider, BotMethodSources sources) {
  methods.add("bot.runnable", [sources](const nlohmann::json&) { return runnableTask(sources); });
  methods.add("bot.attach", [&provider, sources](const nlohmann::json& params) {
    auto args = readAttachArgs(params);
    if (!args) return readyTask<nlohmann::json>(args.error());
    return attachTask(&provider, sources, args.value());
  });
  methods.add("bot.stop", [&provider](const nlohmann::json&) {
    // The stop reason is fixed here and never taken from the page.
    provider.stopBot("Stopped from Trade screen");
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("bot.resume", [&provider](const nlohmann::json&) {
    provider.resumeBot();
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("bot.detach", [&provider](const nlohmann::json&) {
    provider.detachBot();
    return readyTask(nlohmann::json(nullptr));
  });
}

}  // namespace quillon
