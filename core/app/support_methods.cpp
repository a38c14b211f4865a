/*
 * Registers the support chat's bridge methods, which check arguments with local helpers and pass
 * the rest to SupportChat. A bad argument yields a ready InvalidArgs task before the chat is
 * called. Chat work that yields Unit is wrapped so the page receives null once that work ends.
 */
#include "core/app/support_methods.h"

namespace quillon {
namespace {

Task<nlohmann::json> failed(const Error& error) { return readyTask<nlohmann::json>(error); }
Task<nlohmann::json> done() { return readyTask(nlohmann::json(nullptr)); }

// An id is anything asInt accepts or non-empty text. The tests show 1.5 refused as an id.
bool isId(const nlohmann::json& value) { return asInt(value).has_value() || !asText(value).value_or("").empty(); }

Result<nlohmann::json> idArg(const nlohmann::json& params, const char* name) {
  const nlohmann::json* id = memberAt(params, name);
  if (id == nullptr || !isId(*id)) {
    return Error::make("InvalidArgs", std::string("argument `") + name + "` must be an id");
  }
  return *id;
}

Result<std::optional<nlohmann::json>> optionalIdArg(const nlohmann::json& params, const char* name) {
  const nlohmann::json* id = memberAt(params, name);
  // An absent key and an explicit null both mean no reply target. Any other value must pass the id
  // check.
  if (id == nullptr || id->is_null()) return std::optional<nlohmann::json>();
  if (!isId(*id)) return Error::make("InvalidArgs", std::string("argument `") + name + "` must be an id");
  return std::optional<nlohmann::json>(*id);
}

// Text arguments may be blank here: the chat answers a blank one itself.
Result<std::string> anyTextArg(const nlohmann::json& params, const char* name) {
  // Only a missing or non-text value fails here; blank text passes on to the chat.
  auto text = textAt(params, name);
  if (!text) return Error::make("InvalidArgs", std::string("argument `") + name + "` must be text");
  return *text;
}

Task<nlohmann::json> toNull(Task<Unit> work) {
  // The page waits for the work to end but receives null in place of Unit.
  auto finished = co_await work;
  (void)finished;
  co_return nlohmann::json(nullptr);
}

}  // namespace

void addSupportMethods(BridgeMethods& methods, SupportChat& chat) {
  methods.add("support.setMuted", [&chat](const nlohmann::json& params) {
    auto muted = boolArg(params, "muted");
    if (!muted) return failed(muted.error());
    chat.setMuted(muted.value());
    return done();
  });
  // The refresh takes no arguments; its Unit result becomes null.
  methods.add("support.refreshConversations",
              [&chat](const nlohmann::json&) { return toNull(chat.refreshConversations()); });
  methods.add("support.createConversation", [&chat](const nlohmann::json& params) {
    auto title = anyTextArg(params, "title");
    if (!title) return failed(title.error());
    // The chat's own task is returned, so the page receives the new conversation.
    return chat.createConversation(title.value());
  });
  methods.add("support.renameConversation", [&chat](const nlohmann::json& params) {
    auto id = idArg(params, "id");
    if (!id) return failed(id.error());
    auto title = anyTextArg(params, "title");
    if (!title) return failed(title.error());
    return chat.renameConversation(id.value(), title.value());
  });
  methods.add("support.send", [&chat](const nlohmann::json& params) {
    auto conversation = idArg(params, "conversationId");
    if (!conversation) return failed(conversation.error());
    auto body = anyTextArg(params, "body");
    if (!body) return failed(body.error());
    // replyTo is checked last, so a missing conversation id or a bad body is reported before a bad
    // replyTo.
    auto replyTo = optionalIdArg(params, "replyTo");
    if (!replyTo) return failed(replyTo.error());
    return chat.send(conversation.value(), body.value(), replyTo.value());
  });
  methods.add("support.markRead", [&chat](const nlohmann::json& params) {
    auto conversation = idArg(params, "conversationId");
    if (!conversation) return failed(conversation.error());
    return toNull(chat.markRead(conversation.value()));
  });
  // contacts takes no arguments and returns the chat's task as it is.
  methods.add("support.contacts", [&chat](const nlohmann::json&) { return chat.contacts(); });
}

}  // namespace quillon
