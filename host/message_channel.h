// MessageChannel is the one channel between the page and the native process.
// Page → native: `window.webkit.messageHandlers.quillon.postMessage({id, method,
// params})`, answered with `{ok:true, value}` or `{ok:false, error}` through the
// message's reply. Native → page: the page function `window.__quillonReceive` is
// called with `{event, payload}` or `{state, value}`; the message travels as a
// call argument, never pasted into script text. (The core coalesces its state
// messages before they get here.) Events and states wait in a PageOutbox for up to
// one frame and travel together; an answer to a call flushes what waits first.
//
// The channel is where the page's calls enter native code from WebKit's C
// callback, so no exception passes it: a method that throws answers
// `{code: "InternalError"}` and the failure is logged. Params that are not an
// object answer "InvalidArgs" before any method sees them.
//
// The channel lives on the main thread, owned by the main window; it must not
// outlive the web view it was attached to.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/result.h"
#include "core/async/scheduler.h"
#include "host/page_outbox.h"

namespace quillon {

class MessageChannel {
 public:
  /** Completes a call once; later calls of the same Reply are ignored. */
  using Reply = std::function<void(Result<nlohmann::json>)>;
  using Method = std::function<void(const nlohmann::json& params, Reply reply)>;

  explicit MessageChannel(WebKitUserContentManager* contentManager);
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;
  ~MessageChannel();

  /** The view that receives events and states. */
  void attach(WebKitWebView* view);

  /** Adds or replaces the handler of a method name. */
  void addMethod(const std::string& name, Method method);
  /** The method names the page may call. */
  std::vector<std::string> methodNames() const;

  void sendEvent(const std::string& name, const nlohmann::json& payload);
  void sendState(const std::string& name, const nlohmann::json& value);

  /** A new page document replaced the old one: its first call is logged again. */
  void resetPage() { pageConnected_ = false; }

  /** Runs a call as if the page had sent it (used by tests and by the host itself). */
  void dispatch(const std::string& method, const nlohmann::json& params, Reply reply);

  /** The wire form of a call's outcome; an error keeps its market-data flag. */
  static nlohmann::json replyJson(const Result<nlohmann::json>& result);

 private:
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  void deliver(const nlohmann::json& message);
  void sendBatch(const std::string& batch);

  WebKitUserContentManager* contentManager_;
  gulong signalId_ = 0;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, Method> methods_;
  bool pageConnected_ = false;
  GLibScheduler scheduler_;
  // Shared with the answers still pending, which flush it while the channel lives.
  std::shared_ptr<PageOutbox> outbox_;
};

/** Reads a text member of a call's parameters, or fails with the invalid-arguments text. */
Result<std::string> textParam(const nlohmann::json& params, const std::string& name, const std::string& method);

/**
 * Runs a function body in the page with one text argument, `name`, without waiting for
 * its end; the value travels as an argument, never pasted into the script text.
 */
void callPageFunction(WebKitWebView* view, const char* body, const char* name, const std::string& value);

}  // namespace quillon
