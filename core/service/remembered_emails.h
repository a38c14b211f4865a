// RememberedEmails is the short list of e-mail addresses the sign-in card offers
// under its e-mail field: the local store key `quillon_remembered_emails`, a JSON list
// of at most five addresses, most recent first, each trimmed and in lower case.
// A stored value that does not parse or is not a list reads as empty, and the next
// change replaces it. Not owned by anyone in particular: it reads and writes the
// store it is given on each call, so copies agree. Main loop only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/async/result.h"
#include "core/store/local_store.h"

namespace quillon {

class RememberedEmails {
 public:
  static constexpr const char* kKey = "quillon_remembered_emails";
  static constexpr size_t kMaxAddresses = 5;

  explicit RememberedEmails(KeyValueStore& store) : store_(store) {}

  /** The addresses, most recent first (entries that are not addresses are skipped). */
  std::vector<std::string> list() const;
  /** Puts the address first (any earlier copy removed) and cuts the list to five. */
  Status remember(std::string_view email);
  /** Removes the address; an address not in the list changes nothing. */
  Status forget(std::string_view email);

  /** Trimmed of blanks and in lower case (ASCII letters; other characters as they are). */
  static std::string normalise(std::string_view email);

 private:
  Status save(const std::vector<std::string>& addresses);

  KeyValueStore& store_;
};

}  // namespace quillon
