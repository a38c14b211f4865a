// The order form's derived figures, texts and steps. See order_form.h.
#include "core/trading/order_form.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// Used as the hover title of the entry cost row in infoRows.
constexpr const char* kEntryCostTitle =
    "Deriv's own multiplier-contract commission, computed live per trade from Deriv's real pricing at the moment "
    "you place it - applies regardless of account tier, so each simulated trade opens at a small loss before any "
    "price movement. This is an estimate for planning purposes; the actual amount (which varies trade to trade) is "
    "fetched from Deriv at placement.";
constexpr const char* kHintText =
    "All trades on a symbol close automatically when its combined profit reaches the session target or loss hits "
    "the limit. You can switch charts freely while trades are running — symbols with an open session are marked "
    "\"Active\" above.";

// The cast is needed because std::isdigit is undefined for negative char values.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Returns the index of the first character that is not a space, or text.size() when the text is
// all spaces.
size_t skipSpace(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

/** An override text read as a number above 0; in points unit turned into money. */
std::optional<double> overrideValue(const std::string& text, bool points, double perTrade) {
  const double value = readDecimal(text);
  // The negated test also rejects NaN. Since readDecimal returns 0 for text it cannot read, empty
  // or non-numeric text gives nullopt. In points, 20 at 0.10 per point gives 2.00.
  if (!(value > 0)) return std::nullopt;
  return points ? value * perTrade : value;
}

// A non-empty reason always wins. When the text is used as a fragment rather than a sentence, the
// default loses its final period.
std::string blockText(const PlacingBlockState& block, bool sentence) {
  if (!block.reason.empty()) return block.reason;
  std::string text = kDefaultBlockText;
  if (!sentence && !text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// Reads an optional sign, then digits with an optional fraction, then an exponent only if a digit
// follows it, and stops at the first other character. For example, "12abc" gives 12, ".5" gives
// 0.5, "1e" gives 1, and "." or "-" give 0. Only this scanned slice reaches strtod, so text like
// "inf" gives 0, and a value that overflows to infinity also gives 0.
double readDecimal(const std::string& text) {
  size_t i = skipSpace(text);
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  const double value = std::strtod(text.substr(start, i - start).c_str(), nullptr);
  return std::isfinite(value) ? value : 0;
}

// Reads an optional sign and a run of digits, ignoring any fraction, so "3.9" gives 3. Each step
// is clamped to INT_MAX, which keeps the int64 arithmetic from overflowing: "99999999999" gives
// 2147483647 and "-5" gives -5. Text with no digits gives 0.
int readCount(const std::string& text) {
  size_t i = skipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    any = true;
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max());
  }
  if (!any) return 0;
  return static_cast<int>(negative ? -value : value);
}

// Re-derives every figure from the form's text fields on each call. nOrOne treats a count of 0 as
// one trade, so the derived stop loss and the minimum limit are still computed.
FormFigures computeFigures(const FormState& form, const FormContext& context) {
  FormFigures f;
  f.n = readCount(form.count);
  f.lots = readDecimal(form.lots);
  const int nOrOne = f.n == 0 ? 1 : f.n;
  // perTrade stays 0 until both multiplier and price are known, so total, room and any points
  // conversion also come out as 0.
  if (form.multiplier && form.price) f.perTrade = dollarsPerPoint(form.stake, *form.multiplier, *form.price);
  f.total = f.perTrade * f.n;
  // The estimate is 0.65% of the stake; for a 5.80 stake that is 0.0377 before rounding to cents.
  if (context.demoUser) f.entryCost = roundCents(form.stake * 0.0065);
  f.tpEach = overrideValue(form.tpEach, form.pointsUnit, f.perTrade);
  f.slEach = overrideValue(form.slEach, form.pointsUnit, f.perTrade);
  f.targetValue = readDecimal(form.target);
  f.limitValue = readDecimal(form.limit);
  f.derivedSl = derivedStopLoss(f.limitValue, nOrOne);
  // A stop loss is usable only from one cent up to just below the stake. A typed override always
  // takes priority, so an unusable override leaves effectiveSl empty instead of falling back to
  // the derived value.
  f.derivedUsable = f.derivedSl >= 0.01 && f.derivedSl < form.stake;
  f.slEachUsable = f.slEach && *f.slEach >= 0.01 && *f.slEach < form.stake;
  if (f.slEach) {
    if (f.slEachUsable) f.effectiveSl = f.slEach;
  } else if (f.derivedUsable) {
    f.effectiveSl = f.derivedSl;
  }
  // The minimum is one cent per trade, so 5 trades give 0.05.
  f.minEffectiveLimit = roundCents(0.01 * nOrOne);
  f.fullStakeRisk = context.advancedMode && f.n > 1 && !f.effectiveSl;
  f.maxLoss = f.effectiveSl.value_or(form.stake);
  // For example, a max loss of 5.80 × 5 = 29.00 with a 17.50 limit gives 17.50 at risk. With no
  // limit the full 29.00 is at risk.
  f.totalAtRisk = f.limitValue > 0 ? std::min(f.maxLoss * f.n, f.limitValue) : f.maxLoss * f.n;
  f.room = roomInPoints(f.maxLoss, f.perTrade);
  f.sizingValid = !form.refusal && !form.loading && form.stake > 0 && form.multiplier.has_value();
  // A positive limit is always required, and a positive target is required unless noTarget is set.
  f.limitsSet = f.limitValue > 0 && (form.noTarget || f.targetValue > 0);
  // This error appears only when the override is at or above the stake. An override below one cent
  // is simply not used.
  if (context.advancedMode && f.slEach && !f.slEachUsable && *f.slEach >= form.stake) {
    f.slOverrideError = "Stop loss override must be less than the stake (" + formatMoney(form.stake) +
                        ") - it can never fire before the contract's own cap does.";
  }
  return f;
}

// A missing price, balance or minimum stake is passed on as 0. The maximum stake stays optional.
SizingResult sizeForm(const FormState& form, const FormContext& context, double lots, int n) {
  SizingRequest request;
  request.lots = lots;
  request.price = form.price.value_or(0);
  request.allowedMultipliers = form.multipliers;
  request.tradeCount = n;
  request.usableBalance = context.balance.value_or(0);
  request.minStake = form.bounds.min.value_or(0);
  request.maxStake = form.bounds.max;
  return sizeStakeForLots(request);
}

// With a manual override nothing is touched. Otherwise the refusal and loading flags are cleared
// before each run so that old ones do not linger. A lots or count of 0 leaves the stake as it was
// with no refusal, and a refusal keeps the previous stake and multiplier.
void runAutoSizing(FormState& form, const FormContext& context) {
  if (form.manualOverride) return;
  const double lots = readDecimal(form.lots);
  const int n = readCount(form.count);
  form.refusal.reset();
  form.loading = false;
  if (!(lots > 0) || n <= 0) return;
  if (!form.price || form.multipliers.empty()) {
    form.loading = true;
    return;
  }
  SizingResult sized = sizeForm(form, context, lots, n);
  if (!sized.ok) {
    form.refusal = std::move(sized);
    return;
  }
  form.stake = sized.stake;
  form.multiplier = sized.multiplier;
  form.stakeText = toFixed(sized.stake, 2);
}

// Fills in only the fields the user has not typed, using the freshly sized stake. If sizing fails,
// nothing changes.
void suggestAmounts(FormState& form, const FormContext& context) {
  const double lots = readDecimal(form.lots);
  const int n = readCount(form.count);
  if ((form.targetTyped && form.limitTyped) || !(lots > 0) || n <= 0) return;
  if (!form.price || form.multipliers.empty()) return;
  const SizingResult sized = sizeForm(form, context, lots, n);
  if (!sized.ok) return;
  const double total = sized.stake * n;
  if (!form.targetTyped) form.target = toFixed(suggestedSessionTarget(total), 2);
  if (!form.limitTyped) form.limit = toFixed(suggestedLossLimit(total), 2);
}

// For example, a stake of 5.80 with 5 trades stakes 29.00, so a limit of 40 becomes "29.00" and
// the notice is set. Any other case clears the notice, including a total of 0.
void capLimit(FormState& form) {
  const double total = form.stake * readCount(form.count);
  if (total > 0 && readDecimal(form.limit) > total) {
    form.limit = toFixed(total, 2);
    form.capNotice = true;
  } else {
    form.capNotice = false;
  }
}

// The typed text is kept even when it cannot be read. Only a positive value, with a multiplier and
// price known, turns on the manual override and works lots back: 5.80 × 100 / 5800 = 0.10.
void typeStake(FormState& form, const std::string& text) {
  form.stakeText = text;
  const double value = readDecimal(text);
  if (!(value > 0) || !form.multiplier || !form.price) return;
  form.manualOverride = true;
  form.stake = value;
  form.lots = toFixed(value * *form.multiplier / *form.price, 2);
}

// The multiplier must exactly match one on offer; otherwise false is returned and nothing changes.
// Lots are then recomputed from the current stake.
bool chooseMultiplier(FormState& form, double multiplier) {
  if (std::find(form.multipliers.begin(), form.multipliers.end(), multiplier) == form.multipliers.end()) return false;
  form.manualOverride = true;
  form.multiplier = multiplier;
  if (form.price) form.lots = toFixed(form.stake * multiplier / *form.price, 2);
  return true;
}

// pointsUnit holds the unit before the switch. Points are multiplied into money, and money is
// divided into points with one decimal: 20 points at 0.10 gives "2.00", and back again gives
// "20.0". When perTrade is 0 the field is cleared, and empty or non-positive text is left as it
// is.
void switchUnit(FormState& form, const FormContext& context) {
  const double perTrade = computeFigures(form, context).perTrade;
  for (std::string* text : {&form.tpEach, &form.slEach}) {
    const double value = readDecimal(*text);
    if (text->empty() || !(value > 0)) continue;
    if (form.pointsUnit) {
      *text = toFixed(value * perTrade, 2);
    } else {
      *text = perTrade > 0 ? toFixed(value / perTrade, 1) : "";
    }
  }
  form.pointsUnit = !form.pointsUnit;
}

std::vector<std::string> formWarnings(const FormState& form, const FormContext& context, const FormFigures& f) {
  std::vector<std::string> out;
  // Totals within one cent of the session amount count as a match.
  if (context.advancedMode && f.tpEach && f.targetValue > 0 && std::fabs(*f.tpEach * f.n - f.targetValue) > 0.01) {
    out.push_back("Your per-trade take profits total " + formatMoney(*f.tpEach * f.n) + " but the session stops at " +
                  formatMoney(f.targetValue) + " - trades will close before reaching individual take profits.");
  }
  if (context.advancedMode && f.slEach && std::fabs(*f.slEach * f.n - f.limitValue) > 0.01) {
    out.push_back("Your per-trade stop losses total " + formatMoney(*f.slEach * f.n) +
                  " but the session loss limit is " + formatMoney(f.limitValue) +
                  " - whichever is hit first closes everything.");
  }
  if (form.capNotice) {
    out.push_back("A session can't lose more than what's staked - loss limit capped at " +
                  formatMoney(form.stake * f.n) + ".");
  }
  // The derived stop loss here is below the stake but not usable, so it is under one cent. That is
  // the case where the limit spread over the trades is too small.
  if (f.limitValue > 0 && f.n > 0 && !f.derivedUsable && !f.slEach && f.derivedSl < form.stake) {
    out.push_back("Loss limit too tight for " + toFixed(f.lots, 2) + " lots x " + std::to_string(f.n) +
                  " trades - minimum effective limit is " + formatMoney(f.minEffectiveLimit) +
                  ". Raise the limit or reduce size.");
  }
  if (f.slOverrideError) out.push_back(*f.slOverrideError);
  return out;
}

// Each preset is sized with the current count. While the price, multipliers or count are missing,
// every button is disabled with the loading note. A button is highlighted only when the typed lots
// equal the preset exactly.
std::vector<QuickLot> quickLots(const FormState& form, const FormContext& context, const FormFigures& f) {
  std::vector<QuickLot> out;
  const bool loading = !form.price || form.multipliers.empty() || f.n <= 0;
  for (double lots : kQuickLots) {
    QuickLot button{lots, toFixed(lots, 2), f.lots == lots, false, ""};
    if (loading) {
      button.disabled = true;
      button.title = kLoadingNote;
    } else if (SizingResult sized = sizeForm(form, context, lots, f.n); !sized.ok) {
      button.disabled = true;
      button.title = sized.message;
    }
    out.push_back(std::move(button));
  }
  return out;
}

// context is not read. The room row warns when the room is smaller than the recent average gap.
nlohmann::json infoRows(const FormState& form, const FormContext& context, const FormFigures& f,
                        std::optional<SpikeGapEstimate> gap) {
  using nlohmann::json;
  json rows = json::array();
  auto row = [](const std::string& label, const std::string& value) {
    return json{{"label", label}, {"value", value}};
  };
  rows.push_back(row("Profit per point", formatMoney(f.total) + " total · " + formatMoney(f.perTrade) + "/trade"));
  if (f.entryCost) {
    json cost = row("Entry cost (Deriv fee, estimate)", "~" + formatMoney(*f.entryCost) + "/trade");
    cost["title"] = kEntryCostTitle;
    rows.push_back(std::move(cost));
  }
  json maxLoss = row("Max loss per trade", formatMoney(f.maxLoss));
  maxLoss["faint"] = f.effectiveSl
                         ? "(stops at " + formatMoney(*f.effectiveSl) + " of " + formatMoney(form.stake) + " stake)"
                         : std::string("(full stake (no valid stop loss set))");
  rows.push_back(std::move(maxLoss));
  rows.push_back(row("Total at risk", formatMoney(f.totalAtRisk)));
  std::string room = "~" + toFixed(f.room, 0) + " pts";
  bool warn = false;
  if (gap && gap->avgGapPoints > 0) {
    room += " · recent avg gap ~" + toFixed(gap->avgGapPoints, 0) + " pts";
    if (gap->isEstimate) room += " (estimate)";
    warn = f.room < gap->avgGapPoints;
  }
  json roomRow = row("Room before a trade closes", room);
  roomRow["title"] = f.effectiveSl ? "based on your stop loss" : "based on stake";
  roomRow["warning"] = warn;
  rows.push_back(std::move(roomRow));
  (void)context;
  return rows;
}

// With noTarget the profit reads +0 and a note is added.
std::string summaryLine(const FormState& form, const FormFigures& f) {
  std::string line = "Placing " + std::to_string(f.n) + " trades risking " + formatMoney(f.totalAtRisk) +
                     " total. Session ends automatically at +" + formatMoney(form.noTarget ? 0 : f.targetValue) +
                     " profit";
  if (form.noTarget) line += " (no target set)";
  return line + " or -" + formatMoney(f.limitValue) + " loss.";
}

std::string hintLine(const FormContext& context) {
  return std::string(kHintText) +
         (context.isVirtual ? " You are on a demo account." : " You are on a REAL account — real money.");
}

// At least one trade is always reported. The lowest multiplier is the first one offered, or the
// chosen multiplier when none are offered, or 0.
BreakdownInput breakdownInput(const FormState& form, const FormContext& context, const FormFigures& f) {
  BreakdownInput in;
  in.symbolLabel = context.symbolLabel;
  in.lots = f.lots;
  in.price = form.price;
  in.stake = form.stake;
  in.multiplier = form.multiplier;
  in.lowestMultiplier = form.multipliers.empty() ? form.multiplier.value_or(0) : form.multipliers.front();
  in.trades = f.n == 0 ? 1 : f.n;
  in.perTradeDollarsPerPoint = f.perTrade;
  in.lossLimit = f.limitValue > 0 ? f.limitValue : 0;
  return in;
}

// Each condition here has a matching message in placingRefusal.
bool placingAllowed(const FormContext& c, const FormFigures& f, const FormState& form) {
  return f.sizingValid && f.lots > 0 && f.limitsSet && f.n > 0 && !c.placing && !c.validating && !c.symbolBusy &&
         !c.notOffered && !c.block.blocked && !f.slOverrideError && !(f.fullStakeRisk && !form.riskAck) &&
         c.connection != ConnectionState::kOffline;
}

// The order of the checks decides which message is shown when several apply. The busy case is the
// only refusal built with its second field set to true.
std::optional<PlacingRefusal> placingRefusal(const FormState& form, const FormContext& c, const FormFigures& f) {
  if (c.connection == ConnectionState::kOffline) return PlacingRefusal{"Unavailable offline"};
  if (c.block.blocked) return PlacingRefusal{blockText(c.block, false)};
  if (c.notOffered) return PlacingRefusal{"Trading is not offered for " + c.symbolLabel + " on your account"};
  if (c.placing || c.validating || c.symbolBusy) {
    return PlacingRefusal{"A session is already running on " + c.symbolLabel, true};
  }
  if (!(f.lots > 0)) return PlacingRefusal{kEnterLotsText};
  if (f.n <= 0) return PlacingRefusal{"Number of trades must be greater than 0"};
  if (!f.sizingValid) {
    if (form.loading) return PlacingRefusal{kLoadingNote};
    return PlacingRefusal{form.refusal ? form.refusal->message : kEnterLotsText};
  }
  if (!f.limitsSet) return PlacingRefusal{"Enter a session profit target and loss limit"};
  if (f.slOverrideError) return PlacingRefusal{*f.slOverrideError};
  if (f.fullStakeRisk && !form.riskAck) {
    return PlacingRefusal{"Acknowledge the full-stake risk checkbox before placing"};
  }
  return std::nullopt;
}

// Retries pass a stake and multiplier through the optional arguments. The stop loss is checked
// again against that stake, because a smaller retried stake can make an earlier stop loss
// unusable.
BatchOrder buildOrder(const FormState& form, const FormContext& c, const FormFigures& f, const std::string& side,
                      std::optional<double> stake, std::optional<double> multiplier) {
  BatchOrder order;
  order.side = side;
  order.symbolCode = c.symbolCode;
  order.symbolLabel = c.symbolLabel;
  order.currency = c.currency.empty() ? "USD" : c.currency;
  order.stake = stake.value_or(form.stake);
  order.multiplier = multiplier.value_or(form.multiplier.value_or(0));
  order.count = f.n;
  const double s = order.stake;
  if (f.slEach) {
    if (*f.slEach >= 0.01 && *f.slEach < s) order.sl = f.slEach;
  } else if (f.derivedSl >= 0.01 && f.derivedSl < s) {
    order.sl = f.derivedSl;
  }
  // In advanced mode, with several trades, no usable stop loss and the risk acknowledged, the stop
  // loss is set to the full stake.
  if (!order.sl && c.advancedMode && f.n > 1 && form.riskAck) order.sl = s;
  order.tp = f.tpEach;
  order.target = form.noTarget ? 0 : f.targetValue;
  order.limit = f.limitValue;
  order.totalProfitPerPoint = form.price ? dollarsPerPoint(s, order.multiplier, *form.price) * f.n : 0;
  const double perTradeLoss = order.sl.value_or(s) * f.n;
  order.totalAtRisk = order.limit > 0 ? std::min(perTradeLoss, order.limit) : perTradeLoss;
  // The wallet is named only for demo users.
  if (c.demoUser) order.wallet = c.isVirtual ? "demo" : "real";
  return order;
}

// Only live trades on the symbol count. Ids built from the label and the shortest form of the
// number drop repeats, so five trades entered at 1000 give a single "lvl-Entry:1000" line.
nlohmann::json levelLines(const std::vector<Trade>& trades, const std::string& symbolCode) {
  nlohmann::json lines = nlohmann::json::array();
  std::set<std::string> seen;
  auto add = [&](const char* label, const char* color, std::optional<double> price) {
    if (!price) return;
    std::string id = std::string("lvl-") + label + ":" + shortestNumber(*price);
    if (!seen.insert(id).second) return;
    lines.push_back({{"id", id}, {"price", *price}, {"color", color}, {"label", label}});
  };
  for (const Trade& trade : trades) {
    if (!trade.live || trade.symbolCode != symbolCode) continue;
    add("Entry", "#7c93c9", trade.entryPrice);
    add("Take Profit", "#2ecc71", trade.tpPrice);
    add("Stop Loss", "#e74c3c", trade.slPrice);
  }
  return lines;
}

nlohmann::json formSnapshot(const FormState& form, const FormContext& c, std::optional<SpikeGapEstimate> gap,
                            bool breakdownOpen, bool confirming) {
  using nlohmann::json;
  // The figures are computed once and shared by every part of the snapshot below.
  const FormFigures f = computeFigures(form, c);
  json quick = json::array();
  for (const QuickLot& q : quickLots(form, c, f)) {
    quick.push_back({{"lots", q.lots},
                     {"label", q.label},
                     {"highlighted", q.highlighted},
                     {"disabled", q.disabled},
                     {"title", q.title}});
  }
  json multipliers = json::array();
  for (double m : form.multipliers) multipliers.push_back(m);
  json hints = json::object();
  // The other unit under a non-empty override.
  for (const auto& [name, text, value, needsPositive] :
       {std::tuple{"tpEach", &form.tpEach, f.tpEach, false}, std::tuple{"slEach", &form.slEach, f.slEach, true}}) {
    if (text->empty() || !(f.perTrade > 0)) continue;
    const double typed = readDecimal(*text);
    if (needsPositive && !(typed > 0)) continue;
    hints[name] =
        form.pointsUnit ? "≈" + formatMoney(value.value_or(0)) : "≈" + toFixed(typed / f.perTrade, 1) + " pts";
  }
  const bool showRefusal = form.refusal.has_value();
  return {{"lots", form.lots},
          {"count", form.count},
          {"stakeText", form.stakeText},
          {"target", form.target},
          {"limit", form.limit},
          {"tpEach", form.tpEach},
          {"slEach", form.slEach},
          {"noTarget", form.noTarget},
          {"riskAck", form.riskAck},
          {"unit", form.pointsUnit ? "Points" : "Currency"},
          {"manualOverride", form.manualOverride},
          {"currency", c.currency.empty() ? "USD" : c.currency},
          {"advanced", c.advancedMode},
          {"multipliers", multipliers},
          {"multiplier", form.multiplier ? json(*form.multiplier) : json()},
          {"stake", form.stake},
          {"slPlaceholder", "Auto: " + formatMoney(f.derivedSl)},
          {"overrideHints", hints},
          {"fullStakeRisk", f.fullStakeRisk},
          {"riskText", "No valid per-trade stop loss is set for " + std::to_string(f.n) +
                           " trades - I understand each trade can lose its full stake if I disconnect."},
          {"warnings", formWarnings(form, c, f)},
          {"refusal", showRefusal ? json(form.refusal->message) : json()},
          {"quickLots", quick},
          {"rows", infoRows(form, c, f, gap)},
          {"breakdownOpen", breakdownOpen},
          {"breakdown", sizingBreakdown(breakdownInput(form, c, f))},
          {"notOfferedText", c.notOffered ? json("Trading is not offered for " + c.symbolLabel +
                                                 " on your account — pricing works, but Deriv rejects the buy.")
                                          : json()},
          {"blockText", c.block.blocked ? json(blockText(c.block, true)) : json()},
          {"summary", summaryLine(form, f)},
          {"n", f.n},
          {"canPlace", placingAllowed(c, f, form)},
          {"offline", c.connection == ConnectionState::kOffline},
          {"validating", c.validating},
          {"confirming", confirming},
          {"hint", hintLine(c)}};
}

}  // namespace quillon
