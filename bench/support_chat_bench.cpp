// The support chat's handling of one poll answer (parse, message views, seen ids,
// the change check, and on a change the page snapshot as JSON text): 1000 messages
// beside 10 (items are messages, so the per-message cost reads side by side), and an
// answer identical to the last one beside one that changed.
#include <benchmark/benchmark.h>

#include "core/service/support_chat.h"
#include "core/util/json_read.h"

namespace {

using namespace quillon;

// Answers every poll with the current text, at once.
struct FixedAnswer final : HttpTransport {
  std::string body;
  Task<HttpResponse> send(HttpRequest, std::shared_ptr<HttpCancel>) override {
    return readyTask(HttpResponse{200, body});
  }
};

std::string answerText(int count, int variant) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 1; i <= count; ++i) {
    nlohmann::json message = {{"id", i},
                              {"conversation_id", 1 + i % 3},
                              {"direction", i % 3 == 0 ? "in" : "out"},
                              {"body", "Message " + std::to_string(i) + " about a deposit that has not arrived yet"},
                              {"created_at", "2024-05-01 10:00:00"},
                              {"delivered", true}};
    if (i % 4 == 0) message["reply_preview"] = {{"id", i - 1}, {"direction", "out"}, {"body", "The quoted text"}};
    messages.push_back(std::move(message));
  }
  // A changed answer: the last message's body differs.
  if (count > 0) messages.back()["body"] = "Last message, version " + std::to_string(variant);
  return dumpJson({{"messages", messages}, {"unread_count", variant}});
}

struct Harness {
  VirtualScheduler clock;
  FixedAnswer http;
  std::unique_ptr<KeyValueStore> local = std::move(LocalStore::open(":memory:")).value();
  ServiceClient client{clock, http, "https://service.test/api", nullptr};
  SupportChat chat{clock, client, *local};
  size_t published = 0;
  ScopedUnsubscribe publishing{chat.onChange([this] { published += dumpJson(chat.snapshot()).size(); })};

  Harness() { chat.enterMainFrame(); }
  void pollWith(const std::string& body) {
    http.body = body;
    Task<Unit> polling = chat.poll();
    clock.runDue();
    benchmark::DoNotOptimize(polling.done());
  }
};

void BM_PollAnswerChanged(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string answers[2] = {answerText(count, 0), answerText(count, 1)};
  Harness harness;
  size_t turn = 0;
  for (auto _ : state) harness.pollWith(answers[++turn % 2]);
  state.SetItemsProcessed(state.iterations() * count);
  benchmark::DoNotOptimize(harness.published);
}
BENCHMARK(BM_PollAnswerChanged)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PollAnswerUnchanged(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string answer = answerText(count, 0);
  Harness harness;
  harness.pollWith(answer);
  for (auto _ : state) harness.pollWith(answer);
  state.SetItemsProcessed(state.iterations() * count);
  benchmark::DoNotOptimize(harness.published);
}
BENCHMARK(BM_PollAnswerUnchanged)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
