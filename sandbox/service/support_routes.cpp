// The service stand-in's support chat: the user's conversations and messages, the
// contact channels, and the control actions through which tests act as staff
// (`GET support?email=`: the user's conversations as staff see them; `POST
// support-delivery {on}`: while off, the user's new messages wait undelivered, and
// turning it on delivers them all; `POST contacts {telegram, email, whatsapp}`: the
// channels' addresses, a null or empty one left out). Staff replies are
// `POST staff-reply` (control_routes.cpp).
#include "core/util/json_read.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

// Every route here except contacts reads `r.user`, and each route that names a conversation first
// checks that the user owns it.
void QuillonService::addSupportRoutes() {
  // Answers whatever set the contacts control action last stored, as channel to address.
  route("GET", "/meta/contacts", false, "", [this](const Request&) {
    nlohmann::json channels = nlohmann::json::object();
    for (const auto& [channel, url] : contacts_) channels[channel] = url;
    return ok(channels);
  });
  route("GET", "/support/conversations", true, "", [this](const Request& r) {
    return ok({{"conversations", store_.conversations(r.user->id)}});
  });
  route("POST", "/support/conversations/create", true, "", [this](const Request& r) -> Reply {
    // The title is limited to 120 characters; a missing or unusable one is reported as missing.
    auto title = text(r.body, "title", 120);
    if (!title) return missing("title");
    auto created = store_.createConversation(r.user->id, *title);
    if (!created) return fail(500, "internal", "Try again");
    return ok(created.value());
  });
  route("POST", "/support/conversations/rename", true, "", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "id");
    if (!id) return missing("id");
    auto title = text(r.body, "title", 120);
    if (!title) return missing("title");
    // A conversation that does not exist and one of another user get the same 404.
    if (!store_.ownsConversation(r.user->id, *id)) return fail(404, "not_found", "No such conversation");
    (void)store_.renameConversation(*id, *title);
    return ok();
  });
  route("POST", "/support/send", true, "", [this](const Request& r) -> Reply {
    auto conversation = idMember(r.body, "conversation_id");
    if (!conversation) return missing("conversation_id");
    auto body = text(r.body, "body", 4000);
    if (!body) return missing("body");
    if (!store_.ownsConversation(r.user->id, *conversation)) return fail(404, "not_found", "No such conversation");
    std::optional<int64_t> replyTo;
    // A null reply target counts as absent; one that is present but not a whole number is refused.
    if (const nlohmann::json* member = memberAt(r.body, "reply_to_message_id"); member && !member->is_null()) {
      replyTo = asInt(*member);
      if (!replyTo) return missing("reply_to_message_id");
    }
    // The current delivery setting decides whether the new message is stored as delivered or left
    // waiting for `deliverAll`.
    auto message = store_.addMessage(*conversation, "out", *body, replyTo, now(), supportDelivery_);
    if (!message) return fail(500, "internal", "Try again");
    return ok(message.value());
  });
  route("GET", "/support/poll", true, "", [this](const Request& r) { return ok(store_.poll(r.user->id)); });
  route("POST", "/support/mark_read", true, "", [this](const Request& r) -> Reply {
    auto conversation = idMember(r.body, "conversation_id");
    if (!conversation) return missing("conversation_id");
    if (!store_.ownsConversation(r.user->id, *conversation)) return fail(404, "not_found", "No such conversation");
    (void)store_.markRead(*conversation);
    return ok();
  });
}

// Answers only its own control actions; nullopt tells the caller the action belongs elsewhere.
std::optional<QuillonService::Reply> QuillonService::supportControl(const std::string& method,
                                                                    const std::string& action,
                                                                    const std::map<std::string, std::string>& query,
                                                                    const std::string& bytes) {
  auto refused = [](int status, const std::string& message) { return Reply{status, {{"error", message}}}; };
  if (action == "support") {
    auto email = query.find("email");
    // An absent, empty or invalid-UTF-8 e-mail is refused before any lookup. This action does not
    // check the method.
    if (email == query.end() || email->second.empty() || !standin::validUtf8(email->second)) {
      return refused(400, "the query must name an email");
    }
    auto user = store_.userByEmail(email->second);
    if (!user) return refused(404, "no such user");
    return ok({{"conversations", store_.supportTranscript(user->id)}});
  }
  if (action != "support-delivery" && action != "contacts") return std::nullopt;
  if (method != "POST") return refused(405, "use POST");
  // An empty body is read as {}, and invalid UTF-8 is refused like text that is not JSON.
  auto parsed = standin::validUtf8(bytes) ? parseJson(bytes.empty() ? "{}" : bytes) : std::nullopt;
  if (!parsed || !parsed->is_object()) return refused(400, "the body must be a JSON object");
  const nlohmann::json& body = *parsed;

  if (action == "support-delivery") {
    auto on = boolAt(body, "on");
    if (!on) return refused(400, "member on is missing or of the wrong type");
    supportDelivery_ = *on;
    // Turning delivery on also delivers every waiting message; turning it off changes only the
    // flag.
    if (*on && !store_.deliverAll().ok()) return refused(500, "could not deliver the messages");
    return ok({{"on", *on}});
  }
  // contacts: the whole set is replaced; a channel that is absent, null or "" is left out.
  std::map<std::string, std::string> contacts;
  for (const char* channel : {"telegram", "email", "whatsapp"}) {
    auto url = optionalText(body, channel, "");
    // Any bad member refuses the whole request before `contacts_` is touched, so the old set
    // stays. Addresses over 500 bytes are refused too.
    if (!url || url->size() > 500) return refused(400, std::string("member ") + channel + " must be text or null");
    if (!url->empty()) contacts[channel] = *url;
  }
  contacts_ = std::move(contacts);
  nlohmann::json answer = nlohmann::json::object();
  // Echoes the set as stored, without the channels that were left out.
  for (const auto& [channel, url] : contacts_) answer[channel] = url;
  return ok(answer);
}

}  // namespace quillon
