// The frame's bridge methods:
//   frame.retryTerms → null: fetches the terms again after they failed to load.
//   frame.painted {screen} → null: the page has painted its first gate screen with
//       its fonts ready. The first report of each page load is logged as
//       "[Frame] first paint: SCREEN after N ms" (N: milliseconds since the core
//       started); later reports are ignored. `screen` must be a gate screen name.
// FirstPaintLog keeps the start time and whether this page load reported; ClientCore
// owns it and tells it of each new page document. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/app/bridge_methods.h"
#include "core/app/frame_gate.h"
#include "core/async/scheduler.h"

namespace quillon {

class FirstPaintLog {
 public:
  /** The core started at `startedAtMs` on the scheduler's clock. */
  FirstPaintLog(Scheduler& scheduler, int64_t startedAtMs) : scheduler_(scheduler), startedAtMs_(startedAtMs) {}

  /** Logs the first report of this page load; false (nothing logged) for any later one. */
  bool report(const std::string& screen);
  /** A new page document: its first paint is logged again. */
  void pageLoaded() { reported_ = false; }

 private:
  Scheduler& scheduler_;
  int64_t startedAtMs_;
  bool reported_ = false;
};

void addFrameMethods(BridgeMethods& methods, FrameGate& gate, FirstPaintLog& paints);

}  // namespace quillon
