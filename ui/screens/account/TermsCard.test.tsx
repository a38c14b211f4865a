import { afterEach, beforeEach, describe, expect, test } from "vitest";
import {
  alertText,
  button,
  click,
  failure,
  field,
  installFakeCore,
  mount,
  root,
  unmount,
  type FakeCore,
} from "../signin/testing";
import { TermsCard } from "./TermsCard";
import { TermsUnavailableCard } from "./TermsUnavailableCard";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
});
afterEach(unmount);

const TERMS = { key: "terms", version: 4, accepted: false, title: null, content: "1. About\nThese terms.\n\n2. Risk" };
const box = () => root.querySelector(".terms-box")!;

describe("TermsCard", () => {
  test("a document that fails to load keeps Proceed disabled, with its message, even when ticked", async () => {
    core.answer("documents.get", () => {
      throw failure("Could not reach the Quillon server", "network_error");
    });
    await mount(<TermsCard />);
    expect(core.paramsOf("documents.get")).toEqual([{ key: "terms" }]);
    expect(alertText()).toBe("Could not load the Terms and Conditions. Check your connection and try again.");
    expect(box().textContent).toBe("Loading…");
    await click(field("I have read and accept the Terms and Conditions."));
    expect(button("Proceed").disabled).toBe(true);
  });

  test("Proceed accepts the loaded version once ticked; a refusal shows the service's message", async () => {
    core.answer("documents.get", () => TERMS);
    core.answer("documents.accept", () => {
      throw failure("Down for maintenance");
    });
    await mount(<TermsCard />);
    expect(box().textContent).toBe(TERMS.content);
    expect(document.activeElement).toBe(field("I have read and accept the Terms and Conditions."));
    expect(button("Proceed").disabled).toBe(true);
    await click(field("I have read and accept the Terms and Conditions."));
    await click(button("Proceed"));
    expect(core.paramsOf("documents.accept")).toEqual([{ version: 4 }]);
    expect(alertText()).toBe("Down for maintenance");

    core.answer("documents.accept", () => {
      throw failure("");
    });
    await click(button("Proceed"));
    expect(alertText()).toBe("Could not record acceptance - please try again.");
  });
});

describe("TermsUnavailableCard", () => {
  test("shows the frame's reason; Try again asks the frame, Sign out signs out", async () => {
    await mount(<TermsUnavailableCard />);
    await core.deliver("frame", { screen: "termsUnavailable", main: null, termsError: "The service is down" });
    expect(alertText()).toBe("The service is down");
    await click(button("Try again"));
    await click(button("Sign out"));
    expect(core.calls.map((c) => c.method).filter((m) => m !== "state.get")).toEqual([
      "frame.retryTerms",
      "serviceSession.logout",
    ]);
  });
});
