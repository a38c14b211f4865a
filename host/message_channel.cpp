#include "host/message_channel.h"

#include <cstdio>

namespace quillon {

MessageChannel::MessageChannel(WebKitUserContentManager* contentManager) : contentManager_(contentManager) {
  g_object_ref(contentManager_);
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_, "quillon", nullptr);
  signalId_ = g_signal_connect(contentManager_, "script-message-with-reply-received::quillon",
                               G_CALLBACK(&MessageChannel::onScriptMessage), this);
}

MessageChannel::~MessageChannel() {
  *alive_ = false;
  g_signal_handler_disconnect(contentManager_, signalId_);
  webkit_user_content_manager_unregister_script_message_handler(contentManager_, "quillon");
  g_object_unref(contentManager_);
}

void MessageChannel::attach(WebKitWebView* view) { view_ = view; }

void MessageChannel::addMethod(const std::string& name, Method method) { methods_[name] = std::move(method); }

nlohmann::json MessageChannel::replyJson(const Result<nlohmann::json>& result) {
  if (result.ok()) return {{"ok", true}, {"value", result.value()}};
  const Error& error = result.error();
  nlohmann::json body = {{"message", error.message}};
  if (!error.code.empty()) body["code"] = error.code;
  if (error.status) body["status"] = *error.status;
  if (!error.data.is_null()) body["data"] = error.data;
  return {{"ok", false}, {"error", body}};
}

void MessageChannel::dispatch(const std::string& method, const nlohmann::json& params, Reply reply) {
  auto found = methods_.find(method);
  if (found == methods_.end()) {
    reply(Error::make("UnknownMethod", "unknown method `" + method + "`"));
    return;
  }
  // Copy the handler: it may replace itself while it runs.
  Method handler = found->second;
  handler(params, std::move(reply));
}

gboolean MessageChannel::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
  auto* channel = static_cast<MessageChannel*>(self);
  if (!channel->pageConnected_) {
    channel->pageConnected_ = true;
    std::fprintf(stderr, "[Quillon] page connected\n");
  }
  gchar* text = jsc_value_to_json(value, 0);
  nlohmann::json message =
      text != nullptr ? nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false) : nlohmann::json();
  g_free(text);

  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  auto answered = std::make_shared<bool>(false);
  Reply answer = [reply, context, answered](Result<nlohmann::json> result) {
    if (*answered) return;
    *answered = true;
    std::string json = MessageChannel::replyJson(result).dump();
    JSCValue* jsValue = jsc_value_new_from_json(context, json.c_str());
    webkit_script_message_reply_return_value(reply, jsValue);
    g_object_unref(jsValue);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };

  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    answer(Error::make("BadMessage", "a call needs a method name"));
    return TRUE;
  }
  nlohmann::json params = message.value("params", nlohmann::json::object());
  if (params.is_null()) params = nlohmann::json::object();
  channel->dispatch(message["method"].get<std::string>(), params, std::move(answer));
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
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  std::string text = message.dump();
  g_variant_dict_insert(&arguments, "message", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "if (window.__quillonReceive) window.__quillonReceive(JSON.parse(message));", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<std::string> textParam(const nlohmann::json& params, const std::string& name, const std::string& method) {
  if (!params.is_object() || !params.contains(name)) {
    return Error::make("InvalidArgs", "invalid args `" + name + "` for command `" + method + "`: command " + method +
                                          " missing required key " + name);
  }
  const nlohmann::json& value = params[name];
  if (!value.is_string()) {
    return Error::make("InvalidArgs", "invalid args `" + name + "` for command `" + method +
                                          "`: invalid type: " + std::string(value.type_name()) + ", expected a string");
  }
  return value.get<std::string>();
}

}  // namespace quillon
