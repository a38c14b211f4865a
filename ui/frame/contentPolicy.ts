// Reports every refusal of the page's content policy to the core's log, so that a
// blocked script, style, font or image shows up in the program's output instead of
// failing silently in the web view.

import type { Channel, Unlisten } from "../bridge/channel";

/** The parts of a violation report that say what was refused and where. */
export function describeViolation(event: SecurityPolicyViolationEvent): string {
  const blocked = event.blockedURI || "inline";
  const where = event.sourceFile ? ` at ${event.sourceFile}:${event.lineNumber}:${event.columnNumber}` : "";
  const sample = event.sample ? ` (${event.sample.slice(0, 40)})` : "";
  return `content policy refused ${blocked} by ${event.effectiveDirective || event.violatedDirective}${where}${sample}`;
}

/** Sends each violation of the page's content policy to the core as a warning. */
export function reportPolicyViolations(source: Channel, target: EventTarget = document): Unlisten {
  const report = (event: Event) => {
    const message = describeViolation(event as SecurityPolicyViolationEvent);
    source.call("app.log", { level: "warn", message }).catch(() => console.warn(message));
  };
  target.addEventListener("securitypolicyviolation", report);
  return () => target.removeEventListener("securitypolicyviolation", report);
}
