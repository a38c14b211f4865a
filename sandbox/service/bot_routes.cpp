// The service stand-in's bot routes: the catalogue, per-bot definitions, the bot
// event feed, the Vedod Ezo signal records (lookup and track record) and the
// Telegram invite.
#include "core/util/json_read.h"
#include "sandbox/service/bot_catalogue.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

namespace {

constexpr size_t kMaxBotEventText = 500;

}  // namespace

std::optional<int64_t> QuillonService::recordSignalEvent(const std::string& symbol, const std::string& direction,
                                                         int64_t triggerEpoch, std::optional<double> entryPrice) {
  auto recorded = store_.exec(
      "INSERT OR IGNORE INTO signal_events (symbol, direction, trigger_epoch, entry_price, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5)",
      [&](sqlite3_stmt* s) {
        ServiceStore::bind(s, 1, symbol);
        ServiceStore::bind(s, 2, direction);
        sqlite3_bind_int64(s, 3, triggerEpoch);
        if (entryPrice) sqlite3_bind_double(s, 4, *entryPrice);
        sqlite3_bind_int64(s, 5, now());
      });
  if (!recorded) return std::nullopt;
  return signalEventId(symbol, direction, triggerEpoch);
}

std::optional<int64_t> QuillonService::signalEventId(const std::string& symbol, const std::string& direction,
                                                     int64_t triggerEpoch) {
  nlohmann::json found = store_.rows(
      "SELECT id FROM signal_events WHERE symbol = ?1 AND direction = ?2 AND trigger_epoch = ?3", [&](sqlite3_stmt* s) {
        ServiceStore::bind(s, 1, symbol);
        ServiceStore::bind(s, 2, direction);
        sqlite3_bind_int64(s, 3, triggerEpoch);
      });
  if (found.empty()) return std::nullopt;
  return found[0]["id"].get<int64_t>();
}

nlohmann::json QuillonService::servedBots() const {
  if (servedBots_) return *servedBots_;
  nlohmann::json bots = nlohmann::json::array();
  for (const auto& bot : catalogueBots()) bots.push_back(bot.manifestEntry());
  return bots;
}

std::optional<nlohmann::json> QuillonService::servedBot(const std::string& sku) const {
  for (const auto& entry : servedBots()) {
    if (textAt(entry, "type") == "bot" && textAt(entry, "sku") == sku) return entry;
  }
  return std::nullopt;
}

void QuillonService::addBotRoutes() {
  route("GET", "/bots/manifest", true, "", [this](const Request&) { return ok({{"bots", servedBots()}}); });
  route("POST", "/bots/config", true, "", [this](const Request& r) -> Reply {
    auto sku = text(r.body, "sku", 60);
    if (!sku) return missing("sku");
    auto bot = servedBot(*sku);
    if (!bot) return fail(404, "not_found", "No such bot");
    return ok({{"bot", *bot}});
  });
  route("POST", "/bot/event", true, "", [this](const Request& r) -> Reply {
    auto line = text(r.body, "text", kMaxBotEventText);
    if (!line) return missing("text");
    auto stored = store_.exec("INSERT INTO bot_events (user_id, text, at) VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, r.user->id);
      ServiceStore::bind(s, 2, *line);
      sqlite3_bind_int64(s, 3, now());
    });
    if (!stored) return fail(500, "internal", "Try again");
    return ok();
  });
  route("GET", "/vedodezo/signal-lookup", true, "", [this](const Request& r) -> Reply {
    const auto query = [&r](const char* name) { return r.query.count(name) ? r.query.at(name) : std::string(); };
    const std::string symbol = query("symbol");
    const std::string direction = query("direction");
    auto epoch = positiveWhole(query("trigger_epoch"));
    if (symbol.empty() || symbol.size() > 20) return missing("symbol");
    if (!knownDirection(direction)) return missing("direction");
    if (!epoch) return missing("trigger_epoch");
    auto id = signalEventId(symbol, direction, *epoch);
    return ok({{"signal_event_id", id ? nlohmann::json(*id) : nlohmann::json()}});
  });
  route("GET", "/vedodezo/track-record", true, "", [this](const Request& r) -> Reply {
    int64_t page = 1, perPage = 25;
    if (r.query.count("page")) {
      auto value = positiveWhole(r.query.at("page"));
      if (!value) return missing("page");
      page = *value;
    }
    if (r.query.count("per_page")) {
      auto value = positiveWhole(r.query.at("per_page"));
      if (!value || *value > 100) return missing("per_page");
      perPage = *value;
    }
    const std::string sort = r.query.count("sort") ? r.query.at("sort") : "desc";
    if (sort != "asc" && sort != "desc") return missing("sort");
    // Two literal statements rather than text spliced into SQL.
    const char* sql = sort == "asc"
                          ? "SELECT id, symbol, direction, trigger_epoch, entry_price, resolution, points_result,"
                            " created_at FROM signal_events ORDER BY trigger_epoch ASC, id ASC LIMIT ?1 OFFSET ?2"
                          : "SELECT id, symbol, direction, trigger_epoch, entry_price, resolution, points_result,"
                            " created_at FROM signal_events ORDER BY trigger_epoch DESC, id DESC LIMIT ?1 OFFSET ?2";
    nlohmann::json signals = store_.rows(sql, [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, perPage);
      sqlite3_bind_int64(s, 2, (page - 1) * perPage);
    });
    const int64_t total = store_.count("SELECT COUNT(*) FROM signal_events");
    return ok({{"page", page}, {"per_page", perPage}, {"sort", sort}, {"total", total}, {"signals", signals}});
  });
  route("POST", "/telegram/invite", true, "", [](const Request& r) {
    return ok({{"invite_link", "https://t.me/quillon_signals_bot?start=invite-" + std::to_string(r.user->id)}});
  });
}

}  // namespace quillon
