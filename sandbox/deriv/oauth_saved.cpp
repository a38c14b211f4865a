// The authorisation server's state as it lasts between runs: saved() and restore().
#include "core/util/json_read.h"
#include "sandbox/deriv/oauth_server.h"

namespace quillon {

nlohmann::json OAuthServer::saved() const {
  nlohmann::json clients = nlohmann::json::object();
  // Each client id maps to its set of addresses, which serialises as a JSON array.
  for (const auto& [id, addresses] : clients_) clients[id] = addresses;
  // Access and refresh tokens share this layout, each entry keyed by its token text.
  auto tokens = [](const std::map<std::string, Token>& held) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [text, token] : held) {
      list.push_back({{"token", text},
                      {"login", token.login},
                      {"client_id", token.clientId},
                      {"scope", token.scope},
                      {"expires_at", token.expiresAt},
                      {"grant", token.grant}});
    }
    return list;
  };
  return {{"password", password_},
          {"clients", clients},
          {"access_tokens", tokens(accessTokens_)},
          {"refresh_tokens", tokens(refreshTokens_)},
          {"next_grant", nextGrant_}};
}

void OAuthServer::restore(const nlohmann::json& saved) {
  // A missing or empty saved password leaves the current password in place.
  if (auto password = textAt(saved, "password"); password && !password->empty()) password_ = *password;
  if (const nlohmann::json* clients = objectAt(saved, "clients")) {
    for (auto client = clients->begin(); client != clients->end(); ++client) {
      // Clients whose value is not an array are skipped, and non-text addresses are dropped;
      // addresses are added to any already held, never replacing them.
      if (!client.value().is_array()) continue;
      for (const nlohmann::json& address : client.value()) {
        if (auto text = asText(address)) clients_[client.key()].insert(*text);
      }
    }
  }
  // One past the highest grant number seen in any restored token, across both lists.
  uint64_t grantFloor = 0;
  auto restoreTokens = [&](const char* name, std::map<std::string, Token>& into) {
    const nlohmann::json* list = arrayAt(saved, name);
    if (list == nullptr) return;
    for (const nlohmann::json& each : *list) {
      auto text = textAt(each, "token");
      auto loginEmail = textAt(each, "login");
      auto clientId = textAt(each, "client_id");
      auto scope = textAt(each, "scope");
      auto expiresAt = intAt(each, "expires_at");
      auto grant = intAt(each, "grant");
      // An entry is dropped whole if any field is missing, the token text is empty, the grant is
      // negative, or login() finds no account for the email.
      if (!text || text->empty() || !loginEmail || login(*loginEmail) == nullptr || !clientId || !scope || !expiresAt ||
          !grant || *grant < 0) {
        continue;
      }
      // Tokens already held are kept; a saved token with the same text overwrites.
      into[*text] = Token{*loginEmail, *clientId, *scope, *expiresAt, static_cast<uint64_t>(*grant)};
      grantFloor = std::max(grantFloor, static_cast<uint64_t>(*grant) + 1);
    }
  };
  restoreTokens("access_tokens", accessTokens_);
  restoreTokens("refresh_tokens", refreshTokens_);
  const int64_t savedNext = intAt(saved, "next_grant").value_or(0);
  // The counter only moves up, so new grants never reuse a restored grant number: current 3,
  // grants 0 and 7 (floor 8), saved next_grant 5 gives 8.
  nextGrant_ = std::max({nextGrant_, grantFloor, savedNext > 0 ? static_cast<uint64_t>(savedNext) : 0});
}

}  // namespace quillon
