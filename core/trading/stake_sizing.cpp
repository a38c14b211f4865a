/*
 * Turns a lot size into a stake and a multiplier, and derives the numbers shown around it.
 * sizeStakeForLots validates the request and sorts the allowed multipliers. It calls
 * findFittingMultiplier with the capped budget, and calls it again with the whole balance when the
 * minimum stake blocks the first pass. The result becomes a success or one of three refusals, and
 * toJson writes only the fields that belong to that kind. The smaller helpers (profit per point,
 * room, rounded suggestions, stop loss) feed sizingBreakdown, and parseStakeBound reads stake
 * bounds out of broker refusal text.
 */
#include "core/trading/stake_sizing.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {

// For example, 5.80 × 100 ÷ 5800 gives 0.10 dollars per point.
double dollarsPerPoint(double stake, double multiplier, double price) {
  return price == 0 ? 0 : stake * multiplier / price;
}

// With 5.80 to lose at 0.10 per point, this gives 58 points.
double roomInPoints(double maxLossPerTrade, double perPoint) { return perPoint == 0 ? 0 : maxLossPerTrade / perPoint; }

FitResult findFittingMultiplier(const std::vector<double>& ascendingMultipliers, double price, double lots,
                                double trades, double budget, double minStake, std::optional<double> maxStake) {
  // For positive lots, price and multipliers, the stake does not grow as the multiplier grows. So
  // the first multiplier that passes is the lowest one, and it carries the largest stake that
  // fits.
  for (double m : ascendingMultipliers) {
    // For 1.00 lot at 5800 and ×300, this is 5800 ÷ 300 ≈ 19.333, floored to 19.33.
    const double stake = floorCents(m == 0 ? 0 : lots * price / m);
    if (maxStake && stake > *maxStake) continue;
    // Exposure is the stake times the trade count, e.g. 14.50 × 5 = 72.50.
    const double exposure = roundCents(stake * trades);
    // Written as a negation, so an exposure equal to the budget fits (29.00 against 29.00).
    if (!(exposure > budget)) {
      // The search stops here instead of trying higher multipliers, because their stakes are no
      // larger and would also fall below the minimum.
      if (stake < minStake) return FitResult{false, 0, 0, 0, true};
      return FitResult{true, stake, m, exposure, false};
    }
  }
  // The default FitResult has neither a fit nor a min-stake block, and the caller reports it as
  // insufficient balance.
  return FitResult{};
}

SizingResult sizeStakeForLots(const SizingRequest& r) {
  SizingResult out;
  auto refuse = [&out](const char* message) {
    out.error = "invalid_input";
    out.message = message;
    return out;
  };
  // The negated comparisons also refuse NaN. The checks run in this order so that the first
  // invalid field decides the message.
  if (!(r.lots > 0)) return refuse("Lots must be greater than 0");
  if (!(r.price > 0)) return refuse("No live price yet");
  if (!(r.tradeCount > 0)) return refuse("Number of trades must be greater than 0");
  if (r.allowedMultipliers.empty()) return refuse("No multipliers available for this symbol");

  // Sorting a copy lets callers pass the list in any order, and it makes front and back the lowest
  // and highest multipliers.
  std::vector<double> multipliers = r.allowedMultipliers;
  std::sort(multipliers.begin(), multipliers.end());
  // With the default 0.9 cap, a balance of 100 gives a budget of 90. Then 1.00 lot at 5800 over 5
  // trades exposes 290, 145 and 96.65 at ×100, ×200 and ×300, and first fits at ×400 with 72.50.
  FitResult fit = findFittingMultiplier(multipliers, r.price, r.lots, r.tradeCount, r.usableBalance * r.balanceUsageCap,
                                        r.minStake, r.maxStake);
  // Example: 0.03 lots, a balance of 9 and a 1.00 minimum. At a budget of 8.10, ×100 exposes 8.70
  // and ×200 gives a stake of 0.87, which is blocked. With the full 9, ×100 fits at 1.74.
  if (!fit.fitFound && fit.blockedByMinStake) {
    // A lower multiplier with a larger stake, above the minimum, may fit the whole balance.
    fit = findFittingMultiplier(multipliers, r.price, r.lots, r.tradeCount, r.usableBalance, r.minStake, r.maxStake);
  }
  if (fit.fitFound) {
    out.ok = true;
    out.stake = fit.stake;
    out.multiplier = fit.multiplier;
    out.lowestMultiplier = multipliers.front();
    out.steppedUp = fit.multiplier != multipliers.front();
    out.dollarsPerPoint = dollarsPerPoint(fit.stake, fit.multiplier, r.price);
    // The survival room treats the whole stake as the loss at which the trade ends.
    out.survivalPoints = roomInPoints(fit.stake, out.dollarsPerPoint);
    out.totalExposure = fit.totalExposure;
    return out;
  }
  // Reached when the only multiplier within budget gives a stake below the minimum.
  if (fit.blockedByMinStake) {
    out.error = "below_min_stake";
    out.minStake = r.minStake;
    // These are the lots whose stake at the lowest multiplier reaches the minimum, rounded up:
    // 1.00 × 100 ÷ 5800 ≈ 0.0172 becomes 0.02.
    out.minLots = ceilCents(r.minStake * multipliers.front() / r.price);
    out.message = "This lot size needs a stake of at least $" + toFixed(out.minStake, 2) +
                  " per trade on this symbol. Increase lots to at least " + toFixed(out.minLots, 2) +
                  " or reduce the number of trades.";
    return out;
  }
  // The highest multiplier gives the smallest stake. It is taken here even when maxStake excluded
  // that stake from the search.
  const double smallestStake = floorCents(r.lots * r.price / multipliers.back());
  out.error = "insufficient_balance";
  // For 1.00 lot: 11.60 × 5 ÷ 0.9 ≈ 64.444, which rounds up to 64.45.
  out.minBalanceNeeded = ceilCents(smallestStake * r.tradeCount / r.balanceUsageCap);
  out.lots = r.lots;
  out.tradeCount = r.tradeCount;
  out.message = "Balance too low for " + shortestNumber(r.lots) + " lots x " + shortestNumber(r.tradeCount) +
                " trades - need at least $" + toFixed(out.minBalanceNeeded, 2);
  return out;
}

// A success carries only the sizing fields. A refusal carries ok, error and message, plus the
// extra fields of below_min_stake or insufficient_balance; invalid_input gets nothing more.
nlohmann::json SizingResult::toJson() const {
  if (ok) {
    return {{"ok", true},
            {"stake", stake},
            {"multiplier", multiplier},
            {"lowestMultiplier", lowestMultiplier},
            {"steppedUp", steppedUp},
            {"dollarsPerPoint", dollarsPerPoint},
            {"survivalPoints", survivalPoints},
            {"totalExposure", totalExposure}};
  }
  nlohmann::json out = {{"ok", false}, {"error", error}, {"message", message}};
  if (error == "below_min_stake") {
    out["minStake"] = minStake;
    out["minLots"] = minLots;
  } else if (error == "insufficient_balance") {
    out["minBalanceNeeded"] = minBalanceNeeded;
    out["lots"] = lots;
    out["tradeCount"] = tradeCount;
  }
  return out;
}

double niceRound(double amount) {
  if (!(amount > 0)) return 0;
  // The step is chosen from the amount itself, not from the quotient: 19.99 uses step 0.5 and
  // becomes 40 × 0.5 = 20.
  const double step = amount < 20 ? 0.5 : amount < 100 ? 1 : 5;
  return roundCents(roundHalfUp(amount / step) * step);
}

// 40 % of 29.00 is 11.60, which rounds to 11.50.
double suggestedSessionTarget(double totalStake) { return niceRound(0.4 * totalStake); }

// The min matters for tiny totals: 0.6 × 0.45 = 0.27 rounds up to 0.50, so 0.45 is returned
// instead.
double suggestedLossLimit(double totalStake) { return std::min(niceRound(0.6 * totalStake), totalStake); }

double derivedStopLoss(double lossLimit, double trades) {
  // Zero, negative or NaN counts divide by 1.
  const double count = trades > 0 ? trades : 1;
  return roundCents(lossLimit / count);
}

std::optional<double> usablePerTradeStopLoss(double lossLimit, double trades, double stake) {
  const double stopLoss = derivedStopLoss(lossLimit, trades);
  // Examples: 0.02 ÷ 5 rounds to 0.00, and 29 ÷ 5 equals a 5.80 stake, so both give nothing.
  if (stopLoss >= 0.01 && stopLoss < stake) return stopLoss;
  return std::nullopt;
}

namespace {

// The number after `phrase` (any case), optional white space and an optional "$".
std::optional<double> amountAfter(const std::string& lower, const std::string& original, const std::string& phrase) {
  // Positions found in the lowered copy are used on the original text. This works because lowering
  // byte by byte keeps the length unchanged.
  size_t at = lower.find(phrase);
  while (at != std::string::npos) {
    size_t i = at + phrase.size();
    while (i < original.size() && std::isspace(static_cast<unsigned char>(original[i]))) ++i;
    if (i < original.size() && original[i] == '$') ++i;
    size_t start = i;
    while (i < original.size() && (std::isdigit(static_cast<unsigned char>(original[i])) || original[i] == '.')) ++i;
    if (i > start) {
      // Digits and points as written; a trailing sentence point is not part of the number.
      std::string digits = original.substr(start, i - start);
      while (!digits.empty() && digits.back() == '.') digits.pop_back();
      // If parseDecimal rejects the text, the loop goes on to the next occurrence of the phrase.
      if (auto value = parseDecimal(digits)) return value;
    }
    // An occurrence with no usable number after it resumes the search one character later, so a
    // later occurrence can still match.
    at = lower.find(phrase, at + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<StakeBound> parseStakeBound(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  std::string lower = *message;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // "higher than" is tried first, so a message that names both bounds yields only the minimum.
  if (auto min = amountAfter(lower, *message, "higher than")) return StakeBound{min, std::nullopt};
  if (auto max = amountAfter(lower, *message, "lower than")) return StakeBound{std::nullopt, max};
  return std::nullopt;
}

nlohmann::json sizingBreakdown(const BreakdownInput& in) {
  using nlohmann::json;
  auto text = [](const std::string& t) { return json{{"text", t}}; };
  auto number = [](double x) { return json{{"number", x}, {"decimals", 2}}; };
  // Without a price or a multiplier, the breakdown is a single loading line.
  if (!in.price || !in.multiplier) return json{{"lines", json::array({json::array({text("Loading market data…")})})}};
  const double price = *in.price;
  const double multiplier = *in.multiplier;
  // The first line keeps price and notional as number segments, while later lines embed money that
  // is already formatted.
  const double notional = in.lots * price;
  const double total = in.perTradeDollarsPerPoint * in.trades;
  json lines = json::array();
  lines.push_back(json::array(
      {text(toFixed(in.lots, 2) + " lots × "), number(price), text(" = "), number(notional), text(" notional")}));
  std::string chosen = "Multiplier chosen = lowest allowed on " + in.symbolLabel + " that fits your balance → ×" +
                       shortestNumber(multiplier);
  // Uses the same comparison as steppedUp in sizeStakeForLots.
  if (multiplier != in.lowestMultiplier) {
    chosen += " (stepped up from ×" + shortestNumber(in.lowestMultiplier) + " to fit your balance)";
  }
  lines.push_back(json::array({text(chosen)}));
  lines.push_back(json::array({text("Stake = notional / multiplier = " + formatMoney(notional) + " / " +
                                    shortestNumber(multiplier) + " = " + formatMoney(in.stake) + " per trade")}));
  lines.push_back(
      json::array({text("Profit per point = stake × multiplier / price = " + formatMoney(in.perTradeDollarsPerPoint) +
                        " per point per trade (" + formatMoney(total) + " across " + std::to_string(in.trades) +
                        (in.trades == 1 ? " trade)" : " trades)"))}));
  // Room starts from the whole stake, and a usable stop loss replaces it. An unusable one is still
  // shown but leaves the stake in place. E.g. a loss limit of 10 over 5 trades gives 2.00, below a
  // 14.50 stake, so room is 2.00 ÷ 1.00 = ~2 points.
  double maxLoss = in.stake;
  if (in.lossLimit > 0) {
    const double derived = derivedStopLoss(in.lossLimit, in.trades);
    lines.push_back(json::array(
        {text("Per-trade stop loss = loss limit / trades = " + formatMoney(in.lossLimit) + " / " +
              std::to_string(in.trades) + " = " + formatMoney(derived) +
              " - each trade closes at this loss, before its " + formatMoney(in.stake) + " stake is consumed")}));
    if (auto usable = usablePerTradeStopLoss(in.lossLimit, in.trades, in.stake)) maxLoss = *usable;
  }
  const double room = roomInPoints(maxLoss, in.perTradeDollarsPerPoint);
  lines.push_back(json::array(
      {text("Room = effective closing threshold / profit per point = " + formatMoney(maxLoss) + " / " +
            formatMoney(in.perTradeDollarsPerPoint) + " = ~" + toFixed(room, 0) + " points of adverse movement")}));
  return json{{"lines", lines},
              {"note",
               "Your lot size determines the stake automatically so that 1.00 lot always equals $1.00 per "
               "point, matching MT5."},
              {"helpLink", " How sizing works"}};
}

}  // namespace quillon
