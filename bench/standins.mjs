// The two stand-ins on loopback for whole-program benchmarks, the program's configuration
// on them (as tests/e2e/run writes it), and an xdg-open that records the address the
// program opens (the Deriv consent page) instead of opening a browser.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** Starts a stand-in binary on a free loopback port; resolves with the child and its base address. */
export function startStandin(binary, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["--listen", "127.0.0.1:0", ...args], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
    child.stdout.on("data", (chunk) => {
      const match = chunk.toString().match(/^listening on (http:\/\/\S+)/m);
      if (match) resolve({ child, base: match[1] });
    });
    child.on("exit", () => reject(new Error(`${binary} ended`)));
  });
}

/** The program's configuration on both stand-ins, as tests/e2e/run writes it. */
export function standinConfig(derivBase, serviceBase) {
  const host = derivBase.replace("http://", "");
  return {
    deriv_ws_url: `ws://${host}/websockets/v3?app_id=1`,
    deriv_public_ws_url: `ws://${host}/trading/v1/options/ws/public`,
    deriv_oauth_auth_url: `${derivBase}/oauth2/auth`,
    deriv_oauth_token_url: `${derivBase}/oauth2/token`,
    deriv_rest_base: derivBase,
    deriv_client_id: "quillon-desktop",
    deriv_redirect_uri: `${serviceBase}/deriv/callback`,
    service_base_url: `${serviceBase}/api`,
  };
}

/** A folder holding an xdg-open that appends its argument to `log` instead of opening it. */
export function openerShim(dir) {
  const folder = join(dir, "shim");
  const log = join(dir, "opened.log");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(folder, "xdg-open"), 0o755);
  return { folder, log };
}
