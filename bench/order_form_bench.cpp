// One keystroke in the order form (automatic sizing, suggestions, the cap, the figures,
// the four quick-lot sizings and the form's snapshot written out) beside one
// sizeStakeForLots, in one run, with their ratio. Run with `bench/run sim`.
#include <chrono>
#include <cstdio>

#include "core/trading/order_form.h"
#include "core/util/json_read.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
double nanosPerRound(int rounds, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main() {
  using namespace quillon;
  FormState form;
  form.price = 5800;
  form.multipliers = {100, 200, 300, 400, 500};
  FormContext context;
  context.balance = 1000;
  context.symbolCode = "BOOM500";
  context.symbolLabel = "Boom 500";
  runAutoSizing(form, context);

  SizingRequest request;
  request.lots = 0.10;
  request.price = 5800;
  request.allowedMultipliers = form.multipliers;
  request.tradeCount = 5;
  request.usableBalance = 1000;
  const char* lots[] = {"0.1", "0.15", "0.2", "0.25"};
  size_t sink = 0;

  const int rounds = 20000;
  const double sizing = nanosPerRound(rounds * 10, [&](int i) {
    request.lots = 0.1 + (i % 4) * 0.05;
    sink += static_cast<size_t>(sizeStakeForLots(request).stake * 100);
  });
  const double keystroke = nanosPerRound(rounds, [&](int i) {
    FormState next = form;
    next.lots = lots[i % 4];
    runAutoSizing(next, context);
    suggestAmounts(next, context);
    capLimit(next);
    sink += dumpJson(formSnapshot(next, context, SpikeGapEstimate{180, 0, true}, true, false)).size();
  });
  std::printf("order form: sizeStakeForLots %.0f ns, one keystroke %.0f ns, ratio %.1fx (sink %zu)\n", sizing,
              keystroke, keystroke / sizing, sink % 10);
  return 0;
}
