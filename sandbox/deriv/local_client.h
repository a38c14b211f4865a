// A connection to DerivSandbox without a socket, for tests: it keeps every frame the
// server sends it, parsed. Test code only; main loop only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/util/json_read.h"
#include "sandbox/deriv/deriv_sandbox.h"

namespace quillon::testing {

class LocalClient {
 public:
  LocalClient(DerivSandbox& sandbox, DerivSandbox::Stream stream, std::optional<std::string> loginid = std::nullopt)
      : sandbox_(sandbox), id_(sandbox.openLocal(stream, std::move(loginid), [this](const std::string& frame) {
          auto parsed = parseJson(frame);
          frames_.push_back(parsed ? *parsed : nlohmann::json("unparsable: " + frame));
        })) {}
  ~LocalClient() { close(); }
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  /** Sends one text frame and answers the first frame it brought back (null when none). */
  nlohmann::json ask(const std::string& text) {
    const size_t before = frames_.size();
    sandbox_.receiveText(id_, text);
    return frames_.size() > before ? frames_[before] : nlohmann::json();
  }
  nlohmann::json call(const nlohmann::json& request) { return ask(request.dump()); }
  /** Every frame received so far. */
  const std::vector<nlohmann::json>& frames() const { return frames_; }
  /** Ends the connection as a closed socket would. */
  void close() { sandbox_.closeConnection(id_); }

 private:
  DerivSandbox& sandbox_;
  DerivSandbox::ConnectionId id_;
  std::vector<nlohmann::json> frames_;
};

}  // namespace quillon::testing
