// LateHostServices: the in-memory host of FakeHostServices, except that every
// answer (commands, event registrations, the current deep link) arrives on a later
// main-loop turn, as the real host's answers may. A turn is one millisecond of the
// virtual clock: nextTurn() delivers the answers given so far, and answers asked for
// during that turn wait for the next one. Registrations and commands take effect at
// once; only the answers wait.
#pragma once

#include "core/app/fake_host_services.h"
#include "core/async/scheduler.h"

namespace quillon {

class LateHostServices final : public FakeHostServices {
 public:
  explicit LateHostServices(VirtualScheduler& clock) : clock_(clock) {}

  void nextTurn() { clock_.advance(1); }

  Task<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args) override {
    return later(FakeHostServices::invoke(command, args));
  }
  Task<int> listen(const std::string& event, std::optional<std::string> target, EventHandler handler) override {
    return later(FakeHostServices::listen(event, std::move(target), std::move(handler)));
  }
  Task<nlohmann::json> currentDeepLink() override { return later(FakeHostServices::currentDeepLink()); }

 private:
  template <typename T>
  Task<T> later(Task<T> now) {
    TaskSource<T> answer;
    now.then([this, answer](const Result<T>& result) {
      clock_.after(1, [answer, result] { answer.complete(result); }).detach();
    });
    return answer.task();
  }

  VirtualScheduler& clock_;
};

}  // namespace quillon
