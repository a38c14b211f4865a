// The page's bot calls and the `bot` state. `bot.runnable` answers the catalogue
// bots the client can run; `bot.attach {sku, symbol, params, sessionLimits,
// confirmedReal}` starts one (its name and strategy from the catalogue, the account
// from the broker session) and answers its snapshot; `bot.stop`, `bot.resume` and
// `bot.detach` act on the current bot. Input that is not right is refused with
// "InvalidArgs" naming the member, and nothing starts.
//
// Registered by ClientCore; main thread only. The provider outlives the table.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app/bridge_methods.h"
#include "core/automation/bot_catalogue.h"
#include "core/automation/bot_provider.h"

namespace quillon {

/** What the broker session says of the account a bot trades. */
struct BotAccount {
  std::string currency = "USD";
  bool isVirtual = true;
  double usableBalance = 0;
  bool simulated = false;       // "demo" users trade through the simulated engine
  std::string wallet = "demo";  // "demo" on a virtual account, else "real"
};

struct BotMethodSources {
  std::function<BotAccount()> account;
  /** The service's bots manifest. */
  std::function<Task<nlohmann::json>()> manifest;
};

/** The checked shape of `bot.attach`'s arguments. */
struct AttachArgs {
  std::string sku;
  nlohmann::json symbol;  // the catalogue row
  nlohmann::json params = nlohmann::json::object();
  double target = 0;
  double limit = 0;
  bool confirmedReal = false;
};
Result<AttachArgs> readAttachArgs(const nlohmann::json& params);
/** The configuration of a catalogue bot; "InvalidArgs" naming a parameter its strategy refuses. */
Result<BotConfig> botConfigFor(const AttachArgs& args, const CatalogueEntry& entry, const BotAccount& account);

void addBotMethods(BridgeMethods& methods, BotProvider& provider, BotMethodSources sources);

}  // namespace quillon
