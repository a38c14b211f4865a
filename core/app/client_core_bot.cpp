// ClientCore's wiring of the bots: the `bot` state and methods, the account a bot
// trades (from the broker session and the service user's role), and the window's
// close, which stops the bot, waits for its session record, then says the service
// farewell, all within 5 s.
#include "core/app/client_core.h"

namespace quillon {

namespace {
constexpr int64_t kCloseLimitMs = 5000;
}  // namespace

void ClientCore::wireBots() {
  addBotMethods(methods_, bots_,
                BotMethodSources{[this] { return botAccount(); }, [this] { return service_.botsManifest(); }});
  botChanges_ = ScopedUnsubscribe(bots_.onChange([this] { states_.publish("bot", bots_.snapshot()); }));
  states_.publish("bot", bots_.snapshot());
  // A bot trades for the user whose main frame is shown: signing out (or a suspension) detaches it, so
  // it never goes on trading for nobody, or beside the next user's session.
  botsFollowFrame_ = ScopedUnsubscribe(frameGate_.onMainFrame([this](bool shown) {
    if (!shown && bots_.runner() != nullptr) bots_.detachBot();
  }));
}

BotAccount ClientCore::botAccount() const {
  BotAccount account;
  const std::optional<BrokerAuth>& auth = brokerSession_.auth();
  account.isVirtual = !auth || auth->isVirtual;
  account.wallet = account.isVirtual ? "demo" : "real";
  if (const std::optional<std::string>& login = brokerSession_.activeLogin()) {
    auto found = brokerSession_.balances().find(*login);
    if (found != brokerSession_.balances().end()) {
      account.usableBalance = found->second.balance;
      if (!found->second.currency.empty()) account.currency = found->second.currency;
    }
  }
  const std::optional<ServiceUser>& user = serviceSession_.user();
  account.simulated = user && user->role == "demo";
  return account;
}

Task<Unit> ClientCore::closeTask(WeakRef<ClientCore> self) {
  // Bounded as a whole: the window goes after 5 s whatever is still under way.
  TaskSource<Unit> done;
  auto limit = std::make_shared<Timer>(self->scheduler_.after(kCloseLimitMs, [done] { done.complete(Unit{}); }));
  Task<Unit> bots = self->bots_.closeForApp();
  bots.then([self, done, limit](const Result<Unit>&) {
    if (!self || done.done()) {
      limit->cancel();
      done.complete(Unit{});
      return;
    }
    Task<Unit> farewell = self->serviceSession_.sayGoodbye();
    farewell.then([done, limit](const Result<Unit>&) {
      limit->cancel();
      done.complete(Unit{});
    });
  });
  return done.task();
}

}  // namespace quillon
