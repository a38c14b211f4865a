// BrokerCredentials keeps the broker's long-lived secret: the Deriv token set, per
// service user, in the secure store ("deriv_token_set:<user id>"), beside the OAuth
// client id that issued it ("deriv_identity:<user id>"). Nothing of it is ever
// written to the local store; the local store holds only the markers of the one-time
// moves from older places and the id of the user who last held credentials on this
// computer (the device owner).
//
// Store failures of save, load and delete are passed on to the calling flow, which
// decides; `deleteCredentials` ignores them. The moves fail silently and are tried
// again at the next restore. Identity events ("device_owner_changed",
// "launch_mismatch", "token_invalid") are logged and handed to the telemetry sink.
//
// Owned by ClientCore; main loop only. The secure store, local store and sink outlive
// it; operations still waiting on the store when it is destroyed end without touching
// it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/broker/broker_secret_store.h"
#include "core/store/local_store.h"
#include "core/util/weak_ref.h"

namespace quillon {

class BrokerCredentials {
 public:
  /** Sends one identity event to the service's telemetry; `details` is JSON text. Failures are the sink's. */
  using Telemetry = std::function<void(const std::string& event, const std::string& details)>;

  BrokerCredentials(BrokerSecretStore& secrets, KeyValueStore& local, Telemetry telemetry);
  BrokerCredentials(const BrokerCredentials&) = delete;
  BrokerCredentials& operator=(const BrokerCredentials&) = delete;

  static std::string tokenSetKey(const std::string& userId) { return "deriv_token_set:" + userId; }
  static std::string identityKey(const std::string& userId) { return "deriv_identity:" + userId; }

  /** Completes with the backend label. */
  Task<std::string> saveBrokerSecret(const std::string& key, const std::string& value);
  /** The stored text, or none. */
  Task<std::optional<std::string>> loadBrokerSecret(const std::string& key);
  Task<Unit> deleteBrokerSecret(const std::string& key);

  /** The local-store move, then, with a user and once that is done, the move to that user's entries. Never fails. */
  Task<Unit> migrateBrokerSecrets(std::optional<std::string> userId);
  /** The device-owner rule: a previous owner's entries are deleted; `userId` becomes the owner. */
  Task<Unit> claimBrokerOwnership(std::string userId);

  /**
   * The user's token set: none when nothing is stored; "TokenSetUnreadable" when the
   * entry is not a JSON object with a text `access_token` (it can never authorise).
   */
  Task<std::optional<nlohmann::json>> loadTokenSet(std::string userId);
  Task<std::string> saveTokenSet(const std::string& userId, const nlohmann::json& tokenSet);
  Task<std::string> saveIdentity(const std::string& userId, const std::string& clientId);
  /** Deletes both of the user's entries; failures are ignored. */
  Task<Unit> deleteCredentials(std::string userId);

  /**
   * The identity check: true when the stored identity (the configured client id when
   * none is stored) is another client id. The event "launch_mismatch" is then recorded
   * and both entries are deleted.
   */
  Task<bool> identityMismatch(std::string userId, std::string configuredClientId);
  /** A refused token set: records "token_invalid" from the stored identity and deletes both entries. */
  Task<Unit> discardRefusedTokenSet(std::string userId);

  void recordIdentityEvent(const std::string& name, const std::optional<std::string>& from,
                           const std::optional<std::string>& to);

 private:
  static Task<Unit> migrateTask(WeakRef<BrokerCredentials> self, std::optional<std::string> userId);
  static Task<Unit> localMove(WeakRef<BrokerCredentials> self);
  static Task<Unit> perUserMove(WeakRef<BrokerCredentials> self, std::string userId);
  static Task<Unit> claimTask(WeakRef<BrokerCredentials> self, std::string userId);
  static Task<bool> identityTask(WeakRef<BrokerCredentials> self, std::string userId, std::string configured);
  static Task<Unit> discardTask(WeakRef<BrokerCredentials> self, std::string userId);

  BrokerSecretStore& secrets_;
  KeyValueStore& local_;
  Telemetry telemetry_;
  WeakFactory<BrokerCredentials> weak_{this};
};

}  // namespace quillon
