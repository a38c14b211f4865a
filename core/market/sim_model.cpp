#include "core/market/sim_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/util/money.h"

namespace quillon {
namespace {

struct Row {
  std::string_view code;
  SimModel model;
};

const Row kModels[] = {
    {"CRASH300N", {1080, 0.005, 0.009, 1.0 / 300, true, 4, 18}},
    {"BOOM300N", {1080, 0.005, -0.009, 1.0 / 300, false, 4, 18}},
    {"CRASH500", {2920, 0.009, 0.016, 1.0 / 500, true, 10, 35}},
    {"BOOM500", {2920, 0.009, -0.016, 1.0 / 500, false, 10, 35}},
    {"CRASH1000", {5800, 0.016, 0.028, 1.0 / 1000, true, 20, 80}},
    {"BOOM1000", {5800, 0.016, -0.028, 1.0 / 1000, false, 20, 80}},
};

double nonZeroUniform(RandomSource& random) {
  double u = random.uniform();
  while (u == 0.0) u = random.uniform();
  return u;
}

}  // namespace

const SimModel& simModelFor(std::string_view code) {
  for (const Row& row : kModels) {
    if (row.code == code) return row.model;
  }
  return kModels[4].model;  // CRASH1000
}

double roundPrice(double price) { return roundHalfUp(price * 1000) / 1000; }

double normalDraw(RandomSource& random) {
  double u1 = nonZeroUniform(random);
  double u2 = nonZeroUniform(random);
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

double spikeSize(const SimModel& model, RandomSource& random) {
  return model.spikeMin + random.uniform() * (model.spikeMax - model.spikeMin);
}

double clampAndRound(const SimModel& model, double price) {
  return roundPrice(std::max(price, kSimFloorShare * model.startPrice));
}

double driftFactor(int64_t elapsedMs) {
  return std::min(1.0, static_cast<double>(elapsedMs) / static_cast<double>(kSimDriftRecoveryMs));
}

double historyStep(const SimModel& model, double price, RandomSource& random) {
  if (random.uniform() < model.spikePct) {
    double size = spikeSize(model, random);
    price = model.down ? price - size : price + size;
  } else {
    price = price + model.drift + normalDraw(random) * model.tickVol;
  }
  return clampAndRound(model, price);
}

}  // namespace quillon
