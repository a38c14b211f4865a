/*
 * Registers the frame's bridge methods: a retry passes straight to the gate, and a paint report is
 * checked against the gate's screen names before FirstPaintLog logs it, once per page load.
 */
#include "core/app/frame_methods.h"

#include "core/util/log.h"

namespace quillon {

// Only the first call since construction or pageLoaded() logs; e.g. started at 1000 and now 1350
// logs "after 350 ms".
bool FirstPaintLog::report(const std::string& screen) {
  if (reported_) return false;
  reported_ = true;
  logWarn("[Frame] first paint: " + screen + " after " + std::to_string(scheduler_.now() - startedAtMs_) + " ms");
  return true;
}

void addFrameMethods(BridgeMethods& methods, FrameGate& gate, FirstPaintLog& paints) {
  methods.add("frame.retryTerms", [&gate](const nlohmann::json&) {
    gate.retryTerms();
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("frame.painted", [&paints](const nlohmann::json& params) {
    auto screen = textArg(params, "screen");
    // A missing or non-text `screen` fails with the error textArg gives.
    if (!screen) return readyTask<nlohmann::json>(screen.error());
    // Only a known name reaches the log: the page cannot write lines of its own there.
    if (!FrameGate::isScreenName(screen.value())) {
      return readyTask<nlohmann::json>(Error::make("InvalidArgs", "argument `screen` must name a gate screen"));
    }
    (void)paints.report(screen.value());
    return readyTask(nlohmann::json(nullptr));
  });
}

}  // namespace quillon
