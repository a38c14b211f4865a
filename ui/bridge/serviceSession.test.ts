import { expect, test } from "vitest";
import { signInStatus, type ServiceSessionState } from "./serviceSession";

const state = (over: Partial<ServiceSessionState>): ServiceSessionState => ({
  ready: true,
  user: null,
  account: null,
  suspended: false,
  configVersion: 0,
  impersonating: null,
  ...over,
});

test("the status line names the signed-in user only once the session is ready", () => {
  const trader = { id: 7, name: "Trader Quillon", email: "trader@quillon.local", role: "user" };
  expect(signInStatus(undefined)).toBeNull();
  expect(signInStatus(state({ ready: false, user: trader }))).toBeNull();
  expect(signInStatus(state({ user: trader }))).toBe("Signed in to Quillon as Trader Quillon");
  expect(signInStatus(state({}))).toBe("Not signed in to Quillon");
});
