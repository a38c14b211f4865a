// Stake sizing: turns a lot size (1.00 lot = $1.00 of profit or loss per point)
// into a per-trade stake and a multiplier from the broker's allowed list, the
// lowest one whose stakes for the planned trades fit in the usable balance; and
// the small computations the order form builds on (profit per point, room in
// points, suggested session target and loss limit, per-trade stop loss, stake
// bounds learned from broker refusals, the sizing breakdown's lines).
//
// Pure functions on doubles; the arithmetic reproduces the double computation in
// the written order (roundings on the binary value, not decimal arithmetic).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct SizingRequest {
  double lots = 0;
  double price = 0;
  std::vector<double> allowedMultipliers;
  double tradeCount = 0;
  double usableBalance = 0;
  double balanceUsageCap = 0.9;
  double minStake = 0;
  std::optional<double> maxStake;  // none: unbounded
};

struct SizingResult {
  bool ok = false;
  // success
  double stake = 0;
  double multiplier = 0;
  double lowestMultiplier = 0;
  bool steppedUp = false;
  double dollarsPerPoint = 0;
  double survivalPoints = 0;
  double totalExposure = 0;
  // refusal
  std::string error;  // "invalid_input", "below_min_stake", "insufficient_balance"
  std::string message;
  double minStake = 0, minLots = 0;                       // below_min_stake
  double minBalanceNeeded = 0, lots = 0, tradeCount = 0;  // insufficient_balance

  nlohmann::json toJson() const;
};

struct FitResult {
  bool fitFound = false;
  double stake = 0;
  double multiplier = 0;
  double totalExposure = 0;
  bool blockedByMinStake = false;
};

/** Searches the ascending multipliers for the first whose exposure fits the budget. */
FitResult findFittingMultiplier(const std::vector<double>& ascendingMultipliers, double price, double lots,
                                double trades, double budget, double minStake, std::optional<double> maxStake);

SizingResult sizeStakeForLots(const SizingRequest& request);

/** stake × multiplier ÷ price; 0 when the price is 0. */
double dollarsPerPoint(double stake, double multiplier, double price);
/** The amount at which a trade closes ÷ profit per point; 0 when the profit per point is 0. */
double roomInPoints(double maxLossPerTrade, double dollarsPerPoint);

/** 0 for x ≤ 0; else x ÷ step rounded half up × step, rounded to cents (step 0.5 below 20, 1 below 100, else 5). */
double niceRound(double amount);
double suggestedSessionTarget(double totalStake);
double suggestedLossLimit(double totalStake);

/** The loss limit ÷ trades (a missing or zero count is 1), rounded to cents. */
double derivedStopLoss(double lossLimit, double trades);
/** The derived stop loss when usable (at least 0.01 and below the stake), else nothing. */
std::optional<double> usablePerTradeStopLoss(double lossLimit, double trades, double stake);

struct StakeBound {
  std::optional<double> min;
  std::optional<double> max;
};
/** A minimum from "higher than [$]N", else a maximum from "lower than [$]N", else nothing. */
std::optional<StakeBound> parseStakeBound(const std::optional<std::string>& message);

struct BreakdownInput {
  std::string symbolLabel;
  double lots = 0;
  std::optional<double> price;
  double stake = 0;
  std::optional<double> multiplier;
  double lowestMultiplier = 0;
  int trades = 1;
  double perTradeDollarsPerPoint = 0;
  double lossLimit = 0;  // as typed; 0 when none
};

/**
 * The sizing breakdown as lines of segments: {"text": …} as it stands, or
 * {"number": x, "decimals": 2} for the page to write in the user's number format.
 */
nlohmann::json sizingBreakdown(const BreakdownInput& input);

}  // namespace quillon
