// The page's calls on the broker session (`broker.*`): the shared interface values,
// restoring, switching, balances, logging out, toasts, and the Deriv sign-in of the
// connect panel. Arguments are read with the typed readers; a bad one fails
// "InvalidArgs" naming it. Nothing answered here carries a token, a client id or an
// OTP address. Filled in by ClientCore, which owns the session; main thread only.
#pragma once

#include "core/app/bridge_methods.h"
#include "core/broker/broker_session.h"

namespace quillon {

void addBrokerMethods(BridgeMethods& methods, BrokerSession& session);

}  // namespace quillon
