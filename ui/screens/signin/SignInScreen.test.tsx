import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { SignInScreen } from "./SignInScreen";
import {
  alertText,
  button,
  click,
  failure,
  field,
  held,
  installFakeCore,
  mount,
  mouseDown,
  press,
  root,
  settle,
  type,
  unmount,
  type FakeCore,
} from "./testing";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
  core.answer("signin.rememberedEmails", () => ["trader@quillon.local", "a-very-long-address@quillon.local"]);
  core.answer("account.detectCountry", () => ({ code: "GB", name: "United Kingdom" }));
});
afterEach(unmount);

const heading = () => root.querySelector("h1")!.textContent;
const listbox = () => root.querySelector('[role="listbox"]');
const options = () => [...root.querySelectorAll('[role="option"]')].map((o) => o.textContent);

describe("sign in", () => {
  test("a refused sign-in shows the service's message and keeps both fields; blanks are refused at once", async () => {
    await mount(<SignInScreen />);
    expect(heading()).toBe("Sign in to Quillon");
    expect(document.activeElement).toBe(field("Email"));
    expect(field("Email").autocomplete).toBe("email");
    expect(field("Password").autocomplete).toBe("current-password");

    await type(field("Password"), "pass");
    await click(button("Sign in"));
    expect(alertText()).toBe("Enter your email and password");
    expect(core.paramsOf("signin.login")).toEqual([]);

    core.answer("signin.login", () => {
      throw failure("Invalid email or password");
    });
    await type(field("Email"), "  Trader@Quillon.local ");
    await click(button("Sign in"));
    expect(core.paramsOf("signin.login")).toEqual([
      { email: "Trader@Quillon.local", password: "pass", remember: true },
    ]);
    expect(alertText()).toBe("Invalid email or password");
    expect(field("Email").value).toBe("Trader@Quillon.local");
    expect(field("Password").value).toBe("pass");

    // Unticked, the core is told to forget the address; a failure without a message has the fallback.
    core.answer("signin.login", () => {
      throw failure("");
    });
    await click(field("Remember my email on this device"));
    await click(button("Sign in"));
    expect(core.paramsOf("signin.login")[1].remember).toBe(false);
    expect(alertText()).toBe("Sign in failed");
  });

  test("two Enters while busy start one sign-in; the button shows it is busy", async () => {
    const login = held();
    core.answer("signin.login", login.handler);
    await mount(<SignInScreen />);
    await type(field("Email"), "trader@quillon.local");
    await type(field("Password"), "pass-1234");
    await press(field("Password"), "Enter");
    await press(field("Password"), "Enter");
    expect(core.paramsOf("signin.login")).toHaveLength(1);
    expect(button("Signing in…").disabled).toBe(true);
    login.release();
    await settle();
    expect(button("Sign in").disabled).toBe(false);
  });

  test("the password's reveal button switches the field and names what it will do", async () => {
    await mount(<SignInScreen />);
    expect(field("Password").type).toBe("password");
    await click(button("Show password"));
    expect(field("Password").type).toBe("text");
    expect(button("Hide password").title).toBe("Hide password");
  });

  test("switching mode empties the fields", async () => {
    await mount(<SignInScreen />);
    await type(field("Email"), "trader@quillon.local");
    await click(button("Create one"));
    expect(heading()).toBe("Create your Quillon account");
    expect(document.activeElement).toBe(field("First name"));
    await type(field("Email"), "someone@quillon.local");
    await click(button("Sign in"));
    expect(heading()).toBe("Sign in to Quillon");
    expect(field("Email").value).toBe("");
    await click(button("Forgot password?"));
    expect(field("Email").value).toBe("");
  });
});

describe("the remembered addresses", () => {
  test("focus offers them; choosing fills the field and moves to the password", async () => {
    await mount(<SignInScreen />);
    expect(options()).toEqual(["trader@quillon.local", "a-very-long-address@quillon.local"]);
    expect(field("Email").getAttribute("aria-expanded")).toBe("true");
    await mouseDown(root.querySelectorAll('[role="option"]')[0]);
    expect(field("Email").value).toBe("trader@quillon.local");
    expect(listbox()).toBeNull();
    expect(document.activeElement).toBe(field("Password"));
  });

  test("the cross forgets an address without choosing it", async () => {
    core.answer("signin.forgetEmail", () => ["a-very-long-address@quillon.local"]);
    await mount(<SignInScreen />);
    const cross = root.querySelector<HTMLButtonElement>('[role="option"] button')!;
    expect(cross.title).toBe("Forget this email");
    await mouseDown(cross);
    await click(cross);
    expect(core.paramsOf("signin.forgetEmail")).toEqual([{ email: "trader@quillon.local" }]);
    expect(options()).toEqual(["a-very-long-address@quillon.local"]);
    expect(field("Email").value).toBe("");
  });

  test("Delete forgets the highlighted address from the keyboard, and says so to assistive technology", async () => {
    let kept = ["trader@quillon.local", "a-very-long-address@quillon.local"];
    core.answer("signin.forgetEmail", (params) => (kept = kept.filter((a) => a !== (params as { email: string }).email)));
    await mount(<SignInScreen />);
    const email = field("Email");
    const option = root.querySelector('[role="option"]')!;
    expect(document.getElementById(option.getAttribute("aria-describedby")!)?.textContent).toBe(
      "Press Delete to forget this email",
    );
    // Nothing highlighted: Delete is the field's own key and forgets nothing.
    await press(email, "Delete");
    expect(core.paramsOf("signin.forgetEmail")).toEqual([]);

    await press(email, "ArrowDown");
    await press(email, "ArrowDown");
    await press(email, "Delete");
    expect(core.paramsOf("signin.forgetEmail")).toEqual([{ email: "a-very-long-address@quillon.local" }]);
    expect(options()).toEqual(["trader@quillon.local"]);
    // The highlight moves to the address now last, so Delete can go on; the field is untouched.
    expect(email.getAttribute("aria-activedescendant")).toBe("signin-remembered-0");
    expect(email.value).toBe("");
    await press(email, "Delete");
    expect(core.paramsOf("signin.forgetEmail")).toHaveLength(2);
    expect(listbox()).toBeNull();
    expect(email.getAttribute("aria-expanded")).toBe("false");
  });

  test("a press outside closes; arrows and Enter choose, Escape closes, Enter without a choice signs in", async () => {
    await mount(<SignInScreen />);
    await mouseDown(root.querySelector("h1")!);
    expect(listbox()).toBeNull();

    const email = field("Email");
    await press(email, "ArrowDown");
    await press(email, "ArrowDown");
    expect(email.getAttribute("aria-activedescendant")).toBe("signin-remembered-1");
    await press(email, "ArrowUp");
    await press(email, "Enter");
    expect(email.value).toBe("trader@quillon.local");
    expect(core.paramsOf("signin.login")).toEqual([]);

    email.focus();
    await press(email, "ArrowDown");
    await press(email, "Escape");
    expect(listbox()).toBeNull();
    await press(email, "Enter");
    // Nothing highlighted: Enter is the button (no password yet).
    expect(alertText()).toBe("Enter your email and password");
  });
});

describe("create an account", () => {
  test("the button waits for every field, the rules and a matching confirmation", async () => {
    core.answer("serviceSession.register", () => {
      throw failure("Email already registered");
    });
    await mount(<SignInScreen />);
    await click(button("Create one"));
    expect(field("Country").value).toBe("United Kingdom");
    expect(field("Country").disabled).toBe(true);
    const create = () => button("Create account");

    await type(field("First name"), " Ada ");
    await type(field("Last name"), "Lovelace");
    await type(field("Email"), " ada@quillon.local ");
    await type(field("Password"), "Abcdefg1");
    const unmet = [...root.querySelectorAll(".password-rules li")].filter((li) => li.textContent?.endsWith("not met"));
    expect(unmet.map((li) => li.textContent)).toEqual(["A special character: not met"]);
    await type(field("Confirm password"), "Abcdefg1");
    expect(create().disabled).toBe(true);

    await type(field("Password"), "Abcdefg1!");
    await type(field("Confirm password"), "A");
    expect(root.querySelector(".password-mismatch")!.textContent).toBe("Passwords don't match");
    expect(create().disabled).toBe(true);
    await press(field("Confirm password"), "Enter");
    expect(core.paramsOf("serviceSession.register")).toEqual([]);

    await type(field("Confirm password"), "Abcdefg1!");
    expect(root.querySelector(".password-mismatch")!.textContent).toBe("");
    expect(create().disabled).toBe(false);
    await press(field("Confirm password"), "Enter");
    expect(core.paramsOf("serviceSession.register")).toEqual([
      { email: "ada@quillon.local", firstName: "Ada", lastName: "Lovelace", password: "Abcdefg1!" },
    ]);
    expect(alertText()).toBe("Email already registered");
    expect(field("First name").value).toBe(" Ada ");
  });

  test("a country the service cannot place leaves the field empty", async () => {
    core.answer("account.detectCountry", () => ({ code: null, name: null }));
    await mount(<SignInScreen />);
    await click(button("Create one"));
    expect(field("Country").value).toBe("");
    expect(field("Country").placeholder).toBe("Detecting from your IP address…");
  });
});

describe("reset the password", () => {
  test("e-mail, code, new password and done, each step with its first field focused", async () => {
    await mount(<SignInScreen />);
    await click(button("Forgot password?"));
    expect(heading()).toBe("Reset your password");
    await click(button("Send reset code"));
    expect(alertText()).toBe("Enter your email");
    await type(field("Email"), " trader@quillon.local ");
    await press(field("Email"), "Enter");
    expect(core.paramsOf("account.forgotPassword")).toEqual([{ email: "trader@quillon.local" }]);

    expect(root.querySelector("strong")!.textContent).toBe("trader@quillon.local");
    const firstBox = root.querySelector<HTMLInputElement>('[aria-label="Digit 1 of 6"]')!;
    expect(document.activeElement).toBe(firstBox);
    expect(button("Verify code").disabled).toBe(true);
    await type(firstBox, "123456");
    core.answer("account.verifyResetCode", () => {
      throw failure("");
    });
    await click(button("Verify code"));
    expect(alertText()).toBe("Invalid or expired code");
    core.answer("account.verifyResetCode", () => null);
    await click(button("Verify code"));
    expect(core.paramsOf("account.verifyResetCode")[1]).toEqual({ email: "trader@quillon.local", code: "123456" });

    expect(document.activeElement).toBe(field("New password"));
    expect(field("New password").autocomplete).toBe("new-password");
    await type(field("New password"), "N3w-password");
    await type(field("Confirm new password"), "N3w-password");
    await press(field("Confirm new password"), "Enter");
    expect(core.paramsOf("account.resetPassword")).toEqual([{ password: "N3w-password" }]);
    expect(root.textContent).toContain("Your password has been changed. You can now sign in with your new password.");
    await click(button("Back to sign in"));
    expect(heading()).toBe("Sign in to Quillon");
  });

  test("a refused new password can leave the step: back to sign in forgets the reset", async () => {
    core.answer("account.resetPassword", () => {
      throw failure("The reset link is wrong or has expired");
    });
    await mount(<SignInScreen />);
    await click(button("Forgot password?"));
    await type(field("Email"), "trader@quillon.local");
    await click(button("Send reset code"));
    await type(root.querySelector<HTMLInputElement>('[aria-label="Digit 1 of 6"]')!, "123456");
    await click(button("Verify code"));
    await type(field("New password"), "N3w-password");
    await type(field("Confirm new password"), "N3w-password");
    await click(button("Set new password"));
    expect(alertText()).toBe("The reset link is wrong or has expired");
    await click(button("Back to sign in"));
    expect(heading()).toBe("Sign in to Quillon");
    expect(core.calls.map((c) => c.method)).toContain("account.cancelReset");
  });

  test("another e-mail goes back a step with the code and error cleared", async () => {
    core.answer("account.verifyResetCode", () => {
      throw failure("Wrong code");
    });
    await mount(<SignInScreen />);
    await click(button("Forgot password?"));
    await type(field("Email"), "trader@quillon.local");
    await click(button("Send reset code"));
    await type(root.querySelector<HTMLInputElement>('[aria-label="Digit 1 of 6"]')!, "654321");
    await click(button("Verify code"));
    expect(alertText()).toBe("Wrong code");
    await click(button("Use a different email"));
    expect(field("Email").value).toBe("trader@quillon.local");
    expect(alertText()).toBeNull();
    await click(button("Send reset code"));
    expect(root.querySelector<HTMLInputElement>('[aria-label="Digit 1 of 6"]')!.value).toBe("");
  });
});
