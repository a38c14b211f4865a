/*
 * Tracks whether the broker host can be reached by asking the system network monitor, and tells
 * listeners each time the flag flips. The constructor parses the host, hooks the monitor's change
 * signal and starts a check. Each signal starts another check, which cancels the one still under
 * way. Each check carries a weak reference and a serial, so an answer settles the flag only while
 * the object lives and no newer check has begun.
 */
#include "core/broker/network_status.h"

#include <gio/gio.h>

#include <string_view>

#include "core/util/boundary.h"
#include "core/util/log.h"

namespace quillon {

struct GioNetworkStatus::Glib {
  GNetworkMonitor* monitor = nullptr;
  GSocketConnectable* host = nullptr;
  GCancellable* cancellable = nullptr;
  gulong changedSignal = 0;

  struct Check {
    WeakRef<GioNetworkStatus> owner;
    uint64_t serial;
  };

  ~Glib() {
    // Disconnecting first frees the signal's weak reference through dropOwner and stops new checks
    // from starting. changedSignal stays 0 when the constructor gave up, so a null monitor is
    // never touched here.
    if (changedSignal != 0) g_signal_handler_disconnect(monitor, changedSignal);
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (host != nullptr) g_object_unref(host);
    if (monitor != nullptr) g_object_unref(monitor);
  }

  static void onNetworkChanged(GNetworkMonitor* /*monitor*/, gboolean /*available*/, gpointer data) {
    guarded("[Network]", [&] {
      auto* owner = static_cast<WeakRef<GioNetworkStatus>*>(data);
      if (*owner) (*owner)->check();
    });
  }

  static void dropOwner(gpointer data, GClosure* /*closure*/) { delete static_cast<WeakRef<GioNetworkStatus>*>(data); }

  static void onReached(GObject* source, GAsyncResult* result, gpointer data) {
    // The Check is owned at once, so it is freed on every path, the early returns below included.
    std::unique_ptr<Check> check(static_cast<Check*>(data));
    GError* error = nullptr;
    const gboolean reachable = g_network_monitor_can_reach_finish(G_NETWORK_MONITOR(source), result, &error);
    guarded("[Network]", [&] {
      if (!check->owner) return;  // gone: its cancelled check ends here
      if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
      check->owner->settle(check->serial, reachable ? Verdict::kReachable : verdictOf(error));
    });
    g_clear_error(&error);
  }

  // Only a definite answer means offline: no route to the network or the host, or a
  // resolver that cannot be reached. Anything else is not known, so online.
  static Verdict verdictOf(const GError* error) {
    // A failure that gives no GError leaves the verdict unknown, so settle keeps the flag online.
    if (error == nullptr) return Verdict::kUnknown;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
        g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE)) {
      return Verdict::kUnreachable;
    }
    return Verdict::kUnknown;
  }
};

namespace {

guint16 usualPort(std::string_view url) {
  if (url.starts_with("ws://") || url.starts_with("http://")) return 80;
  return 443;
}

}  // namespace

GioNetworkStatus::GioNetworkStatus(const std::string& url) : glib_(std::make_unique<Glib>()) {
  GError* error = nullptr;
  glib_->host = g_network_address_parse_uri(url.c_str(), usualPort(url), &error);
  // On failure no signal is hooked and no check runs, so completedChecks stays 0 and the flag
  // stays true.
  if (glib_->host == nullptr) {
    logWarn(std::string("[Network] cannot watch the broker host: ") + (error != nullptr ? error->message : "bad URL"));
    g_clear_error(&error);
    return;
  }
  glib_->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  glib_->changedSignal =
      g_signal_connect_data(glib_->monitor, "network-changed", G_CALLBACK(Glib::onNetworkChanged),
                            new WeakRef<GioNetworkStatus>(weak_.weak()), &Glib::dropOwner, GConnectFlags(0));
  check();
}

GioNetworkStatus::~GioNetworkStatus() {
  // A check still queued finds its owner gone when GIO reports it cancelled.
  weak_.invalidate();
  glib_.reset();
}

void GioNetworkStatus::check() {
  // The cancelled check's answer returns early in onReached. The serial bumped below also makes
  // settle drop that answer if it finished before the cancel.
  if (glib_->cancellable != nullptr) {
    g_cancellable_cancel(glib_->cancellable);
    g_object_unref(glib_->cancellable);
  }
  glib_->cancellable = g_cancellable_new();
  auto* data = new Glib::Check{weak_.weak(), ++serial_};
  g_network_monitor_can_reach_async(glib_->monitor, glib_->host, glib_->cancellable, &Glib::onReached, data);
}

void GioNetworkStatus::settle(uint64_t serial, Verdict verdict) {
  if (serial != serial_) return;  // a newer check is under way
  // Every current answer is counted, even one that leaves the flag unchanged; the tests wait on
  // this count.
  ++completedChecks_;
  const bool next = verdict != Verdict::kUnreachable;
  if (next == online_) return;
  online_ = next;
  logDebug(std::string("[Network] broker host ") + (online_ ? "reachable" : "unreachable"));
  listeners_.notify(online_);
}

}  // namespace quillon
