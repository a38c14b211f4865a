// DerivSandbox's kept data (`--data DIR`): restored at start, saved when it changed.
#include <cstdio>

#include "core/util/json_read.h"
#include "sandbox/deriv/deriv_sandbox.h"

namespace quillon {

namespace {
// Periodic saves run one second apart; a tick where nothing changed writes nothing, because
// saveData compares the text first.
constexpr int64_t kSaveEveryMs = 1000;
}  // namespace

Status DerivSandbox::keepDataIn(const std::string& dir) {
  auto opened = SandboxData::open(dir);
  if (!opened) return opened.error();
  data_ = std::move(opened).value();
  const nlohmann::json parts = data_->load();
  // A part missing from the store leaves that state as it was.
  if (const nlohmann::json* oauth = objectAt(parts, "oauth")) oauth_.restore(*oauth);
  if (const nlohmann::json* desk = objectAt(parts, "desk")) desk_.restore(*desk);
  saveTimer_ = scheduler_.every(kSaveEveryMs, [this] {
    // A failed save is only reported; lastSaved_ keeps its old text, so the next tick tries the
    // same save again.
    if (auto saved = saveData(); !saved) std::fprintf(stderr, "[Sandbox] %s\n", saved.error().message.c_str());
  });
  return saveData();
}

Status DerivSandbox::saveData() {
  if (!data_) return okStatus();
  nlohmann::json parts = {{"oauth", oauth_.saved()}, {"desk", desk_.saved()}};
  std::string text = dumpJson(parts);
  // Unchanged state since the last successful save produces the same text, so the write is
  // skipped.
  if (text == lastSaved_) return okStatus();
  if (auto saved = data_->save(parts); !saved) return saved;
  lastSaved_ = std::move(text);
  return okStatus();
}

}  // namespace quillon
