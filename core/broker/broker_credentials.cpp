/*
 * Keeps each user's broker token set and client id in the secret store, and runs the one-time
 * moves, the device-owner claim and the identity checks around them. Save, load and delete wrap
 * the secret store and log its backend label; every other operation is built from them. Each
 * multi-step operation is a static coroutine holding a WeakRef, so after each await it can see
 * whether this object still exists and stop if not. A migration first moves the old local-store
 * entries into shared secret-store entries, and only after that move's flag is set does it copy
 * them to the user's keys. Local-store flags are written only after every step has succeeded.
 */
#include "core/broker/broker_credentials.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Local-store flag marking that the old local entries have been moved to the shared secret
// entries.
constexpr const char* kSecureMigrated = "quillon_deriv_secure_migrated";
// Prefix of the per-user flag; the user id is appended to it in `perUserMove`.
constexpr const char* kPerUserMigrated = "quillon_deriv_peruser_migrated_";
// Local-store entry holding the id of the user who last claimed credentials on this computer.
constexpr const char* kTokenOwner = "quillon_deriv_token_owner";
// These two keys are the old local-store entries. The next two are shared, not per-user,
// secret-store entries that hold the values between the two moves.
constexpr const char* kOldLocalToken = "quillon_token";
constexpr const char* kOldLocalIdentity = "quillon_deriv_identity";
constexpr const char* kOldTokenSet = "deriv_token_set";
constexpr const char* kOldIdentity = "deriv_identity";

// An absent value becomes JSON null, so identity events always carry both `from` and `to`.
nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

BrokerCredentials::BrokerCredentials(BrokerSecretStore& secrets, KeyValueStore& local, Telemetry telemetry)
    : secrets_(secrets), local_(local), telemetry_(std::move(telemetry)) {}

Task<std::string> BrokerCredentials::saveBrokerSecret(const std::string& key, const std::string& value) {
  // `mapResult` passes a store failure through unchanged. On success it logs the backend label and
  // completes with it.
  return mapResult(secrets_.set(key, value), [](const std::string& backend) -> Result<std::string> {
    logDebug("[Quillon] deriv token saved [" + backend + "]");
    return backend;
  });
}

Task<std::optional<std::string>> BrokerCredentials::loadBrokerSecret(const std::string& key) {
  // An absent entry is a success with no value, and it is not logged.
  return mapResult(secrets_.get(key), [](const BrokerSecretStore::Read& read) -> Result<std::optional<std::string>> {
    if (read.value) logDebug("[Quillon] deriv token restored [" + read.backend + "]");
    return read.value;
  });
}

Task<Unit> BrokerCredentials::deleteBrokerSecret(const std::string& key) { return secrets_.remove(key); }

Task<std::optional<nlohmann::json>> BrokerCredentials::loadTokenSet(std::string userId) {
  // A store failure passes through with its own code. Only text that parses but is not an object
  // with non-empty `access_token` text becomes "TokenSetUnreadable". Examples are a plain token
  // string, a JSON string, an array, a numeric token and an empty token.
  return mapResult(loadBrokerSecret(tokenSetKey(userId)),
                   [](const std::optional<std::string>& text) -> Result<std::optional<nlohmann::json>> {
                     if (!text) return std::optional<nlohmann::json>();
                     std::optional<nlohmann::json> set = parseJson(*text);
                     auto access = set ? textAt(*set, "access_token") : std::nullopt;
                     if (!access || access->empty()) {
                       return Error::make("TokenSetUnreadable", "The stored Deriv sign-in cannot be read");
                     }
                     return set;
                   });
}

Task<std::string> BrokerCredentials::saveTokenSet(const std::string& userId, const nlohmann::json& tokenSet) {
  return saveBrokerSecret(tokenSetKey(userId), dumpJson(tokenSet));
}

Task<std::string> BrokerCredentials::saveIdentity(const std::string& userId, const std::string& clientId) {
  return saveBrokerSecret(identityKey(userId), clientId);
}

Task<Unit> BrokerCredentials::deleteCredentials(std::string userId) {
  // Both deletions are created before waiting, and `allSettled` waits for both. Their results are
  // dropped, so a failing store still yields success.
  Task<Unit> tokens = deleteBrokerSecret(tokenSetKey(userId));
  Task<Unit> identity = deleteBrokerSecret(identityKey(userId));
  std::vector<Task<Unit>> both{tokens, identity};
  return mapResult(allSettled(both), [](const std::vector<Result<Unit>>&) -> Result<Unit> { return Unit{}; });
}

void BrokerCredentials::recordIdentityEvent(const std::string& name, const std::optional<std::string>& from,
                                            const std::optional<std::string>& to) {
  // `details` is JSON text. It is logged as a warning and passed to the sink only if one was
  // given.
  const std::string details = dumpJson(nlohmann::json{{"from", textOrNull(from)}, {"to", textOrNull(to)}});
  logWarn("[Quillon] Deriv identity reconciliation: " + name + " " + details);
  if (telemetry_) telemetry_(name, details);
}

Task<Unit> BrokerCredentials::migrateBrokerSecrets(std::optional<std::string> userId) {
  // The coroutine gets a weak reference rather than `this`, so after an await it can tell whether
  // the object has been destroyed.
  return migrateTask(weak_.weak(), std::move(userId));
}

Task<Unit> BrokerCredentials::migrateTask(WeakRef<BrokerCredentials> self, std::optional<std::string> userId) {
  Task<Unit> local = localMove(self);
  // The local move reports no failure. Whether it finished is read from its flag below, not from
  // this result.
  auto moved = co_await local;
  (void)moved;
  // The per-user move waits for the local one: run first, it would mark itself done
  // before the older token reached the secure store.
  if (userId && self && self->local_.readFlag(kSecureMigrated)) {
    Task<Unit> perUser = perUserMove(self, *userId);
    auto movedForUser = co_await perUser;
    (void)movedForUser;
  }
  co_return Unit{};
}

// Any failure ends a move without its marker, so it runs again at the next restore.
Task<Unit> BrokerCredentials::localMove(WeakRef<BrokerCredentials> self) {
  if (self->local_.readFlag(kSecureMigrated)) co_return Unit{};
  const std::optional<std::string> token = self->local_.get(kOldLocalToken);
  const std::optional<std::string> identity = self->local_.get(kOldLocalIdentity);
  if (token) {
    Task<std::string> saving = self->saveBrokerSecret(kOldTokenSet, *token);
    auto saved = co_await saving;
    if (!saved.ok() || !self) co_return Unit{};
  }
  if (identity) {
    Task<std::string> saving = self->saveBrokerSecret(kOldIdentity, *identity);
    auto saved = co_await saving;
    if (!saved.ok() || !self) co_return Unit{};
  }
  // Local entries are removed only after both secret saves. If either removal fails, no flag is
  // written, and the next call saves again over the shared entries.
  if (!self->local_.remove(kOldLocalToken).ok() || !self->local_.remove(kOldLocalIdentity).ok()) co_return Unit{};
  // The flag's write status is ignored; if the write failed, the move simply runs again.
  Status marked = self->local_.writeFlag(kSecureMigrated, true);
  (void)marked;
  co_return Unit{};
}

// Both shared entries are loaded before anything is written, so a read failure on either leaves
// everything untouched.
Task<Unit> BrokerCredentials::perUserMove(WeakRef<BrokerCredentials> self, std::string userId) {
  const std::string marker = kPerUserMigrated + userId;
  if (self->local_.readFlag(marker)) co_return Unit{};
  Task<std::optional<std::string>> loadingToken = self->loadBrokerSecret(kOldTokenSet);
  auto token = co_await loadingToken;
  if (!token.ok() || !self) co_return Unit{};
  Task<std::optional<std::string>> loadingIdentity = self->loadBrokerSecret(kOldIdentity);
  auto identity = co_await loadingIdentity;
  if (!identity.ok() || !self) co_return Unit{};
  // For each value found, it is copied to the user's key and then the shared entry is deleted. A
  // later user therefore finds nothing to inherit.
  if (token.value()) {
    Task<std::string> saving = self->saveBrokerSecret(tokenSetKey(userId), *token.value());
    auto saved = co_await saving;
    if (!saved.ok() || !self) co_return Unit{};
    Task<Unit> removing = self->deleteBrokerSecret(kOldTokenSet);
    auto removed = co_await removing;
    if (!removed.ok() || !self) co_return Unit{};
  }
  if (identity.value()) {
    Task<std::string> saving = self->saveBrokerSecret(identityKey(userId), *identity.value());
    auto saved = co_await saving;
    if (!saved.ok() || !self) co_return Unit{};
    Task<Unit> removing = self->deleteBrokerSecret(kOldIdentity);
    auto removed = co_await removing;
    if (!removed.ok() || !self) co_return Unit{};
  }
  // The flag is written even when both shared entries were empty, so this user is not checked
  // again.
  Status marked = self->local_.writeFlag(marker, true);
  (void)marked;
  co_return Unit{};
}

Task<Unit> BrokerCredentials::claimBrokerOwnership(std::string userId) { return claimTask(weak_.weak(), userId); }

Task<Unit> BrokerCredentials::claimTask(WeakRef<BrokerCredentials> self, std::string userId) {
  const std::optional<std::string> owner = self->local_.get(kTokenOwner);
  // No previous owner, an empty one, or the same user means nothing is deleted and the owner is
  // simply written again.
  if (owner && !owner->empty() && *owner != userId) {
    // The previous owner's Deriv access must not stay on a computer someone else now uses.
    Task<Unit> removingTokens = self->deleteBrokerSecret(tokenSetKey(*owner));
    auto tokens = co_await removingTokens;
    // A failed deletion returns before the owner is rewritten, so the next claim still sees the
    // old owner and retries.
    if (!tokens.ok()) co_return tokens.error();
    if (!self) co_return Unit{};
    Task<Unit> removingIdentity = self->deleteBrokerSecret(identityKey(*owner));
    auto identity = co_await removingIdentity;
    if (!identity.ok()) co_return identity.error();
    if (!self) co_return Unit{};
    // The event is recorded only after both of the previous owner's entries are gone.
    self->recordIdentityEvent("device_owner_changed", *owner, userId);
  }
  // A failure to record the owner is returned to the caller.
  Status recorded = self->local_.set(kTokenOwner, userId);
  if (!recorded.ok()) co_return recorded.error();
  co_return Unit{};
}

Task<bool> BrokerCredentials::identityMismatch(std::string userId, std::string configuredClientId) {
  return identityTask(weak_.weak(), std::move(userId), std::move(configuredClientId));
}

Task<bool> BrokerCredentials::identityTask(WeakRef<BrokerCredentials> self, std::string userId,
                                           std::string configured) {
  Task<std::optional<std::string>> loading = self->loadBrokerSecret(identityKey(userId));
  auto stored = co_await loading;
  // A load failure is returned as an error, not as a mismatch.
  if (!stored.ok()) co_return stored.error();
  // A missing identity counts as the configured id. For example, nothing stored with "app"
  // configured gives false; a stored "other-app" gives true.
  const std::string identity = stored.value().value_or(configured);
  if (identity == configured) co_return false;
  // If the object is gone, the mismatch is still reported, without the event or the deletion.
  if (!self) co_return true;
  self->recordIdentityEvent("launch_mismatch", identity, configured);
  Task<Unit> deleting = self->deleteCredentials(userId);
  // The deletion result is ignored: a mismatch is reported as true even when the entries could not
  // be removed.
  auto deleted = co_await deleting;
  (void)deleted;
  co_return true;
}

Task<Unit> BrokerCredentials::discardRefusedTokenSet(std::string userId) {
  return discardTask(weak_.weak(), std::move(userId));
}

Task<Unit> BrokerCredentials::discardTask(WeakRef<BrokerCredentials> self, std::string userId) {
  // A load failure does not stop the discard: the event's `from` is then null, and the entries are
  // deleted anyway.
  Task<std::optional<std::string>> loading = self->loadBrokerSecret(identityKey(userId));
  auto stored = co_await loading;
  if (!self) co_return Unit{};
  self->recordIdentityEvent("token_invalid", stored.ok() ? stored.value() : std::nullopt, std::nullopt);
  Task<Unit> deleting = self->deleteCredentials(userId);
  auto deleted = co_await deleting;
  (void)deleted;
  co_return Unit{};
}

}  // namespace quillon
