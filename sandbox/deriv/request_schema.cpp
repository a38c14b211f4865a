/*
 * Checks a request object for one API call against fixed rule tables. optionsRules holds each
 * call's member kinds, allowed values and required members; legacyExtras holds members accepted
 * only on the legacy endpoint. schemaViolation walks the request's members and picks a rule:
 * passthrough and req_id for any call, then the options table, then, off the options stream, the
 * legacy table. It tests each value with fits. On the options stream, unlisted and missing
 * required members are violations, while the legacy stream ignores unlisted members. The answer is
 * the first offending member's name, or the call name when the request or the call is unusable.
 */
#include "sandbox/deriv/request_schema.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/util/json_read.h"

namespace quillon {
namespace {

// TextOrTextList accepts one string or an array of strings. LimitOrder accepts an object whose
// members are numeric take_profit or stop_loss.
enum class Kind { Integer, Number, Text, Object, TextList, TextOrTextList, LimitOrder };

// An empty integers or texts list means any value of the kind is allowed, and nonNegative is
// consulted only for Number.
struct Rule {
  Kind kind;
  std::vector<int64_t> integers = {};  // allowed values, when the schema lists them
  std::vector<std::string> texts = {};
  bool nonNegative = false;
};

// required is checked only on the options stream.
struct CallRules {
  std::map<std::string, Rule> members;
  std::vector<std::string> required = {};
};

// Matches a member that must be exactly the integer 1, as in ping: 1 or subscribe: 1.
const Rule kOne{Kind::Integer, {1}};

// The options API's request schemas (ping, forget, ticks, ticks_history, contracts_for,
// proposal, buy, sell, proposal_open_contract, portfolio, balance).
const std::map<std::string, CallRules>& optionsRules() {
  // Built once on first use. Each entry lists members and then the required names; ticks_history,
  // for example, requires end.
  static const std::map<std::string, CallRules> kRules = {
      {"ping", {{{"ping", kOne}}}},
      {"forget", {{{"forget", {Kind::Text}}}}},
      {"ticks", {{{"ticks", {Kind::TextOrTextList}}, {"subscribe", kOne}}}},
      {"ticks_history",
       {{{"ticks_history", {Kind::Text}},
         {"adjust_start_time", kOne},
         {"count", {Kind::Integer}},
         {"end", {Kind::Text}},
         {"granularity", {Kind::Integer, {60, 120, 180, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400}}},
         {"start", {Kind::Integer}},
         {"style", {Kind::Text, {}, {"candles", "ticks"}}},
         {"subscribe", kOne}},
        {"end"}}},
      {"contracts_for", {{{"contracts_for", {Kind::Text}}}}},
      {"proposal",
       {{{"proposal", kOne},
         {"amount", {Kind::Number, {}, {}, true}},
         {"barrier", {Kind::Text}},
         {"barrier2", {Kind::Text}},
         {"basis", {Kind::Text, {}, {"payout", "stake"}}},
         {"cancellation", {Kind::Text}},
         {"contract_type", {Kind::Text}},
         {"currency", {Kind::Text}},
         {"date_expiry", {Kind::Integer}},
         {"duration", {Kind::Integer}},
         {"duration_unit", {Kind::Text, {}, {"d", "m", "s", "h", "t"}}},
         {"growth_rate", {Kind::Number}},
         {"limit_order", {Kind::LimitOrder}},
         {"multiplier", {Kind::Number, {}, {}, true}},
         {"payout_per_point", {Kind::Number}},
         {"selected_tick", {Kind::Integer}},
         {"subscribe", kOne},
         {"underlying_symbol", {Kind::Text}}},
        {"contract_type", "currency", "underlying_symbol"}}},
      {"buy",
       {{{"buy", {Kind::Text}},
         {"parameters", {Kind::Object}},
         {"price", {Kind::Number, {}, {}, true}},
         {"subscribe", kOne}},
        {"price"}}},
      {"sell", {{{"sell", {Kind::Integer}}, {"price", {Kind::Number}}}, {"price"}}},
      {"proposal_open_contract",
       {{{"proposal_open_contract", kOne}, {"contract_id", {Kind::Integer}}, {"subscribe", kOne}}}},
      {"portfolio", {{{"portfolio", kOne}, {"contract_type", {Kind::TextList}}}}},
      {"balance", {{{"balance", kOne}, {"subscribe", {Kind::Integer, {0, 1}}}}}},
  };
  return kRules;
}

// Members only the legacy endpoint's schemas have.
const std::map<std::string, CallRules>& legacyExtras() {
  // Consulted only when optionsRules lacks the member. So balance accepts account and loginid only
  // off the options stream, and authorize exists only here.
  static const std::map<std::string, CallRules> kRules = {
      {"authorize",
       {{{"authorize", {Kind::Text}},
         {"add_to_login_history", {Kind::Integer, {0, 1}}},
         {"tokens", {Kind::TextList}}}}},
      {"balance", {{{"account", {Kind::Text}}, {"loginid", {Kind::Text}}}}},
      {"proposal", {{{"symbol", {Kind::Text}}, {"date_start", {Kind::Integer}}, {"loginid", {Kind::Text}}}}},
      {"buy", {{{"loginid", {Kind::Text}}}}},
      {"sell", {{{"loginid", {Kind::Text}}}}},
      {"portfolio", {{{"loginid", {Kind::Text}}}}},
      {"proposal_open_contract", {{{"loginid", {Kind::Text}}}}},
      {"contracts_for", {{{"currency", {Kind::Text}}, {"loginid", {Kind::Text}}}}},
  };
  return kRules;
}

// An empty array counts as a text list.
bool isTextList(const nlohmann::json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& item) { return item.is_string(); });
}

bool fits(const Rule& rule, const nlohmann::json& value) {
  switch (rule.kind) {
    case Kind::Integer: {
      // When the rule lists values, the number must be one of them, so granularity 60 passes and
      // 61 fails.
      auto number = asInt(value);
      if (!number) return false;
      return rule.integers.empty() ||
             std::find(rule.integers.begin(), rule.integers.end(), *number) != rule.integers.end();
    }
    case Kind::Number: {
      auto number = asNumber(value);
      // nonNegative rejects an amount of -1 but allows 0.
      return number && (!rule.nonNegative || *number >= 0);
    }
    case Kind::Text:
      return value.is_string() &&
             (rule.texts.empty() ||
              std::find(rule.texts.begin(), rule.texts.end(), value.get_ref<const std::string&>()) != rule.texts.end());
    case Kind::Object:
      return value.is_object();
    case Kind::TextList:
      return isTextList(value);
    case Kind::TextOrTextList:
      return value.is_string() || isTextList(value);
    case Kind::LimitOrder:
      if (!value.is_object()) return false;
      // Any member other than take_profit or stop_loss, or a value asNumber rejects, fails the
      // rule. An empty object passes.
      for (const auto& [name, limit] : value.items()) {
        if ((name != "take_profit" && name != "stop_loss") || !asNumber(limit)) return false;
      }
      return true;
  }
  return false;
}

// Returns null when either the call or the member is absent from the table.
const Rule* ruleFor(const std::map<std::string, CallRules>& table, const std::string& call, const std::string& member) {
  auto rules = table.find(call);
  if (rules == table.end()) return nullptr;
  auto rule = rules->second.members.find(member);
  return rule == rules->second.members.end() ? nullptr : &rule->second;
}

}  // namespace

std::optional<std::string> schemaViolation(const std::string& call, const nlohmann::json& request, bool optionsStream) {
  static const Rule kPassthrough{Kind::Object};
  static const Rule kReqId{Kind::Integer};
  // A request that is not an object is reported under the call name.
  if (!request.is_object()) return call;
  for (const auto& [member, value] : request.items()) {
    // passthrough and req_id are accepted on every call and both streams before the tables are
    // consulted.
    const Rule* rule = member == "passthrough" ? &kPassthrough
                       : member == "req_id"    ? &kReqId
                                               : ruleFor(optionsRules(), call, member);
    if (rule == nullptr && !optionsStream) rule = ruleFor(legacyExtras(), call, member);
    if (rule == nullptr) {
      if (optionsStream) return member;  // the options schemas forbid unlisted members
      continue;
    }
    // A listed member with the wrong shape is reported by name, so {"ping": 2} answers "ping".
    if (!fits(*rule, value)) return member;
  }
  if (optionsStream) {
    auto rules = optionsRules().find(call);
    // Reached for a call without options rules only when every member was passthrough or req_id.
    // The call name itself is then the violation.
    if (rules == optionsRules().end()) return call;
    // Required members are checked only after every present member has passed.
    for (const std::string& member : rules->second.required) {
      if (!request.contains(member)) return member;
    }
  }
  return std::nullopt;
}

}  // namespace quillon
