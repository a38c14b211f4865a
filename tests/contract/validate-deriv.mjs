// Validates a deriv-sandbox record (JSON lines of {dir, stream, message}) against
// the official options-API schemas: every message the client sent against its
// call's request schema, every answer against its call's response schema.
// Usage: node tests/contract/validate-deriv.mjs RECORD.jsonl SCHEMA_DIR
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const Ajv = require("ajv-draft-04");

const [recordPath, schemaDir] = process.argv.slice(2);
const ajv = new Ajv({ strict: false, allErrors: true });
const cache = new Map();
function schema(name) {
  if (!cache.has(name)) cache.set(name, ajv.compile(JSON.parse(readFileSync(join(schemaDir, `${name}.schema.json`), "utf8"))));
  return cache.get(name);
}

const calls = ["ping", "forget", "ticks_history", "ticks", "contracts_for", "proposal_open_contract", "proposal", "buy",
  "sell", "portfolio", "balance"];
const responseFor = {
  tick: "ticks", candles: "ticks_history", ohlc: "ticks_history", ping: "ping", forget: "forget",
  contracts_for: "contracts_for", proposal: "proposal", buy: "buy", sell: "sell", portfolio: "portfolio",
  proposal_open_contract: "proposal_open_contract", balance: "balance",
};

let checked = 0;
const failures = [];
for (const line of readFileSync(recordPath, "utf8").split("\n").filter(Boolean)) {
  const { dir, stream, message } = JSON.parse(line);
  if (stream === "legacy" || message === null) continue;  // the options API's schemas cover the options streams
  let name;
  if (dir === "in") {
    const call = calls.find((c) => c in message);
    if (!call) continue;
    name = `${call}_request`;
  } else {
    if (message.error) continue;  // error envelopes carry no payload to check
    const call = responseFor[message.msg_type];
    if (!call) continue;
    name = `${call}_response`;
  }
  const validate = schema(name);
  checked++;
  if (!validate(message)) failures.push(`${dir} ${name}: ${ajv.errorsText(validate.errors)}: ${JSON.stringify(message).slice(0, 300)}`);
}
if (failures.length) {
  console.error(failures.slice(0, 20).join("\n"));
  console.error(`${failures.length} of ${checked} messages do not validate`);
  process.exit(1);
}
if (checked === 0) {
  console.error("no messages to validate");
  process.exit(1);
}
console.log(`${checked} messages validate against the options API schemas`);
