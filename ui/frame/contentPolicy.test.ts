import { describe, expect, test, vi } from "vitest";
import { Channel, type CallMessage, type Reply } from "../bridge/channel";
import { reportPolicyViolations } from "./contentPolicy";

/** A violation report as the web view fires it on the document. */
function violation(fields: Partial<SecurityPolicyViolationEvent>): Event {
  return Object.assign(new Event("securitypolicyviolation"), {
    blockedURI: "",
    effectiveDirective: "",
    violatedDirective: "",
    sourceFile: "",
    lineNumber: 0,
    columnNumber: 0,
    sample: "",
    ...fields,
  });
}

function recordingChannel(reply: Reply = { ok: true, value: null }) {
  const calls: CallMessage[] = [];
  const channel = new Channel({
    async post(message) {
      calls.push(message);
      return reply;
    },
  });
  return { channel, calls };
}

describe("content policy reports", () => {
  test("each violation reaches the core's log, saying what was refused, by which directive and where", () => {
    const { channel, calls } = recordingChannel();
    const target = new EventTarget();
    const stop = reportPolicyViolations(channel, target);
    target.dispatchEvent(
      violation({
        blockedURI: "inline",
        effectiveDirective: "script-src-elem",
        sourceFile: "app://localhost/index.html",
        lineNumber: 3,
        columnNumber: 9,
        sample: "window.injected = true",
      }),
    );
    target.dispatchEvent(violation({ blockedURI: "http://127.0.0.1:9/a.png", violatedDirective: "img-src 'self'" }));
    stop();
    target.dispatchEvent(violation({ blockedURI: "after", effectiveDirective: "font-src" }));
    expect(calls.map((call) => [call.method, call.params])).toEqual([
      [
        "app.log",
        {
          level: "warn",
          message:
            "content policy refused inline by script-src-elem at app://localhost/index.html:3:9 (window.injected = true)",
        },
      ],
      ["app.log", { level: "warn", message: "content policy refused http://127.0.0.1:9/a.png by img-src 'self'" }],
    ]);
  });

  test("a core that cannot log leaves the report on the console", async () => {
    const { channel } = recordingChannel({ ok: false, error: { message: "unknown method", code: "UnknownMethod" } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const target = new EventTarget();
    reportPolicyViolations(channel, target);
    target.dispatchEvent(violation({ effectiveDirective: "style-src-attr" }));
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("content policy refused inline by style-src-attr"));
    warn.mockRestore();
  });
});
