// SignInThrottle slows password guessing in the service stand-in. Failed sign-ins
// are counted per e-mail address and per peer address; past a few free failures
// (5 for an address, 50 for a peer, which may be many people behind one router)
// every further try waits out a lockout that doubles with each failure, from 30 s up
// to 15 minutes. Counts are forgotten after 15 quiet minutes; a successful sign-in
// clears its address's count. Times are the service's clock in milliseconds.
// Main loop only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quillon {

class SignInThrottle {
 public:
  /** 0 when a try may go ahead, else the milliseconds until the next one may. */
  int64_t waitMs(const std::string& email, const std::string& peer, int64_t nowMs);
  void failed(const std::string& email, const std::string& peer, int64_t nowMs);
  void succeeded(const std::string& email);

 private:
  struct Count {
    int failures = 0;
    int64_t lastFailureMs = 0;
  };
  static int64_t waitFor(const std::map<std::string, Count>& counts, const std::string& key, int freeFailures,
                         int64_t nowMs);
  static void add(std::map<std::string, Count>& counts, const std::string& key, int64_t nowMs);

  std::map<std::string, Count> byEmail_, byPeer_;
};

}  // namespace quillon
