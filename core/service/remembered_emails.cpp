/*
 * Keeps a capped list of normalised e-mail addresses as a JSON list under one store key. Each
 * change reads the whole list from the store, edits it and writes it back whole, so nothing is
 * cached between calls.
 */
#include "core/service/remembered_emails.h"

#include <algorithm>
#include <cctype>

#include "core/util/json_read.h"

namespace quillon {

std::string RememberedEmails::normalise(std::string_view email) {
  // The cast to unsigned char keeps bytes above 127 from passing a negative value to isspace and
  // tolower.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!email.empty() && blank(email.front())) email.remove_prefix(1);
  while (!email.empty() && blank(email.back())) email.remove_suffix(1);
  std::string out(email);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return out;
}

std::vector<std::string> RememberedEmails::list() const {
  // Reads as null when the value is missing or does not parse.
  const nlohmann::json stored = store_.readJson(kKey, nullptr);
  std::vector<std::string> out;
  if (!stored.is_array()) return out;
  for (const nlohmann::json& entry : stored) {
    auto text = asText(entry);
    if (!text) continue;
    std::string address = normalise(*text);
    if (address.empty() || std::find(out.begin(), out.end(), address) != out.end()) continue;
    out.push_back(std::move(address));
    // Stops after five, so later entries are never looked at.
    if (out.size() == kMaxAddresses) break;
  }
  return out;
}

Status RememberedEmails::remember(std::string_view email) {
  std::string address = normalise(email);
  // A blank address writes nothing and reports success.
  if (address.empty()) return okStatus();
  std::vector<std::string> addresses = list();
  std::erase(addresses, address);
  addresses.insert(addresses.begin(), std::move(address));
  // Example: with five stored, a new address is put first and the fifth is cut.
  if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);
  return save(addresses);
}

Status RememberedEmails::forget(std::string_view email) {
  const std::string address = normalise(email);
  std::vector<std::string> addresses = list();
  // When nothing was removed the store is not written, so a malformed stored value stays as it is.
  if (std::erase(addresses, address) == 0) return okStatus();
  return save(addresses);
}

Status RememberedEmails::save(const std::vector<std::string>& addresses) {
  return store_.writeJson(kKey, nlohmann::json(addresses));
}

}  // namespace quillon
