#include "host/message_channel.h"

#include <cstdio>

#include "core/util/boundary.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

constexpr const char* kInternalFailure = "the operation failed unexpectedly";

// One page call waiting for its answer. The page's promise is settled exactly once:
// by answer(), or, when every Reply was dropped without answering, with an error
// when the last copy goes, so no call is left hanging and no reference leaks.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<PageOutbox> outbox)
      : reply_(reply), context_(context), outbox_(std::move(outbox)) {
    webkit_script_message_reply_ref(reply_);
    g_object_ref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_) {
      flushOutbox();
      webkit_script_message_reply_return_error_message(reply_, "the call was dropped");
    }
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void answer(const Result<nlohmann::json>& result) {
    if (answered_) return;
    answered_ = true;
    std::string json;
    if (!guarded("[Bridge]", [&] { json = dumpJson(MessageChannel::replyJson(result)); })) {
      json = dumpJson({{"ok", false}, {"error", {{"message", kInternalFailure}, {"code", "InternalError"}}}});
    }
    flushOutbox();
    JSCValue* value = jsc_value_new_from_json(context_, json.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply_, kInternalFailure);
      return;
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  // Messages the native side sent before this answer reach the page before it.
  void flushOutbox() {
    if (auto outbox = outbox_.lock()) outbox->flush();
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<PageOutbox> outbox_;
  bool answered_ = false;
};

}  // namespace

MessageChannel::MessageChannel(WebKitUserContentManager* contentManager)
    : contentManager_(contentManager),
      outbox_(std::make_shared<PageOutbox>(scheduler_, [this](const std::string& batch) { sendBatch(batch); })) {
  g_object_ref(contentManager_);
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_, "quillon", nullptr);
  signalId_ = g_signal_connect(contentManager_, "script-message-with-reply-received::quillon",
                               G_CALLBACK(&MessageChannel::onScriptMessage), this);
}

MessageChannel::~MessageChannel() {
  g_signal_handler_disconnect(contentManager_, signalId_);
  webkit_user_content_manager_unregister_script_message_handler(contentManager_, "quillon");
  g_object_unref(contentManager_);
}

void MessageChannel::attach(WebKitWebView* view) { view_ = view; }

void MessageChannel::addMethod(const std::string& name, Method method) { methods_[name] = std::move(method); }

std::vector<std::string> MessageChannel::methodNames() const {
  std::vector<std::string> names;
  for (const auto& entry : methods_) names.push_back(entry.first);
  return names;
}

nlohmann::json MessageChannel::replyJson(const Result<nlohmann::json>& result) {
  if (result.ok()) return {{"ok", true}, {"value", result.value()}};
  const Error& error = result.error();
  nlohmann::json body = {{"message", error.message}};
  if (!error.code.empty()) body["code"] = error.code;
  if (error.status) body["status"] = *error.status;
  if (!error.data.is_null()) body["data"] = error.data;
  // The page shows market-data failures with their message alone.
  if (error.marketData) body["marketData"] = true;
  return {{"ok", false}, {"error", body}};
}

void MessageChannel::dispatch(const std::string& method, const nlohmann::json& params, Reply reply) {
  auto found = methods_.find(method);
  if (found == methods_.end()) {
    reply(Error::make("UnknownMethod", "unknown method `" + method + "`"));
    return;
  }
  auto object = objectParams(params);
  if (!object) {
    reply(object.error());
    return;
  }
  // Copy the handler: it may replace itself while it runs. A Reply answers once, so
  // the fallback below is ignored when the handler answered before it threw.
  Method handler = found->second;
  const bool finished = guarded(("[Bridge] " + method).c_str(), [&] { handler(object.value(), reply); });
  if (!finished) reply(Error::make("InternalError", kInternalFailure));
}

gboolean MessageChannel::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
  auto* channel = static_cast<MessageChannel*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), channel->outbox_);
  Reply answer = [pending](Result<nlohmann::json> result) { pending->answer(result); };
  const bool finished = guarded("[Bridge]", [&] {
    if (!channel->pageConnected_) {
      channel->pageConnected_ = true;
      std::fprintf(stderr, "[Quillon] page connected\n");
    }
    gchar* text = jsc_value_to_json(value, 0);
    std::optional<nlohmann::json> message = text != nullptr ? parseJson(text) : std::nullopt;
    g_free(text);
    auto method = message ? textAt(*message, "method") : std::nullopt;
    if (!method) {
      answer(Error::make("BadMessage", "a call needs a method name"));
      return;
    }
    const nlohmann::json* params = memberAt(*message, "params");
    channel->dispatch(*method, params != nullptr ? *params : nlohmann::json(nullptr), answer);
  });
  if (!finished) answer(Error::make("InternalError", kInternalFailure));
  return TRUE;
}

void MessageChannel::sendEvent(const std::string& name, const nlohmann::json& payload) {
  deliver({{"event", name}, {"payload", payload}});
}

void MessageChannel::sendState(const std::string& name, const nlohmann::json& value) {
  deliver({{"state", name}, {"value", value}});
}

void MessageChannel::deliver(const nlohmann::json& message) {
  if (view_ == nullptr) return;
  // Peer text inside may not be valid UTF-8: it is replaced, never thrown on.
  outbox_->push(dumpJson(message));
}

void MessageChannel::sendBatch(const std::string& batch) {
  if (view_ == nullptr) return;  // detached while the batch waited
  // One message that the page fails to handle does not keep the rest from it.
  static constexpr const char* kReceiveBatch =
      "for (const message of JSON.parse(batch)) {"
      "  try { if (window.__quillonReceive) window.__quillonReceive(message); } catch (error) { console.error(error); }"
      "}";
  callPageFunction(view_, kReceiveBatch, "batch", batch);
}

Result<std::string> textParam(const nlohmann::json& params, const std::string& name, const std::string& method) {
  const nlohmann::json* value = memberAt(params, name);
  if (value == nullptr) {
    return Error::make("InvalidArgs", "invalid args `" + name + "` for command `" + method + "`: command " + method +
                                          " missing required key " + name);
  }
  auto text = asText(*value);
  if (!text) {
    return Error::make("InvalidArgs", "invalid args `" + name + "` for command `" + method + "`: invalid type: " +
                                          std::string(value->type_name()) + ", expected a string");
  }
  return *text;
}

void callPageFunction(WebKitWebView* view, const char* body, const char* name, const std::string& value) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, name, "s", value.c_str());
  // WebKit reads the arguments without taking their floating reference: held and released
  // here, else each call's text stayed in memory (every message batch: ≈ 15 MiB after a
  // minute at 60 × market speed).
  GVariant* held = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, body, -1, held, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(held);
}

}  // namespace quillon
