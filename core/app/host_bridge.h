// HostBridge is how every other part of the core reaches the host: command calls,
// event listening, deep links and the broker callback link, opening links in the
// desktop browser, and the few platform facts. It wraps HostServices with the
// bridge's own rules: handlers are dropped locally before the host is told (so
// nothing arrives once unlistening began), and the watcher and link opener
// swallow the host's failures. Owned by ClientCore; main thread only.
//
// The host may answer on a later main-loop turn, after the bridge is gone: such
// answers touch nothing of it, a registration that completes late is withdrawn from
// the host at once, and the registrations left when the bridge ends are withdrawn
// then. The HostServices outlive the bridge.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/host_services.h"
#include "core/async/unsubscribe.h"
#include "core/util/weak_ref.h"

namespace quillon {

using UrlList = std::vector<std::string>;

class HostBridge {
 public:
  explicit HostBridge(HostServices& host);
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;
  ~HostBridge();

  Task<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args);

  /** Completes with the unlisten operation, or fails when the host refused. */
  Task<Unsubscribe> listen(const std::string& event, HostServices::EventHandler handler,
                           std::optional<std::string> target = std::nullopt);
  /** As listen, but unlistens before the first event reaches the handler. */
  Task<Unsubscribe> once(const std::string& event, HostServices::EventHandler handler,
                         std::optional<std::string> target = std::nullopt);
  Task<Unit> emit(const std::string& event, const nlohmann::json& payload);
  Task<Unit> emitTo(const std::string& target, const std::string& event, const nlohmann::json& payload);

  /** The current deep link, or nothing. */
  Task<std::optional<UrlList>> getCurrentDeepLink();
  /** Calls the handler with each "deep-link://new-url" payload. */
  Task<Unsubscribe> onDeepLink(std::function<void(const UrlList&)> handler);

  /** The first broker callback link in the list, or nothing. */
  static std::optional<std::string> findDerivCallback(const std::optional<UrlList>& urls);

  /**
   * Calls the handler with every broker callback link that arrives, and with the
   * current one if it is such a link. Never fails: a host failure yields a watcher
   * that never fires.
   */
  Task<Unsubscribe> watchDerivCallback(std::function<void(const std::string&)> handler);

  /** Opens a link in the desktop browser, or failing that through the web view. Never fails. */
  Task<Unit> openExternalUrl(const std::string& url);

  std::string platformName() const { return host_.platformName(); }
  Task<std::string> hostName() { return host_.hostName(); }

  /** Registers the close handler; a failure to register is ignored. */
  void onWindowCloseRequested(std::function<Task<Unit>()> handler);

 private:
  struct Registration {
    HostServices::EventHandler handler;
    std::optional<int> hostId;  // once the host has answered
  };

  static Task<Unsubscribe> listenTask(WeakRef<HostBridge> self, HostServices* host, int localId, std::string event,
                                      std::optional<std::string> target);
  static Task<Unsubscribe> watchTask(WeakRef<HostBridge> self, std::function<void(const std::string&)> handler);
  static Task<Unit> openExternalTask(HostServices* host, std::string url);
  void forget(int localId);

  HostServices& host_;
  std::map<int, Registration> handlers_;  // by local id
  int nextLocalId_ = 1;
  WeakFactory<HostBridge> weak_{this};
};

}  // namespace quillon
