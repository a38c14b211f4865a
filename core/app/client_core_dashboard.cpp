// ClientCore's Dashboard: the feed's sources, its snapshot, its methods, and when it runs.
#include "core/app/app_methods.h"
#include "core/app/client_core.h"
#include "core/app/dashboard_methods.h"
#include "core/util/json_read.h"

namespace quillon {

VideoAddresses ClientCore::videoAddresses() const {
  return {config_.videoShortDomain, config_.videoWatchBase, config_.videoThumbBase};
}

// Each lambda reads live core state when the dashboard calls it, so none of these values are fixed
// at wiring time.
DashboardDeps ClientCore::dashboardDeps() {
  return DashboardDeps{
      scheduler_,
      *localStore_,
      videoAddresses(),
      [this] { return service_.statsPublic(); },
      [this](const std::string& code, bool sim, CandleListener listener) {
        // The sim flag picks the synthetic market, otherwise the live price feed; both subscribe
        // with granularity 60.
        return sim ? syntheticMarket_.simSubscribeCandles(code, 60, std::move(listener))
                   : priceFeed_.subscribeCandles(code, 60, std::move(listener));
      },
      [this] { return textAt(serviceSession_.account(), "favorite_symbol").value_or(""); },
      [this] { return serviceSession_.user() && serviceSession_.user()->role == "demo"; },
      [this] { return records_.todaysSessions(); },
      [this]() -> std::optional<double> {
        // No active login, or an active login missing from the balances map, gives no balance
        // instead of a zero.
        const std::optional<std::string>& login = brokerSession_.activeLogin();
        if (!login) return std::nullopt;
        auto found = brokerSession_.balances().find(*login);
        if (found == brokerSession_.balances().end()) return std::nullopt;
        return found->second.balance;
      },
      [this](const std::optional<std::string>& id) { videoThumbs_.setCurrent(id); },
      [this](const std::string& url) { return openExternalLink(host_, url); },
      config_.telegramChannelUrl,
  };
}

void ClientCore::wireDashboard() {
  addDashboardMethods(methods_, dashboard_);
  // Media requests of kind "video-thumb" are answered by videoThumbs_ using the requested id.
  media_.addKind("video-thumb",
                 [this](const std::string& id, MediaReply reply) { videoThumbs_.serve(id, std::move(reply)); });
  // It runs while the main frame shows the navigation frame, whose first page it is.
  auto follow = [this] { dashboard_.setShown(frameGate_.mainFrameShown() && frameGate_.mainView() == "frame"); };
  // The watch ignores the frame flag it is given and calls follow, which reads both frame
  // conditions again.
  dashboardWatches_.emplace_back(frameGate_.onMainFrame([follow](bool) { follow(); }));
  // The shown flag is recomputed before brokerChanged runs, so the dashboard handles the broker
  // change already knowing whether it is visible.
  dashboardWatches_.emplace_back(brokerSession_.onChange([this, follow] {
    follow();
    dashboard_.brokerChanged();
  }));
  dashboardWatches_.emplace_back(serviceSession_.onChange([this] { dashboard_.serviceChanged(); }));
  dashboardWatches_.emplace_back(records_.onChange([this](const std::string& event) {
    // Other record events are ignored; only kSessionsEvent reaches the dashboard.
    if (event == kSessionsEvent) dashboard_.sessionsChanged();
  }));
  dashboardWatches_.emplace_back(dashboard_.onChange([this] { states_.publish("dashboard", dashboard_.snapshot()); }));
  // The first snapshot and the first follow call set the page state and visibility at wiring time,
  // before any watch fires.
  states_.publish("dashboard", dashboard_.snapshot());
  follow();
}

}  // namespace quillon
