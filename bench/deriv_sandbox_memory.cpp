// Memory of the Deriv stand-in over a long run of proposals that are never bought,
// as a long `make run` makes them for commission estimates: the proposals come at the
// options API's limit (6 a second), on the virtual clock, through a local connection;
// the heap in use is read at checkpoints and compared with the first. A second figure
// sends a burst with no time passing, to show the cap on kept proposals.
// Usage: deriv_sandbox_memory [PROPOSALS]   (default 500000)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "sandbox/deriv/deriv_sandbox.h"

using namespace quillon;

namespace {

double heapMiB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

std::string proposalText(int i) {
  const char* symbols[] = {"BOOM300N", "BOOM500", "BOOM1000", "CRASH300N", "CRASH500", "CRASH1000"};
  const std::string symbol = symbols[i % 6];
  const std::string multiplier = symbol.find("300N") != std::string::npos ? "50" : "100";
  return R"({"proposal":1,"contract_type":"MULTUP","underlying_symbol":")" + symbol +
         R"(","amount":10,"basis":"stake","currency":"USD","multiplier":)" + multiplier +
         R"(,"limit_order":{"take_profit":5},"req_id":)" + std::to_string(i + 1) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 500'000;
  VirtualScheduler scheduler;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  standin::Recorder recorder(std::nullopt);
  {
    DerivSandbox sandbox(server, recorder, scheduler);
    size_t answered = 0;
    auto id = sandbox.openLocal(DerivSandbox::Stream::Public, std::nullopt, [&](const std::string&) { ++answered; });
    scheduler.advance(1'000);
    std::printf("deriv-sandbox memory, unbought proposals at 6 a second (virtual clock)\n");
    std::printf("%12s %14s %10s %14s\n", "proposals", "simulated", "kept", "heap in use");
    std::vector<int> checkpoints;
    for (int mark : {1'000, 10'000, 100'000, 250'000, 500'000, 1'000'000, 2'000'000}) {
      if (mark < total) checkpoints.push_back(mark);
    }
    checkpoints.push_back(total);
    double first = 0;
    size_t next = 0;
    for (int i = 0; i < total; ++i) {
      sandbox.receiveText(id, proposalText(i));
      scheduler.advance(i % 6 == 5 ? 170 : 166);  // six a second
      if (i + 1 == checkpoints[next]) {
        const double heap = heapMiB();
        if (next == 0) first = heap;
        std::printf("%12d %12.2f h %10zu %10.2f MiB\n", i + 1, static_cast<double>(i + 1) / 6 / 3600,
                    sandbox.desk().storedProposals(), heap);
        ++next;
      }
    }
    std::printf("heap at the end / heap after the first %d: %.3f (answers: %zu)\n", checkpoints.front(),
                heapMiB() / first, answered);

    const double beforeBurst = heapMiB();
    const int burst = 50'000;
    for (int i = 0; i < burst; ++i) sandbox.receiveText(id, proposalText(i));
    std::printf("burst of %d with no time passing: kept %zu (cap %zu), heap %.2f MiB (%.2f before)\n", burst,
                sandbox.desk().storedProposals(), TradingDesk::kMaxProposals, heapMiB(), beforeBurst);
    scheduler.advance(2 * TradingDesk::kProposalLifetimeMs);
    std::printf("two minutes later: kept %zu, heap %.2f MiB\n", sandbox.desk().storedProposals(), heapMiB());
    sandbox.closeConnection(id);
  }
  g_object_unref(server);
  return 0;
}
