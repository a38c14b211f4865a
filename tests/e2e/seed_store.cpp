// quillon-seed-store: writes `quillon_*` keys into the program's local store before the
// program starts, for the end-to-end tests. It reads one JSON object on stdin; each member
// is a key, stored through the same store code the program uses: a text value as it is,
// any other value as its JSON text, and null removes the key. The store is the one the
// program opens (under XDG_DATA_HOME), or the file named by the only argument.
// Exit status 0 when every key was written; 2 for bad input, 1 for a store failure.
#include <iostream>
#include <iterator>
#include <string>

#include "core/store/local_store.h"
#include "core/util/json_read.h"

int main(int argc, char** argv) {
  using namespace quillon;
  if (argc > 2) {
    std::cerr << "usage: quillon-seed-store [store file] < {\"quillon_key\": value, ...}\n";
    return 2;
  }
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const std::optional<nlohmann::json> values = parseJson(input);
  if (!values || !values->is_object()) {
    std::cerr << "seed-store: stdin must hold one JSON object\n";
    return 2;
  }
  auto opened = LocalStore::open(argc == 2 ? argv[1] : defaultLocalStorePath());
  if (!opened.ok()) {
    std::cerr << "seed-store: " << opened.error().message << "\n";
    return 1;
  }
  LocalStore& store = *opened.value();
  for (const auto& [key, value] : values->items()) {
    const Status written = value.is_null()     ? store.remove(key)
                           : value.is_string() ? store.set(key, *asText(value))
                                               : store.set(key, dumpJson(value));
    if (!written.ok()) {
      std::cerr << "seed-store: " << key << ": " << written.error().message << "\n";
      return 1;
    }
  }
  return 0;
}
