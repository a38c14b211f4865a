// The service session's bridge methods and its page snapshot.
//   serviceSession.register {email, firstName, lastName, password} → the user
//   serviceSession.login {email, password} → the user; a refusal is the service's
//       error (message, code, status)
//   serviceSession.logout → null
//   serviceSession.dismissBroadcast {id} → null
//   serviceSession.setFavoriteSymbol {symbol} → null (the favourite is set at once)
//   serviceSession.stopImpersonating → null
//   app.reportPage {visible, focused} → null: the page's visibility and window focus,
//       at start and on each change
// The snapshot "serviceSession" is {ready, user {id, name, email, role},
// account {status, broadcasts, favorite_symbol, sim_account}, suspended, configVersion,
// impersonating {adminUser}}; it never carries a token.
#pragma once

#include <nlohmann/json.hpp>

#include "core/app/bridge_methods.h"
#include "core/service/service_session.h"

namespace quillon {

void addServiceSessionMethods(BridgeMethods& methods, ServiceSession& session);

nlohmann::json serviceSessionSnapshot(const ServiceSession& session);

}  // namespace quillon
