import { describe, expect, test } from "vitest";
import { balanceText, countFrom, initials, maskLoginId, navFrom } from "./display";

describe("maskLoginId", () => {
  test.each([
    [undefined, ""],
    ["", ""],
    [42, ""],
    ["A", "A"],
    ["AB", "AB"],
    ["ABC", "ABC"],
    ["ABCD", "AB*D"],
    ["VRTC123", "VR****3"],
    ["CR123456", "CR12*****56"],
    ["CR1234567", "CR12*****67"],
    ["MF12345678901", "MF12*****01"],
  ])("%j → %j", (id, shown) => {
    expect(maskLoginId(id)).toBe(shown);
  });
});

describe("initials", () => {
  test.each([
    ["Trader Quillon", "CR1", "TQ"],
    ["  mary ann  de  vries ", null, "MV"],
    ["demo", "CR1", "DE"],
    ["Émile", null, "ÉM"],
    ["", "cr1234567", "CR"],
    [null, "  ", "Q"],
    [undefined, 17, "Q"],
  ])("%j / %j → %s", (name, loginid, expected) => {
    expect(initials(name, loginid)).toBe(expected);
  });
});

describe("balanceText", () => {
  test.each([
    [1234.5, "$1,234.50"],
    [0, "$0.00"],
    [-5, "-$5.00"],
    [-0.001, "$0.00"],
    [1e6, "$1,000,000.00"],
    ["12", null],
    [NaN, null],
    [null, null],
  ])("%j → %j", (value, expected) => {
    expect(balanceText(value)).toBe(expected);
  });
});

test("an unknown or missing nav reads as the Dashboard", () => {
  expect(navFrom("positions").label).toBe("Positions");
  for (const nav of ["settings", "", null, 3]) expect(navFrom(nav).id).toBe("dashboard");
});

test("counts: only whole positive numbers count", () => {
  expect([12, 0, -1, "3", undefined, 2.7].map(countFrom)).toEqual([12, 0, 0, 0, 0, 2]);
});
