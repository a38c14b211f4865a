#!/usr/bin/env node
// Registers the program as an OAuth client of the Deriv stand-in:
//   register-deriv-client.mjs DERIV_URL CLIENT_ID REDIRECT_URI
// Deriv's consent page redirects only to addresses registered for the client.
const [deriv, clientId, redirectUri] = process.argv.slice(2);
if (!deriv || !clientId || !redirectUri) {
  console.error("usage: register-deriv-client.mjs DERIV_URL CLIENT_ID REDIRECT_URI");
  process.exit(2);
}
try {
  const answer = await fetch(`${deriv}/_control/oauth/client`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ client_id: clientId, redirect_uri: redirectUri }),
  });
  if (!answer.ok) {
    console.error(`register-deriv-client: ${answer.status} ${await answer.text()}`);
    process.exit(1);
  }
} catch (error) {
  console.error(`register-deriv-client: ${error.message}`);
  process.exit(1);
}
