/*
 * Tests the strategy parameter model: the default record of each type, its reset when the type
 * changes, the per-value checks by kind, choice and minimum, and the first refused parameter that
 * validateBotParams reports. The last check runs over the whole table, so it also covers any model
 * added later.
 */
#include "core/automation/bot_params.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// The expected records spell out every default, so any change to a default or a parameter name in
// the table shows up here.
TEST(BotParams, DefaultsPerStrategyAndNothingSurvivesAChangeOfType) {
  EXPECT_EQ(defaultBotParams("vizu_recovery"),
            nlohmann::json::parse(R"({"direction":"auto","baseStake":1,"multiplier":300,"takeProfit":0.5,"stopLoss":2,
              "maxLevels":4,"stakeMultiplier":2.2,"cooldownAfterLosses":3,"cooldownSeconds":300})"));
  nlohmann::json drift = defaultBotParams("drift_rider");
  EXPECT_EQ(drift, nlohmann::json::parse(R"({"direction":"auto","stake":2,"multiplier":300,"takeProfit":0.3,
              "maxHoldSeconds":180,"spikeThresholdPct":0.5,"pauseAfterSpikeSeconds":60})"));
  // Parameters of another type never leak into a record.
  EXPECT_FALSE(drift.contains("baseStake"));
  EXPECT_EQ(defaultBotParams("session_guard"), (nlohmann::json{{"dailyLossLimit", 20}, {"maxSessions", 6}}));
  EXPECT_EQ(defaultBotParams("spike_pro_auto")["symbols"],
            (nlohmann::json{"BOOM500", "BOOM1000", "CRASH500", "CRASH1000"}));
  // An unknown type yields an empty object rather than an error.
  EXPECT_EQ(defaultBotParams("martingale"), nlohmann::json::object());
  EXPECT_EQ(strategyModel("drift_rider")->label, "Deduv Uvire (with-the-drift, spike-aware)");
  // Parameters keep their order.
  EXPECT_EQ(strategyModel("spike_pro_auto")->params.back().name, "granularitySeconds");
}

TEST(BotParams, ValuesAreCheckedByKindChoiceAndMinimum) {
  const auto& vizu = strategyModel("vizu_recovery")->params;
  const auto& pro = strategyModel("spike_pro_auto")->params;
  // Dereferences the find_if result, so the name must exist in the list. It returns a copy of the
  // parameter.
  auto param = [](const std::vector<BotParam>& list, const std::string& name) {
    return *std::find_if(list.begin(), list.end(), [&](const BotParam& p) { return p.name == name; });
  };
  struct Case {
    BotParam param;
    nlohmann::json value;
    bool valid;
  } cases[] = {
      {param(vizu, "cooldownSeconds"), 0, true},  // a cooldown of 0 is allowed
      {param(vizu, "cooldownSeconds"), -1, false},
      {param(vizu, "maxLevels"), 2.5, false},
      {param(vizu, "stakeMultiplier"), 1.0, false},
      {param(vizu, "stakeMultiplier"), 1.01, true},
      {param(vizu, "direction"), "down", true},
      {param(vizu, "direction"), "sideways", false},
      {param(vizu, "baseStake"), "1", false},
      {param(pro, "symbols"), nlohmann::json{"BOOM500", "CRASH1000"}, true},
      {param(pro, "symbols"), nlohmann::json{"BOOM300N"}, false},  // the 300 indices can't be watched
      {param(pro, "rsiOversold"), 0, true},
  };
  // Each case names the parameter and value on failure.
  for (const auto& c : cases)
    EXPECT_EQ(botParamValueValid(c.param, c.value), c.valid) << c.param.name << " " << c.value;
}

// Sets up a vizu_recovery definition with two edited values before switching to drift_rider.
TEST(BotParams, ChangingTheStrategyTypeKeepsNothingOfTheOldParameters) {
  BotDefinitionParams definition{"vizu_recovery", defaultBotParams("vizu_recovery")};
  definition.params["multiplier"] = 100;  // shared by both types: still replaced by the new default
  definition.params["baseStake"] = 5;
  changeStrategyType(definition, "drift_rider");
  EXPECT_EQ(definition.strategyType, "drift_rider");
  // After the switch the record equals drift_rider's defaults exactly, so neither the edited
  // multiplier nor baseStake survives.
  EXPECT_EQ(definition.params, defaultBotParams("drift_rider"));

  // The same type keeps what was edited; an unknown one has no parameters at all.
  definition.params["stake"] = 3;
  changeStrategyType(definition, "drift_rider");
  // Changing to the same type returns early, so the edited stake stays 3.
  EXPECT_EQ(definition.params["stake"], 3);
  changeStrategyType(definition, "martingale");
  // The unknown type leaves no parameters at all.
  EXPECT_EQ(definition.params, nlohmann::json::object());
}

// Each case gives a strategy, a raw parameter record and the name of the parameter expected to be
// refused.
TEST(BotParams, ValidationNamesTheFirstPresentParameterRefused) {
  struct Case {
    const char* strategy;
    const char* params;
    const char* refused;  // nullptr: every present value is allowed
  } cases[] = {
      {"vizu_recovery", R"({"cooldownSeconds":0})", nullptr},
      {"vizu_recovery", R"({"stakeMultiplier":1.0})", "stakeMultiplier"},
      {"vizu_recovery", R"({})", nullptr},  // absent parameters are not judged
      {"vizu_recovery", R"({"cooldownSeconds":-1,"direction":"sideways"})", "direction"},  // model order
      {"vizu_recovery", R"({"maxLevels":null})", "maxLevels"},
      {"vizu_recovery", R"({"unknownKnob":"x"})", nullptr},
      {"spike_pro_auto", R"({"symbols":["BOOM500","BOOM300N"]})", "symbols"},
      {"spike_pro_auto", R"({"lots":0.01,"granularitySeconds":60})", nullptr},
      {"martingale", R"({"anything":-1})", nullptr},
  };
  for (const auto& c : cases) {
    const BotParam* refused = validateBotParams(c.strategy, nlohmann::json::parse(c.params));
    // Names are compared as strings, with "" standing for no refused parameter.
    EXPECT_EQ(refused ? refused->name : "", c.refused ? c.refused : "") << c.strategy << " " << c.params;
  }
  // Vedod Ezo's defaults are valid and watch all four indices.
  const nlohmann::json pro = defaultBotParams("spike_pro_auto");
  // The defaults pass validation and hold all four watchable indices.
  EXPECT_EQ(validateBotParams("spike_pro_auto", pro), nullptr);
  EXPECT_EQ(pro["symbols"].size(), 4u);
  // Every model's defaults must validate and every parameter must carry a label. A bad default or
  // a blank label added to the table fails here.
  for (const auto& model : strategyModels()) {
    EXPECT_EQ(validateBotParams(model.type, defaultBotParams(model.type)), nullptr) << model.type;
    for (const auto& param : model.params) EXPECT_FALSE(param.label.empty()) << model.type << "." << param.name;
  }
}

}  // namespace
}  // namespace quillon
