// ClientCore is the client core as one object: it builds and owns the core's
// long-lived parts (the host bridge, the local and session stores, the state hub,
// the synthetic market, the broker client and price feed, the service client and
// service session, the simulated engine, the trade records, and the page's open streams) and fills the bridge method
// table the page calls. The host creates one after the window exists and destroys it before the window and the host
// services. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/app/account_methods.h"
#include "core/app/app_config.h"
#include "core/app/app_methods.h"
#include "core/app/bot_methods.h"
#include "core/app/bridge_methods.h"
#include "core/app/client_bot_environment.h"
#include "core/app/dashboard_feed.h"
#include "core/app/frame_gate.h"
#include "core/app/frame_methods.h"
#include "core/app/host_bridge.h"
#include "core/app/host_broker_secrets.h"
#include "core/app/host_token_store.h"
#include "core/app/media_route.h"
#include "core/app/positions_methods.h"
#include "core/app/signals_methods.h"
#include "core/app/state_hub.h"
#include "core/app/stream_registry.h"
#include "core/app/trade_methods.h"
#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/automation/signals_board.h"
#include "core/broker/broker_session.h"
#include "core/broker/deriv_ws.h"
#include "core/broker/network_status.h"
#include "core/market/chart_store.h"
#include "core/market/price_feed.h"
#include "core/market/random_source.h"
#include "core/market/synthetic_market.h"
#include "core/service/review_images.h"
#include "core/service/reviews_feed.h"
#include "core/service/service_client.h"
#include "core/service/service_session.h"
#include "core/service/support_chat.h"
#include "core/service/update_check.h"
#include "core/service/video_thumbs.h"
#include "core/store/local_store.h"
#include "core/trading/live_engine.h"
#include "core/trading/placing_block.h"
#include "core/trading/sim_engine.h"
#include "core/trading/trade_records.h"
#include "core/util/weak_ref.h"

namespace quillon {

class ClientCore {
 public:
  struct Outlets {
    StateHub::Outlet state;
    std::function<void(const std::string& event, const nlohmann::json& payload)> event;
  };

  /** The ways out of the process: the broker's WebSocket and the service's HTTPS. */
  struct Transports {
    WebSocketFactory& sockets;
    HttpTransport& http;
    /** The system's network flag; none: the GIO monitor, asked about the broker's host. */
    NetworkStatus* network = nullptr;
  };

  ClientCore(Scheduler& scheduler, HostServices& host, Transports transports, AppConfig config,
             std::unique_ptr<KeyValueStore> localStore, Outlets outlets);
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;
  ~ClientCore();

  /**
   * Starts the core's background work: the broker callback watcher (its links go to
   * the broker session), the watch for page reloads, and the service session's
   * restore and farewell (the window's close handler). Nothing opens the broker's
   * stream until the broker session connects a login.
   */
  void start();

  /**
   * Forgets what the page had open: its price streams. Runs whenever a new page
   * document replaces the old one (a reload, or a restart of the web process).
   */
  void resetPage();

  const BridgeMethods& methods() const { return methods_; }
  StateHub& states() { return states_; }
  HostBridge& host() { return host_; }
  KeyValueStore& localStore() { return *localStore_; }
  KeyValueStore& sessionStore() { return sessionStore_; }
  const AppConfig& config() const { return config_; }
  SyntheticMarket& syntheticMarket() { return syntheticMarket_; }
  DerivWS& broker() { return broker_; }
  PriceFeed& priceFeed() { return priceFeed_; }
  Scheduler& scheduler() { return scheduler_; }
  ServiceClient& service() { return service_; }
  ServiceSession& serviceSession() { return serviceSession_; }
  BrokerSession& brokerSession() { return brokerSession_; }
  FrameGate& frameGate() { return frameGate_; }
  SupportChat& supportChat() { return supportChat_; }
  /** The app scheme's `media/` requests: the host hands them here. */
  MediaRoute& media() { return media_; }
  ReviewsFeed& reviews() { return reviews_; }
  UpdateCheck& updateCheck() { return updateCheck_; }
  SimEngine& simEngine() { return simEngine_; }
  TradeRecords& records() { return records_; }
  SignalsBoard& signalsBoard() { return signals_; }
  LiveEngine& liveEngine() { return liveEngine_; }
  /** The Trade screen's manual sessions; the order form starts batches through it. */
  TradeScreen& tradeScreen() { return tradeScreen_; }
  DashboardFeed& dashboard() { return dashboard_; }
  /** Serves `media/video-thumb/<id>` (a MediaHandler). */
  VideoThumbs& videoThumbs() { return videoThumbs_; }
  /** The attached bot; the order desk's placing block. */
  BotProvider& bots() { return bots_; }

  /** Sends a named event to the page. */
  void emitToPage(const std::string& event, const nlohmann::json& payload) { outlets_.event(event, payload); }

  /** Asks the page to play a trade sound: "open" or "close" (event "trade://sound"). */
  void playTradeSound(const std::string& sound) { emitToPage("trade://sound", {{"sound", sound}}); }

 private:
  void addMethods();
  ServiceSide brokerServiceSide();
  BrokerSessionDeps brokerDeps(const Transports& transports);
  void wireBrokerSession();
  void addRecordMethods();
  void publishApp();
  void keepWatch(Task<Unsubscribe> watching, ScopedUnsubscribe ClientCore::*slot);
  void wireTradeScreen();
  void syncTradeScreen();
  PositionsSources positionsSources();
  void wirePositions();
  void wireReviews();
  VideoAddresses videoAddresses() const;
  DashboardDeps dashboardDeps();
  void wireDashboard();
  void wireBots();
  BotAccount botAccount() const;
  static Task<Unit> closeTask(WeakRef<ClientCore> self);

  Scheduler& scheduler_;
  AppConfig config_;
  Outlets outlets_;
  HostBridge host_;
  HostTokenStore serviceTokens_{host_};
  std::unique_ptr<KeyValueStore> localStore_;
  ChartStore chartStore_{*localStore_};
  SessionStore sessionStore_;
  StateHub states_;
  SeededRandom marketRandom_;
  SyntheticMarket syntheticMarket_;
  DerivWS broker_;
  PriceFeed priceFeed_;  // after the broker client it subscribes through
  ServiceClient service_;
  ServiceSession serviceSession_;  // after the service client and the stores it uses
  ScopedUnsubscribe serviceSessionChanges_;
  AccountMethods accountMethods_;  // after the service client, the service session and the local store
  SupportChat supportChat_;        // after the service client and the local store
  ScopedUnsubscribe supportChanges_, supportSounds_;
  std::unique_ptr<NetworkStatus> ownNetwork_;  // the system's, unless the transports bring one
  HostBrokerSecrets brokerSecrets_{host_};
  BrokerSession brokerSession_;  // after the broker client, the service session and the stores it uses
  std::vector<ScopedUnsubscribe> brokerWatches_;
  // After the sessions it reads; restores the broker session at each entry into the main frame.
  FrameGate frameGate_{{scheduler_, service_, serviceSession_, brokerSession_, states_}};
  FirstPaintLog firstPaint_{scheduler_, scheduler_.now()};
  ScopedUnsubscribe supportFollowsFrame_;  // after the gate and the chat it joins
  // The Reviews page, the update notice (it follows the gate) and the page's media.
  ReviewsFeed reviews_{scheduler_, service_};
  UpdateCheck updateCheck_;
  ReviewImages reviewImages_;
  MediaRoute media_;
  ScopedUnsubscribe reviewsChanges_, updateChanges_, reviewsFollowFrame_;
  SimEngine simEngine_;
  TradeRecords records_;
  ScopedUnsubscribe recordEvents_;
  // The Signals screen's board; its links leave through the same path as the page's.
  ServiceSignalsSource signalsSource_{service_};
  SignalsBoard signals_{scheduler_, signalsSource_,
                        [this](const std::string& url) { return openExternalLink(host_, url); }};
  ScopedUnsubscribe signalsChanges_;
  ScopedUnsubscribe signalsVersionWatch_;
  LiveEngine liveEngine_{broker_};  // the only live engine: the Trade screen and the bots share it
  // The bots: after the engines, feeds, records and sessions their environment reaches; before the
  // Trade screen, whose order desk asks the provider whether a watching bot blocks new trades.
  ClientBotEnvironment botEnv_{{scheduler_, liveEngine_, simEngine_, broker_, priceFeed_, syntheticMarket_, records_,
                                service_, brokerSession_, [this](const std::string& sound) { playTradeSound(sound); }}};
  BotProvider bots_{botEnv_, *localStore_};
  ScopedUnsubscribe botChanges_, botsFollowFrame_;
  TradeScreen tradeScreen_;  // after the engines, records and sessions it uses
  std::optional<std::string> tradeUser_;
  std::vector<ScopedUnsubscribe> tradeWatches_;
  PositionsView positions_{positionsSources()};  // after the Trade screen whose sessions it shows
  std::vector<ScopedUnsubscribe> positionsWatches_;
  // The Dashboard's figures and its tutorial thumbnail; after the sessions, records and feeds they read.
  VideoThumbs videoThumbs_;
  DashboardFeed dashboard_{dashboardDeps()};
  std::vector<ScopedUnsubscribe> dashboardWatches_;
  BridgeMethods methods_;
  StreamRegistry streams_;  // after what the streams come from, so it is left first
  ScopedUnsubscribe callbackWatch_;
  ScopedUnsubscribe pageReloadWatch_;
  WeakFactory<ClientCore> weak_{this};  // last: invalidated first
};

}  // namespace quillon
