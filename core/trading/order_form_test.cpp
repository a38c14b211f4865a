/*
 * Tests the Trade screen's order form against one reference case. The fixture sizes 0.10 lots over
 * 5 trades at a 5800 price, with multipliers ×100 to ×500 and a 1000 balance. Each test then
 * changes the state or context, recomputes the figures and checks what the page would show.
 * computeFigures is pure and the steps (runAutoSizing, suggestAmounts, capLimit, typeStake,
 * chooseMultiplier, switchUnit) only rewrite the state, so the figures are recomputed after every
 * change. Refusals are checked in their fixed order by stacking faults so that the earliest one
 * decides.
 */
#include "core/trading/order_form.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// 0.10 lots, 5 trades, ×100–500, price 5800, balance 1000: the form's reference case.
struct Form {
  FormState state;
  FormContext context;
  // Runs automatic sizing once so every test starts sized: 0.10 × 5800 ÷ 100 gives the 5.80 stake
  // at the lowest multiplier, ×100.
  Form() {
    state.price = 5800;
    state.multipliers = {100, 200, 300, 400, 500};
    context.balance = 1000;
    context.symbolCode = "BOOM500";
    context.symbolLabel = "Boom 500";
    runAutoSizing(state, context);
  }
  FormFigures figures() const { return computeFigures(state, context); }
  nlohmann::json row(const std::string& label) const {
    // Finds one information row by its label. The estimate's 180 is the recent average gap that
    // the room row reports. JSON null comes back when no row has the label, which is how the tests
    // check that a row is hidden.
    for (const auto& row : infoRows(state, context, figures(), SpikeGapEstimate{180, 0, true})) {
      if (row["label"] == label) return row;
    }
    return nullptr;
  }
  /** Ready to place: sized, with a target and a limit. */
  Form& withLimits(const char* target = "11.50", const char* limit = "17.50") {
    state.target = target;
    state.limit = limit;
    return *this;
  }
};

// Each row pairs a text with both readers' results. " 2.5x" skips the leading space and stops at
// "x". "1e2" reads as 100 as a decimal but as 1 as a count, because the count stops at the first
// non-digit. "-3" keeps its sign in both. "1e999" overflows to a non-finite decimal, which reads
// as 0.
TEST(OrderForm, TextsReadTheLeadingPrefixWay) {
  struct Case {
    const char* text;
    double lots;
    int count;
  } cases[] = {{"0.10", 0.10, 0}, {"5", 5, 5},     {" 2.5x", 2.5, 2}, {"", 0, 0},      {"abc", 0, 0},
               {".5", 0.5, 0},    {"1e2", 100, 1}, {"-3", -3, -3},    {"1e999", 0, 1}, {"7 trades", 7, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(readDecimal(c.text), c.lots) << c.text;
    EXPECT_EQ(readCount(c.text), c.count) << c.text;
  }
}

TEST(OrderForm, SizesTheReferenceCaseAndShowsItsRows) {
  Form form;
  EXPECT_EQ(form.state.stake, 5.80);
  EXPECT_EQ(form.state.multiplier, 100);
  EXPECT_EQ(form.state.stakeText, "5.80");
  // The $0.10 per trade is the profit per point of 0.10 lots; across 5 trades that makes the $0.50
  // total.
  EXPECT_EQ(form.row("Profit per point")["value"], "$0.50 total · $0.10/trade");
  EXPECT_TRUE(form.row("Entry cost (Deriv fee, estimate)").is_null());
  // The entry cost row exists only for a demo user, so turning the flag on makes it appear.
  form.context.demoUser = true;
  EXPECT_EQ(form.row("Entry cost (Deriv fee, estimate)")["value"], "~$0.04/trade");
  // Without a limit there is no stop loss: the whole stake is at risk.
  EXPECT_EQ(form.row("Max loss per trade")["faint"], "(full stake (no valid stop loss set))");
  EXPECT_EQ(form.row("Room before a trade closes")["title"], "based on stake");
}

TEST(OrderForm, SuggestionsFollowALotsChangeAndDriveTheStopLoss) {
  Form form;
  // For the reference case the suggestions are a 11.50 target and a 17.50 limit. The derived stop
  // loss is the limit split over the trades: 17.50 ÷ 5 = 3.50.
  suggestAmounts(form.state, form.context);
  EXPECT_EQ(form.state.target, "11.50");
  EXPECT_EQ(form.state.limit, "17.50");
  EXPECT_EQ(form.figures().derivedSl, 3.50);
  EXPECT_EQ(form.row("Max loss per trade")["value"], "$3.50");
  EXPECT_EQ(form.row("Max loss per trade")["faint"], "(stops at $3.50 of $5.80 stake)");
  const nlohmann::json room = form.row("Room before a trade closes");
  // Room is the stop loss divided by the per-trade profit per point: 3.50 ÷ 0.10 = 35 points. That
  // is far below the 180-point gap, which is why the warning flag is set.
  EXPECT_EQ(room["value"], "~35 pts · recent avg gap ~180 pts (estimate)");
  EXPECT_EQ(room["title"], "based on your stop loss");
  EXPECT_TRUE(room["warning"]);  // 35 points of room against spikes 180 apart
  EXPECT_EQ(form.row("Total at risk")["value"], "$17.50");

  // A typed amount is left alone.
  Form typed;
  typed.state.target = "3";
  typed.state.targetTyped = true;
  // With targetTyped set, the typed target survives, but the untyped limit is still suggested.
  suggestAmounts(typed.state, typed.context);
  EXPECT_EQ(typed.state.target, "3");
  EXPECT_EQ(typed.state.limit, "17.50");
}

TEST(OrderForm, LossLimitTooTightWarnsWithTheMinimumEffectiveLimit) {
  struct Case {
    const char* limit;
    double derived;
    bool warned;
  } cases[] = {{"0.04", 0.01, false}, {"0.02", 0.00, true}};
  for (const Case& c : cases) {
    Form form;
    form.state.limit = c.limit;
    const FormFigures f = form.figures();
    EXPECT_EQ(f.derivedSl, c.derived) << c.limit;
    EXPECT_EQ(f.derivedUsable, !c.warned) << c.limit;
    const auto warnings = formWarnings(form.state, form.context, f);
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.limit;
    if (c.warned) {
      EXPECT_EQ(warnings[0],
                "Loss limit too tight for 0.10 lots x 5 trades - minimum effective limit is $0.05. Raise the limit or "
                "reduce size.");
    }
  }
}

TEST(OrderForm, CapLowersALimitAboveTheTotalStakeOnlyWhenRun) {
  Form form;
  form.state.limit = "50";
  // A typed limit above the total stake is left as typed until capLimit runs.
  EXPECT_TRUE(formWarnings(form.state, form.context, form.figures()).empty());  // typing alone does not cap
  capLimit(form.state);
  // The cap is the total stake, 5 × 5.80 = 29.00, written to two decimals. It also sets capNotice,
  // which makes the cap warning first.
  EXPECT_EQ(form.state.limit, "29.00");
  EXPECT_TRUE(form.state.capNotice);
  EXPECT_EQ(formWarnings(form.state, form.context, form.figures()).front(),
            "A session can't lose more than what's staked - loss limit capped at $29.00.");
  capLimit(form.state);  // now within the total: the notice goes
  EXPECT_FALSE(form.state.capNotice);
}

TEST(OrderForm, UnusableStopLossOverrideDemandsTheAcknowledgementThenStopsAtTheStake) {
  Form form;
  form.withLimits();
  form.context.advancedMode = true;
  // A 0.005 per-trade override is too small to act as a stop loss, so the figures mark full-stake
  // risk. Placing is refused until riskAck is set, and the order then stops at the whole 5.80
  // stake.
  form.state.slEach = "0.005";
  FormFigures f = form.figures();
  EXPECT_TRUE(f.fullStakeRisk);
  EXPECT_FALSE(placingAllowed(form.context, f, form.state));
  EXPECT_EQ(placingRefusal(form.state, form.context, f)->message,
            "Acknowledge the full-stake risk checkbox before placing");
  form.state.riskAck = true;
  f = form.figures();
  EXPECT_TRUE(placingAllowed(form.context, f, form.state));
  EXPECT_FALSE(placingRefusal(form.state, form.context, f));
  const BatchOrder order = buildOrder(form.state, form.context, f, "Buy");
  EXPECT_EQ(order.sl, 5.80);
  EXPECT_EQ(order.count, 5);

  // An override at or above the stake can never fire: its own warning and refusal.
  form.state.slEach = "6";
  f = form.figures();
  const std::string error =
      "Stop loss override must be less than the stake ($5.80) - it can never fire before the contract's own cap does.";
  EXPECT_EQ(f.slOverrideError, error);
  EXPECT_EQ(placingRefusal(form.state, form.context, f)->message, error);
}

TEST(OrderForm, PointsUnitOverridesAndTheUnitSwitch) {
  Form form;
  form.context.advancedMode = true;
  form.state.pointsUnit = true;
  // In points unit an override is points per trade: 20 × 0.10 per point = $2.00. That money amount
  // is what both the figures and the order carry.
  form.state.tpEach = "20";
  EXPECT_EQ(form.figures().tpEach, 2.00);
  EXPECT_EQ(buildOrder(form.state, form.context, form.figures(), "Buy").tp, 2.00);
  // Switching converts the typed texts. Going to money writes two decimals; going back to points
  // writes one, so "2.00" → "20.0" and "1.5" → "15.0".
  switchUnit(form.state, form.context);
  EXPECT_FALSE(form.state.pointsUnit);
  EXPECT_EQ(form.state.tpEach, "2.00");
  form.state.slEach = "1.5";
  switchUnit(form.state, form.context);
  EXPECT_EQ(form.state.tpEach, "20.0");
  EXPECT_EQ(form.state.slEach, "15.0");
  // While in points, the snapshot's override hint shows the money equivalent.
  const nlohmann::json snapshot = formSnapshot(form.state, form.context, std::nullopt, false, false);
  EXPECT_EQ(snapshot["overrideHints"]["tpEach"], "≈$2.00");
  EXPECT_EQ(snapshot["unit"], "Points");
}

TEST(OrderForm, NoTargetWithALimitAllowsPlacing) {
  Form form;
  form.context.advancedMode = true;
  // With noTarget only a limit is needed. The summary writes the target as +$0.00 and the order
  // carries a target of 0.
  form.state.noTarget = true;
  form.state.limit = "17.50";
  const FormFigures f = form.figures();
  EXPECT_TRUE(placingAllowed(form.context, f, form.state));
  EXPECT_EQ(summaryLine(form.state, f),
            "Placing 5 trades risking $17.50 total. Session ends automatically at +$0.00 profit (no target set) or "
            "-$17.50 loss.");
  EXPECT_EQ(buildOrder(form.state, form.context, f, "Sell").target, 0);
}

TEST(OrderForm, RefusalsComeInOrder) {
  // Each step adds the next fault to fix; the first fault is the one reported.
  struct Case {
    const char* name;
    std::function<void(Form&)> fault;
    std::string message;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"offline", [](Form& f) { f.context.connection = ConnectionState::kOffline; }, "Unavailable offline", false},
      {"blocked",
       [](Form& f) {
         // An empty reason makes the refusal fall back to the default block text; a given reason
         // replaces it.
         f.context.block = {true, ""};
       },
       "Vurizid Arodo has blocked new trades", false},
      {"block reason",
       [](Form& f) {
         f.context.block = {true, "Daily loss reached"};
       },
       "Daily loss reached", false},
      {"not offered", [](Form& f) { f.context.notOffered = true; },
       "Trading is not offered for Boom 500 on your account", false},
      {"busy", [](Form& f) { f.context.symbolBusy = true; }, "A session is already running on Boom 500", true},
      {"validating", [](Form& f) { f.context.validating = true; }, "A session is already running on Boom 500", true},
      {"empty lots", [](Form& f) { f.state.lots = ""; }, "Enter a valid lots amount", false},
      {"no trades", [](Form& f) { f.state.count = "0"; }, "Number of trades must be greater than 0", false},
      {"loading", [](Form& f) { f.state.loading = true; }, "Loading market data…", false},
      {"refused",
       [](Form& f) {
         // Resizes 1.00 lots against a 10 balance so the state holds a sizing refusal. Earlier
         // cases, applied after this one, may still overwrite the lots text.
         f.state.price = 5800;
         f.context.balance = 10;
         f.state.lots = "1.00";
         runAutoSizing(f.state, f.context);
       },
       "Balance too low for 1 lots x 5 trades - need at least $64.45", false},
      {"no limits", [](Form& f) { f.state.limit = ""; }, "Enter a session profit target and loss limit", false},
  };
  // For case upTo, every fault from upTo to the end is applied, last first. The reported message
  // must still be case upTo's, which proves it outranks every later fault. "validating" refuses
  // with the same plain message as a busy symbol.
  for (size_t upTo = 0; upTo < cases.size(); ++upTo) {
    Form form;
    form.withLimits();
    // Later faults first so that the earlier ones decide.
    for (size_t i = cases.size(); i-- > upTo;) cases[i].fault(form);
    const auto refusal = placingRefusal(form.state, form.context, form.figures());
    ASSERT_TRUE(refusal) << cases[upTo].name;
    EXPECT_EQ(refusal->message, cases[upTo].message) << cases[upTo].name;
    EXPECT_EQ(refusal->plain, cases[upTo].plain) << cases[upTo].name;
    EXPECT_FALSE(placingAllowed(form.context, form.figures(), form.state)) << cases[upTo].name;
  }
  // With only the limits set, nothing refuses and placing is allowed.
  Form clean;
  clean.withLimits();
  EXPECT_FALSE(placingRefusal(clean.state, clean.context, clean.figures()));
  EXPECT_TRUE(placingAllowed(clean.context, clean.figures(), clean.state));
}

TEST(OrderForm, EmptyLotsKeepTheLastSizingButBlockPlacing) {
  Form form;
  form.withLimits();
  form.state.lots = "";
  // Sizing with empty lots keeps the last 5.80 stake and sets no refusal. The refusal comes from
  // the empty text, at placing time.
  runAutoSizing(form.state, form.context);
  EXPECT_EQ(form.state.stake, 5.80);
  EXPECT_FALSE(form.state.refusal);
  EXPECT_FALSE(placingAllowed(form.context, form.figures(), form.state));
  EXPECT_EQ(placingRefusal(form.state, form.context, form.figures())->message, "Enter a valid lots amount");
}

TEST(OrderForm, QuickLotsAreHighlightedAndDisabledByTheirOwnSizing) {
  Form form;
  // 0.50 lots at ×500 is 0.50 × 5800 ÷ 500 = 5.80 per trade, 29.00 for five, which fits within 40.
  // Each button is sized on its own, so only 1.00 is disabled, with its refusal as its title. Only
  // the button equal to the form's 0.10 lots is highlighted.
  form.context.balance = 40;  // 1.00 lots needs $64.45 over 5 trades; 0.50 lots at ×500 fits
  auto buttons = quickLots(form.state, form.context, form.figures());
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0].label, "0.10");
  EXPECT_TRUE(buttons[0].highlighted);
  EXPECT_FALSE(buttons[1].highlighted);
  EXPECT_FALSE(buttons[2].disabled);
  EXPECT_TRUE(buttons[3].disabled);
  EXPECT_EQ(buttons[3].title, "Balance too low for 1 lots x 5 trades - need at least $64.45");
  // With no price, every button is disabled and titled with the loading note.
  form.state.price.reset();
  for (const QuickLot& button : quickLots(form.state, form.context, form.figures())) {
    EXPECT_TRUE(button.disabled);
    EXPECT_EQ(button.title, "Loading market data…");
  }
}

TEST(OrderForm, ManualStakeAndMultiplierRewriteTheLots) {
  Form form;
  // Typing 11.60 turns the manual override on and derives the lots from the stake: 11.60 × 100 ÷
  // 5800 = 0.20.
  typeStake(form.state, "11.60");
  EXPECT_TRUE(form.state.manualOverride);
  EXPECT_EQ(form.state.lots, "0.20");
  runAutoSizing(form.state, form.context);  // the override holds the stake
  EXPECT_EQ(form.state.stake, 11.60);
  // Choosing ×200 keeps the stake and rewrites the lots to 11.60 × 200 ÷ 5800 = 0.40. 250 is not
  // offered, so the call returns false and ×200 stays.
  EXPECT_TRUE(chooseMultiplier(form.state, 200));
  EXPECT_EQ(form.state.lots, "0.40");
  EXPECT_FALSE(chooseMultiplier(form.state, 250));
  EXPECT_EQ(form.state.multiplier, 200);
  typeStake(form.state, "abc");  // kept as typed, nothing else moves
  EXPECT_EQ(form.state.stakeText, "abc");
  EXPECT_EQ(form.state.stake, 11.60);
}

TEST(OrderForm, OrderCarriesWalletForDemoUsersAndTheRiskFigures) {
  Form form;
  // A 10 limit over 5 trades gives a 2.00 stop loss per trade. The total profit per point is 5 ×
  // 0.10 = 0.5. The wallet is "demo" for a virtual account, "real" otherwise, and absent unless
  // the user is a demo user.
  form.withLimits("10", "10");
  form.context.demoUser = true;
  form.context.isVirtual = true;
  BatchOrder order = buildOrder(form.state, form.context, form.figures(), "Buy");
  EXPECT_EQ(order.wallet, "demo");
  EXPECT_EQ(order.sl, 2.00);
  EXPECT_EQ(order.totalAtRisk, 10);
  EXPECT_DOUBLE_EQ(order.totalProfitPerPoint, 0.5);
  EXPECT_EQ(order.currency, "USD");
  form.context.isVirtual = false;
  EXPECT_EQ(buildOrder(form.state, form.context, form.figures(), "Buy").wallet, "real");
  form.context.demoUser = false;
  EXPECT_FALSE(buildOrder(form.state, form.context, form.figures(), "Buy").wallet);
}

TEST(OrderForm, LevelLinesOncePerLabelAndPriceForLiveTradesOfTheSymbol) {
  auto trade = [](const char* symbol, bool live, std::optional<double> entry, std::optional<double> tp) {
    Trade t;
    t.symbolCode = symbol;
    t.live = live;
    t.entryPrice = entry;
    t.tpPrice = tp;
    return t;
  };
  // The two live BOOM500 trades share the 5800.5 entry, so it yields one Entry line. The finished
  // trade and the CRASH500 trade add nothing, which leaves Entry and Take Profit. Each id joins
  // the label and the price.
  const std::vector<Trade> trades = {trade("BOOM500", true, 5800.5, 5810), trade("BOOM500", true, 5800.5, std::nullopt),
                                     trade("BOOM500", false, 5700, std::nullopt),
                                     trade("CRASH500", true, 4000, std::nullopt)};
  const nlohmann::json lines = levelLines(trades, "BOOM500");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], "lvl-Entry:5800.5");
  EXPECT_EQ(lines[0]["color"], "#7c93c9");
  EXPECT_EQ(lines[1]["id"], "lvl-Take Profit:5810");
}

TEST(OrderForm, HintAndNotices) {
  Form form;
  form.context.isVirtual = true;
  // The hint's ending depends only on whether the account is virtual.
  EXPECT_TRUE(hintLine(form.context).ends_with("\"Active\" above. You are on a demo account."));
  form.context.isVirtual = false;
  EXPECT_TRUE(hintLine(form.context).ends_with(" You are on a REAL account — real money."));
  form.context.notOffered = true;
  form.context.block = {true, ""};
  // With the symbol not offered and a block without a reason, the snapshot carries both notice
  // texts and canPlace is false.
  const nlohmann::json snapshot = formSnapshot(form.state, form.context, std::nullopt, true, false);
  EXPECT_EQ(snapshot["notOfferedText"],
            "Trading is not offered for Boom 500 on your account — pricing works, but Deriv rejects the buy.");
  EXPECT_EQ(snapshot["blockText"], "Vurizid Arodo has blocked new trades.");
  EXPECT_FALSE(snapshot["canPlace"]);
}

}  // namespace
}  // namespace quillon
