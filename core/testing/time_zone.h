// Test helper: runs a body with the TZ environment set, restoring the previous zone afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace quillon::testing {

template <typename Body>
void inZone(const char* zone, Body body) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  body();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace quillon::testing
