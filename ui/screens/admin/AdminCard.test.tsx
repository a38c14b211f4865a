import { afterEach, beforeEach, describe, expect, test } from "vitest";
import {
  alertText,
  button,
  click,
  failure,
  field,
  installFakeCore,
  mount,
  press,
  root,
  type,
  unmount,
  type FakeCore,
} from "../signin/testing";
import { AdminCard } from "./AdminCard";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
});
afterEach(unmount);

describe("AdminCard", () => {
  test("names the administrator and views as the user of an e-mail, showing why not", async () => {
    core.answer("admin.viewAsUser", () => {
      throw failure("No user with that email", "NotFound");
    });
    await mount(<AdminCard />);
    await core.deliver("serviceSession", {
      ready: true,
      user: { id: 1, name: "Ada Admin", email: "admin@quillon.local", role: "admin" },
      account: null,
      suspended: false,
      configVersion: 0,
      impersonating: null,
    });
    expect(root.querySelector("h1")!.textContent).toBe("Administration");
    expect(root.textContent).toContain("Ada Admin");
    expect(root.textContent).toContain("admin@quillon.local");
    expect(root.textContent).toContain("The administration console is not part of the desktop app yet.");
    expect(document.activeElement).toBe(field("User email"));
    expect(button("Sign out").querySelector(".ti-logout")).not.toBeNull();

    await press(field("User email"), "Enter");
    expect(alertText()).toBe("Enter the user's email");
    expect(core.paramsOf("admin.viewAsUser")).toEqual([]);
    await type(field("User email"), "nobody@quillon.local");
    await click(button("View as user"));
    expect(core.paramsOf("admin.viewAsUser")).toEqual([{ email: "nobody@quillon.local" }]);
    expect(alertText()).toBe("No user with that email");
    expect(field("User email").value).toBe("nobody@quillon.local");
  });
});
