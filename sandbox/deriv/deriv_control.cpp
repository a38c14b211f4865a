// DerivSandbox's upgrade checks (the OTP before an account stream's upgrade, the
// offline switch before any) and the loopback-only control API. Every body member is
// read with a typed reader; a wrong type answers 400 naming the member and changes
// nothing. A GET control call takes its members from the query instead of a body.
#include <algorithm>

#include "core/market/symbol_catalogue.h"
#include "core/util/boundary.h"
#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/deriv/deriv_sandbox.h"

namespace quillon {
namespace {

// onOtpEarly compares the request path with kDemoPath to tell a demo stream from a real one.
// mintOtpUrl picks one of these paths by the account's isVirtual.
constexpr const char* kDemoPath = "/trading/v1/options/ws/demo";
constexpr const char* kRealPath = "/trading/v1/options/ws/real";
// Ten years in milliseconds: 10 × 365 × 24 × 3600 × 1000 = 315,360,000,000. The LL suffix keeps
// the product in 64 bits from the first factor.
constexpr int64_t kMaxClockStepMs = 10LL * 365 * 24 * 3600 * 1000;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kOk = 200;

// Turns a typed reader's Error into a 400 whose error member is the reader's own message, which
// names the member.
std::pair<int, nlohmann::json> refused(const Error& error) { return {kBadRequest, {{"error", error.message}}}; }

// The default body is {"ok": true}. Actions that report values pass their own body instead.
std::pair<int, nlohmann::json> ok(nlohmann::json body = {{"ok", true}}) { return {kOk, std::move(body)}; }

}  // namespace

// Early handler of the legacy and public paths. While offline_ is set, it answers 503 before the
// upgrade, so no connection is made. If guarded reports that the check did not complete, the
// request gets 500.
void DerivSandbox::onUpgradeEarly(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
  const bool done = guarded("[derivSandbox]", [&] {
    if (static_cast<DerivSandbox*>(self)->offline_) {
      soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    }
  });
  if (!done) soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
}

// Early handler of the demo and real paths. Offline answers 503, a missing, unknown, expired or
// wrong-kind token answers 401, and otherwise the token's loginid is attached to the message and
// the token is removed.
void DerivSandbox::onOtpEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                              gpointer self) {
  const bool done = guarded("[derivSandbox]", [&] {
    auto* sandbox = static_cast<DerivSandbox*>(self);
    if (sandbox->offline_) {
      soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
      return;
    }
    // query is null when the URL has no query string. Then no lookup happens and found stays at
    // end(), which leads to 401.
    const char* token = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "otp")) : nullptr;
    auto found = token != nullptr ? sandbox->otpTokens_.find(token) : sandbox->otpTokens_.end();
    // An address works only on the stream of its account's kind, once, within its lifetime.
    const bool demoStream = std::string_view(path) == kDemoPath;
    // Only an expiry strictly before now() fails, so a token is still accepted at its exact
    // expiry. Example: a token minted for a virtual account and used on kRealPath has demo true
    // against demoStream false, so it answers 401.
    if (found == sandbox->otpTokens_.end() || found->second.expiresAt < sandbox->now() ||
        found->second.demo != demoStream) {
      soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
      return;
    }
    // The WebSocket handler of this same message learns the account from it.
    g_object_set_data_full(G_OBJECT(message), "quillon-loginid", g_strdup(found->second.loginid.c_str()), g_free);
    sandbox->otpTokens_.erase(found);  // single use
  });
  if (!done) soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
}

void DerivSandbox::onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                             gpointer self) {
  standin::guardedHandler("[derivSandbox]", message, [&] {
    if (!standin::admitControl(message)) return;
    auto* sandbox = static_cast<DerivSandbox*>(self);
    const std::string prefix = "/_control/";
    std::string action = path;
    // Keeps what follows /_control/. A path without that prefix, such as /_control alone, gives an
    // empty action, which falls through control to controlAccount's 404 for unknown actions.
    action = action.rfind(prefix, 0) == 0 ? action.substr(prefix.size()) : "";
    nlohmann::json body = standin::requestJsonOrDiscarded(message);
    // A GET replaces the parsed body with an object built from the query, so every member arrives
    // as a JSON string.
    if (std::string_view(soup_server_message_get_method(message)) == "GET") {
      body = nlohmann::json::object();
      if (query != nullptr) {
        GHashTableIter iter;
        gpointer key = nullptr, value = nullptr;
        g_hash_table_iter_init(&iter, query);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
          // A single invalid UTF-8 key or value discards the whole body, which then gets the 400
          // below.
          if (!standin::validUtf8(static_cast<const char*>(key)) ||
              !standin::validUtf8(static_cast<const char*>(value))) {
            body = nlohmann::json(nlohmann::json::value_t::discarded);
            break;
          }
          body[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
      }
    }
    // Recorded before the object check, so refused calls appear in the record too; a discarded
    // body is recorded as null.
    sandbox->recorder_.record("in", "control", {{"action", action}, {"body", body.is_discarded() ? nullptr : body}});
    if (body.is_discarded() || !body.is_object()) {
      standin::respondJson(message, kBadRequest, {{"error", "the body must be a JSON object"}});
      return;
    }
    // control picks the status: 400 for bad members, 404 for unknown actions or accounts, and the
    // OAuth server's own status for oauth/ actions.
    auto [status, answer] = sandbox->control(action, body);
    standin::respondJson(message, status, answer);
  });
}

std::pair<int, nlohmann::json> DerivSandbox::control(const std::string& action, const nlohmann::json& body) {
  if (!body.is_object()) return {kBadRequest, {{"error", "the body must be a JSON object"}}};
  // Counts every connection asked to go. A socket connection stays in connections_ until its close
  // handshake ends.
  if (action == "drop-sockets") return ok({{"dropped", dropConnections()}});
  if (action == "candles" || action == "ohlc") return scripted_.control(action, body);
  if (action == "fail" || action == "delay") {
    const Status set = action == "fail" ? faults_.setFailure(body) : faults_.setDelay(body);
    if (!set) return refused(set.error());
    return ok();
  }
  if (action == "time") {
    auto advance = optionalIntArg(body, "advance_ms", 0);
    // Accepts whole numbers from 0 to kMaxClockStepMs, so the offset only grows. Example:
    // advance_ms 60000 adds one minute, and the reply reports now() after the step.
    if (!advance || advance.value() < 0 || advance.value() > kMaxClockStepMs) {
      return {kBadRequest, {{"error", "advance_ms must be a whole number from 0 to ten years"}}};
    }
    clockOffsetMs_ += advance.value();
    return ok({{"now", now()}});
  }
  // Any action starting with oauth/ goes whole to the OAuth server, which checks the body and
  // chooses the status.
  if (action.rfind("oauth/", 0) == 0) {
    OAuthServer::Reply reply = oauth_.control(action, body);
    return {reply.status, reply.body};
  }
  // stall reads its flag from on and pings reads it from answer. Both default to true when the
  // member is absent, so an empty body turns stalling on and pings on.
  if (action == "stall" || action == "pings") {
    const char* member = action == "stall" ? "on" : "answer";
    auto flag = optionalBoolArg(body, member, true);
    if (!flag) return refused(flag.error());
    (action == "stall" ? stalled_ : answerPings_) = flag.value();
    return ok();
  }
  if (action == "expire-otps") {
    // Counted before clearing, so the reply says how many tokens were dropped, whether or not they
    // had expired.
    const size_t expired = otpTokens_.size();
    otpTokens_.clear();
    return ok({{"expired", expired}});
  }
  if (action == "offline") {
    auto on = optionalBoolArg(body, "on", true);
    if (!on) return refused(on.error());
    offline_ = on.value();
    // Going offline drops every connection. Going back online drops none and reports 0. While
    // offline_ is set, the early handlers also refuse new upgrades.
    return ok({{"offline", offline_}, {"dropped", offline_ ? dropConnections() : 0}});
  }
  // Clears faults, silent balance streams, stalling and the offline state. The clock offset, time
  // scale, balances, untradable symbols and OTP tokens stay as they are.
  if (action == "reset") {
    offline_ = false;
    silentBalances_.clear();
    faults_.clear();
    stalled_ = false;
    answerPings_ = true;
    return ok();
  }
  if (action == "connections") return ok({{"count", connections_.size()}, {"connections", connectionList()}});
  if (action == "time-scale") {
    auto factor = numberArg(body, "factor");
    if (!factor) return refused(factor.error());
    // Written as !(x > 0) so that NaN is refused together with zero and negative factors.
    if (!(factor.value() > 0)) return {kBadRequest, {{"error", "factor must be a positive number"}}};
    marketClock_.setFactor(factor.value());
    return ok({{"factor", marketClock_.factor()}, {"marketNow", marketClock_.now()}});
  }
  if (action == "spike") {
    // The next tick of the symbol jumps by a spike in the given direction, so tests can reach a price for sure.
    auto symbol = textArg(body, "symbol");
    auto direction = optionalTextArg(body, "direction", "up");
    if (!symbol) return refused(symbol.error());
    if (!direction) return refused(direction.error());
    if (direction.value() != "up" && direction.value() != "down") {
      return {kBadRequest, {{"error", "direction must be up or down"}}};
    }
    // An unknown symbol answers 404 before the market is touched.
    if (!findSymbol(symbol.value())) return {kNotFound, {{"error", "unknown symbol " + symbol.value()}}};
    market_.simForceSpike(symbol.value(), direction.value());
    return ok();
  }
  if (action == "close") {
    auto contractId = intArg(body, "contract_id");
    if (!contractId) return refused(contractId.error());
    return ok({{"closed", desk_.closeContract(contractId.value())}});
  }
  return controlAccount(action, body);
}

// The control actions on one account: OTP URLs, balances, silent balance streams, untradable symbols and its contracts.
std::pair<int, nlohmann::json> DerivSandbox::controlAccount(const std::string& action, const nlohmann::json& body) {
  // Any action not listed here answers 404 before a single member is read.
  if (action != "otp" && action != "balance" && action != "untradable" && action != "balance-stream" &&
      action != "contracts") {
    return {kNotFound, {{"error", "unknown control action " + action}}};
  }
  // Without an account member, the action applies to VRTC1000001.
  auto loginid = optionalTextArg(body, "account", "VRTC1000001");
  if (!loginid) return refused(loginid.error());
  TradingDesk::Account* account = desk_.account(loginid.value());
  if (account == nullptr) return {kNotFound, {{"error", "unknown account " + loginid.value()}}};
  if (action == "contracts")
    return ok({{"account", account->loginid}, {"contracts", desk_.contractsOf(account->loginid)}});
  if (action == "otp") {
    auto url = mintOtpUrl(*account);
    // mintOtpUrl returns nullopt only when no random bytes could be drawn.
    if (!url) return {SOUP_STATUS_INTERNAL_SERVER_ERROR, {{"error", "no randomness"}}};
    return ok({{"url", *url}});
  }
  if (action == "balance") {
    // A missing or null balance only reads the current value. A number at or above zero is set
    // first, and the reply then shows the balance after the change.
    if (const nlohmann::json* given = memberAt(body, "balance"); given != nullptr && !given->is_null()) {
      auto balance = numberArg(body, "balance");
      if (!balance) return refused(balance.error());
      if (balance.value() < 0) return {kBadRequest, {{"error", "balance must not be negative"}}};
      desk_.setBalance(account->loginid, balance.value());
    }
    return ok({{"balance", account->balance}});
  }
  if (action == "balance-stream") {
    auto silent = optionalBoolArg(body, "silent", true);
    if (!silent) return refused(silent.error());
    if (silent.value()) {
      silentBalances_.insert(account->loginid);
    } else {
      silentBalances_.erase(account->loginid);
    }
    return ok({{"account", account->loginid}, {"silent", silent.value()}});
  }
  // The only action left is untradable. When on is true or missing, the symbol joins the account's
  // untradable set; when on is false, it leaves that set.
  auto symbol = textArg(body, "symbol");
  auto on = optionalBoolArg(body, "on", true);
  if (!symbol) return refused(symbol.error());
  if (!on) return refused(on.error());
  if (on.value()) {
    account->untradable.insert(symbol.value());
  } else {
    account->untradable.erase(symbol.value());
  }
  return ok();
}

std::optional<std::string> DerivSandbox::mintOtpUrl(const TradingDesk::Account& account) {
  // 16 random bytes hex-encode to a 32-character token.
  auto bytes = secureRandomBytes(16);
  if (!bytes) return std::nullopt;
  const std::string token = hexEncode(bytes.value());
  // Spent and expired tokens leave, so minting many keeps the table small.
  std::erase_if(otpTokens_, [&](const auto& item) { return item.second.expiresAt < now(); });
  // Each token records its account's kind, which onOtpEarly compares with the stream path it is
  // used on.
  otpTokens_[token] = OtpToken{now() + kOtpLifetimeMs, account.loginid, account.isVirtual};
  std::string base = baseUrl_;
  if (base.rfind("http", 0) == 0) base.replace(0, 4, "ws");  // http → ws
  return base + (account.isVirtual ? kDemoPath : kRealPath) + "?otp=" + token;
}

}  // namespace quillon
