// Deep-link intake. A launch whose argument vector is exactly the program path and
// one absolute `quillon:` URL carries a deep link; anything else carries none.
// DeepLinkState holds the current link for the whole run. It is read by page
// queries and written by the intake, which may run on the bus worker, so it is
// guarded by a mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

/** The deep link carried by a launch's argument vector (program path first), if any. */
std::optional<std::string> deepLinkFromArgs(const std::vector<std::string>& argv);

class DeepLinkState {
 public:
  /**
   * The intake: when `argv` carries a deep link, it becomes the current list, which
   * is answered so that the caller can announce it.
   */
  std::optional<std::vector<std::string>> intake(const std::vector<std::string>& argv);
  /** The last list received, or nothing when no deep link arrived since start. */
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace quillon
