// The service stand-in's account routes: registration, sign-in and the password
// reset. Password hashing runs on the hashing worker, so these answer on a later
// loop turn; everything that touches the store runs on the main loop before and
// after it.
#include <fstream>

#include "core/util/crypto.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

namespace {

// Reset codes expire ten minutes (600000 ms) after they are issued.
constexpr int64_t kResetCodeLifetimeMs = 10 * 60'000;

bool plausibleEmail(const std::string& email) {
  size_t at = email.find('@');
  return at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos &&
         email.find(' ') == std::string::npos;
}

// Rounds the wait up to whole seconds: 1500 ms gives 2, 1000 ms gives 1, and 1 ms gives 1.
QuillonService::Reply tooManyTries(int64_t waitMs) {
  QuillonService::Reply reply =
      fail(429, "too_many_attempts", "Too many attempts. Please wait a little and try again.");
  reply.retryAfterSeconds = (waitMs + 999) / 1000;
  return reply;
}

}  // namespace

// The worker hands back a string, so the check travels as "1" or empty, and `done` receives true
// only for "1". The password and hash are captured by value for the worker.
void QuillonService::checkPasswordLater(const std::string& password, std::string storedHash,
                                        std::function<void(bool)> done) {
  hashWorker_.run(
      [password, storedHash = std::move(storedHash)] {
        return verifyPassword(password, storedHash) ? std::string("1") : std::string();
      },
      [done = std::move(done)](std::string answer) { done(answer == "1"); });
}

// The iteration count is read on the main loop and captured by value, so the worker task reads
// nothing from the store.
void QuillonService::hashPasswordLater(const std::string& password, std::function<void(std::string)> done) {
  const int iterations = store_.kdfIterations();
  hashWorker_.run([password, iterations] { return hashPassword(password, iterations); }, std::move(done));
}

void QuillonService::addAccountRoutes() {
  // The duplicate-address check runs before hashing, so a taken address costs no hashing work.
  // Checks run in a fixed order: email, first name, last name, then a password of at least 8
  // bytes.
  routeLater("POST", "/auth/register", [this](const Request& r, Done done) {
    auto email = text(r.body, "email", 254);
    if (!email || !plausibleEmail(*email)) return done(missing("email"));
    auto first = text(r.body, "first_name", 100);
    if (!first) return done(missing("first_name"));
    auto last = text(r.body, "last_name", 100);
    if (!last) return done(missing("last_name"));
    auto password = text(r.body, "password", 200);
    if (!password || password->size() < 8) {
      return done(fail(400, "weak_password", "The password needs at least 8 characters"));
    }
    if (store_.userByEmail(*email)) return done(fail(409, "email_taken", "That e-mail is already registered"));
    hashPasswordLater(
        *password, [this, email = *email, first = *first, last = *last, done = std::move(done)](std::string hash) {
          // An empty hash is how a failed hash arrives from the worker.
          if (hash.empty()) return done(fail(500, "internal", "Try again"));
          auto user = store_.createUserWithHash(email, first, last, hash, "user");
          // The store can still report `email_taken` here, for example when two registrations for
          // the same address are hashed at the same time; that case becomes a 409, and anything
          // else a 500.
          if (!user) {
            return done(fail(user.error().code == "email_taken" ? 409 : 500, user.error().code, user.error().message));
          }
          // The country is detected at registration (one fixed country here, as /meta/detect_country says).
          (void)store_.setUserCountry(user.value().id, std::string("United Kingdom"));
          // A new user is signed in at once, and the reply carries both the session token and the
          // user.
          auto token = store_.createSession(user.value().id, now());
          if (!token) return done(fail(500, "internal", "Could not sign in"));
          done(ok({{"token", token.value()}, {"user", user.value().toJson()}}));
        });
  });
  routeLater("POST", "/auth/login", [this](const Request& r, Done done) {
    auto email = text(r.body, "email", 254);
    if (!email) return done(missing("email"));
    auto password = text(r.body, "password", 200);
    if (!password) return done(missing("password"));
    // The throttle is checked before any hashing, keyed by address and peer.
    if (const int64_t wait = throttle_.waitMs(*email, r.peer, now()); wait > 0) return done(tooManyTries(wait));
    // An unknown address is checked against the decoy hash, so it takes as long as a known one.
    auto known = store_.passwordHashOf(*email);
    // Only a known address sets `userId`, so a decoy hash that happens to match still finds no
    // user.
    std::optional<int64_t> userId;
    if (known) userId = known->first;
    checkPasswordLater(*password, known ? known->second : store_.decoyHash(),
                       [this, email = *email, peer = r.peer, userId, done = std::move(done)](bool matches) {
                         // A user who can no longer be found after the check is answered as a
                         // wrong password, and the failure counts against the throttle.
                         auto user = matches && userId ? store_.userById(*userId) : std::nullopt;
                         if (!user) {
                           throttle_.failed(email, peer, now());
                           return done(fail(401, "invalid_credentials", "Wrong e-mail or password"));
                         }
                         // Suspension is reported only after a correct password, and it does not
                         // clear the throttle.
                         if (user->suspended) return done(fail(403, "suspended", "This account is suspended"));
                         throttle_.succeeded(email);
                         auto token = store_.createSession(user->id, now());
                         if (!token) return done(fail(500, "internal", "Could not sign in"));
                         done(ok({{"token", token.value()}, {"user", user->toJson()}}));
                       });
  });
  route("POST", "/auth/forgot_password", false, "", [this](const Request& r) -> Reply {
    auto email = text(r.body, "email", 254);
    if (!email) return missing("email");
    // The same answer whether or not the address is known, so nobody can probe for accounts.
    if (store_.userByEmail(*email)) {
      // Four random bytes are folded big-endian into a 32-bit number, reduced modulo 1000000, and
      // printed with zero padding: n = 42 gives "000042". `code` holds six digits plus the
      // terminator.
      auto random = secureRandomBytes(4);
      if (!random) return fail(500, "internal", "Try again");
      uint32_t n = 0;
      for (unsigned char c : random.value()) n = (n << 8) | c;
      char code[7];
      std::snprintf(code, sizeof code, "%06u", n % 1'000'000);
      if (!store_.storeResetCode(*email, code, now() + kResetCodeLifetimeMs)) return fail(500, "internal", "Try again");
      // Only the latest code per address is kept in `outbox_`. The log line "email code" is
      // appended under `dataDir_`, and a failed write is not reported.
      outbox_[*email] = code;
      std::ofstream(dataDir_ + "/outbox.log", std::ios::app) << *email << " " << code << "\n";
    }
    return ok();
  });
  route("POST", "/auth/verify_reset_code", false, "", [this](const Request& r) -> Reply {
    auto email = text(r.body, "email", 254);
    if (!email) return missing("email");
    auto code = text(r.body, "code", 12);
    if (!code) return missing("code");
    // Wrong codes count against the caller as wrong passwords do, and against the code itself.
    if (const int64_t wait = throttle_.waitMs("", r.peer, now()); wait > 0) return tooManyTries(wait);
    auto token = store_.redeemResetCode(*email, *code, now());
    if (!token) {
      // Only `invalid_code` counts as a failed try; other redeem errors are answered without
      // touching the throttle.
      if (token.error().code == "invalid_code") throttle_.failed("", r.peer, now());
      return fail(400, token.error().code, token.error().message);
    }
    return ok({{"reset_token", token.value()}});
  });
  routeLater("POST", "/auth/reset_password", [this](const Request& r, Done done) {
    auto token = text(r.body, "reset_token", 200);
    if (!token) return done(missing("reset_token"));
    auto password = text(r.body, "password", 200);
    if (!password || password->size() < 8) {
      return done(fail(400, "weak_password", "The password needs at least 8 characters"));
    }
    // The token is redeemed on the main loop before hashing, so a wrong token costs no hashing
    // work.
    auto userId = store_.redeemResetToken(*token, now());
    if (!userId) return done(fail(400, "invalid_token", "The reset link is wrong or has expired"));
    hashPasswordLater(*password, [this, userId = *userId, done = std::move(done)](std::string hash) {
      // A failed hash and a failed store write both answer 500.
      if (hash.empty() || !store_.setPasswordHash(userId, hash)) return done(fail(500, "internal", "Try again"));
      // Whoever knew the old password is signed out everywhere, and the owner may sign in at once.
      (void)store_.endSessions(userId);
      // Clearing the throttle on the user's address lifts any lockout left by earlier wrong
      // passwords.
      if (auto user = store_.userById(userId)) throttle_.succeeded(user->email);
      done(ok());
    });
  });
}

}  // namespace quillon
