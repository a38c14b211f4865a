// The order form of the Trade screen as pure functions: the form's state (its texts
// exactly as typed, its flags and the last sizing), the account it is shown for, and
// everything derived from them — the figures, the warnings, the quick lot buttons,
// the information rows, the summary and hint, whether placing is allowed and the
// placing refusals in their order, the order for a side, and the chart's level
// lines. The mutating steps (automatic sizing, suggestions, the loss-limit cap,
// overrides, the unit switch) take the state by reference and touch nothing else.
//
// Money is written "$0.00" (core `toFixed`); prices and notionals stay numbers for the
// page to write in the user's locale. No clock, no store, no I/O; usable anywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/connection_health.h"
#include "core/trading/manual_sessions.h"
#include "core/trading/placing_block.h"
#include "core/trading/spike_gap_estimator.h"
#include "core/trading/stake_sizing.h"

namespace quillon {

inline constexpr const char* kLoadingNote = "Loading market data…";
inline constexpr const char* kEnterLotsText = "Enter a valid lots amount";
inline constexpr double kQuickLots[] = {0.10, 0.25, 0.50, 1.00};

struct FormState {
  std::string lots = "0.10";
  std::string count = "5";
  std::string stakeText;
  std::string target;
  std::string limit;
  std::string tpEach;
  std::string slEach;
  double stake = 0;
  std::optional<double> multiplier;
  std::vector<double> multipliers;  // ascending
  std::optional<double> price;
  bool manualOverride = false;
  bool targetTyped = false;
  bool limitTyped = false;
  bool noTarget = false;
  bool capNotice = false;
  bool riskAck = false;
  bool pointsUnit = false;
  /** The sizing refusal; `loading` is the loading note instead of a refusal. */
  std::optional<SizingResult> refusal;
  bool loading = false;
  StakeBound bounds;  // learned for the selected symbol
};

/** What the form is shown for: the account, the user and the selected symbol's situation. */
struct FormContext {
  std::optional<double> balance;  // the active account's
  std::string currency = "USD";
  bool isVirtual = false;
  bool demoUser = false;  // the service user's role is "demo": simulated engine
  bool advancedMode = false;
  ConnectionState connection = ConnectionState::kOnline;
  PlacingBlockState block;
  std::string symbolCode;
  std::string symbolLabel;
  bool notOffered = false;
  bool symbolBusy = false;  // a live trade or a session (running or closing) on the symbol
  bool placing = false;     // a batch is being placed
  bool validating = false;  // a price check is under way
};

/** The figures derived from the state. */
struct FormFigures {
  int n = 0;
  double lots = 0;
  double perTrade = 0;  // profit per point per trade
  double total = 0;
  std::optional<double> entryCost;  // "demo" users
  std::optional<double> tpEach;
  std::optional<double> slEach;
  double targetValue = 0;
  double limitValue = 0;
  double derivedSl = 0;
  bool derivedUsable = false;
  bool slEachUsable = false;
  std::optional<double> effectiveSl;
  double minEffectiveLimit = 0;
  bool fullStakeRisk = false;
  double maxLoss = 0;
  double totalAtRisk = 0;
  double room = 0;
  bool sizingValid = false;
  bool limitsSet = false;
  /** The fifth warning's text when it applies: a stop loss override that can never fire. */
  std::optional<std::string> slOverrideError;
};

/** A decimal read the leading-prefix way ("1.5x" → 1.5); empty, unreadable or not finite → 0. */
double readDecimal(const std::string& text);
/** The leading digits of a whole number ("5 trades" → 5); unreadable → 0. */
int readCount(const std::string& text);

FormFigures computeFigures(const FormState& form, const FormContext& context);

/** Sizes the lots and count with the form's price, multipliers, bounds and the balance. */
SizingResult sizeForm(const FormState& form, const FormContext& context, double lots, int n);

// The form's steps, each run by the desk when its inputs change.
/** Automatic sizing (nothing while the manual override is on). */
void runAutoSizing(FormState& form, const FormContext& context);
/** Suggested session amounts after a change of lots or trades. */
void suggestAmounts(FormState& form, const FormContext& context);
/** The loss-limit cap after a change of stake or trades. */
void capLimit(FormState& form);
/** Typing in the advanced stake field. */
void typeStake(FormState& form, const std::string& text);
/** Choosing in the multiplier select; false for a multiplier not offered. */
bool chooseMultiplier(FormState& form, double multiplier);
/** The unit button: converts both overrides. */
void switchUnit(FormState& form, const FormContext& context);

/** The five warnings, in order, that apply. */
std::vector<std::string> formWarnings(const FormState& form, const FormContext& context, const FormFigures& figures);

struct QuickLot {
  double lots = 0;
  std::string label;  // "0.10"
  bool highlighted = false;
  bool disabled = false;
  std::string title;  // the refusal when disabled
};
std::vector<QuickLot> quickLots(const FormState& form, const FormContext& context, const FormFigures& figures);

/** The information rows, the breakdown input, the summary and the hint. */
nlohmann::json infoRows(const FormState& form, const FormContext& context, const FormFigures& figures,
                        std::optional<SpikeGapEstimate> gap);
std::string summaryLine(const FormState& form, const FormFigures& figures);
std::string hintLine(const FormContext& context);
BreakdownInput breakdownInput(const FormState& form, const FormContext& context, const FormFigures& figures);

bool placingAllowed(const FormContext& context, const FormFigures& figures, const FormState& form);

struct PlacingRefusal {
  std::string message;
  bool plain = false;  // a toast without kind
};
/** The first refusal of placing, in order; none when the attempt may go on to the price check. */
std::optional<PlacingRefusal> placingRefusal(const FormState& form, const FormContext& context,
                                             const FormFigures& figures);

/** The order for a side at a stake and multiplier (the form's by default). */
BatchOrder buildOrder(const FormState& form, const FormContext& context, const FormFigures& figures,
                      const std::string& side, std::optional<double> stake = std::nullopt,
                      std::optional<double> multiplier = std::nullopt);

/** Entry, take-profit and stop-loss lines of the symbol's live trades, each label and price once. */
nlohmann::json levelLines(const std::vector<Trade>& trades, const std::string& symbolCode);

/** The `form` member of the `trade` state. */
nlohmann::json formSnapshot(const FormState& form, const FormContext& context, std::optional<SpikeGapEstimate> gap,
                            bool breakdownOpen, bool confirming);

}  // namespace quillon
