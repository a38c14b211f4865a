import { describe, expect, test } from "vitest";
import { meetsAllRules, passwordRules } from "./PasswordRules";

const unmet = (password: string) =>
  passwordRules(password)
    .filter((rule) => !rule.met)
    .map((rule) => rule.label);

describe("password rules", () => {
  test.each([
    // Letters of both cases and a digit: only the special character is missing.
    ["Abcdefg1", ["A special character"]],
    // A blank, or an accented letter, is a special character.
    ["Abc efg1", []],
    ["Abcdéfg1", []],
    ["Ab1!", ["At least 8 characters"]],
    ["ABCDEFG1!", ["A lowercase letter"]],
    ["abcdefg1!", ["An uppercase letter"]],
    ["Abcdefgh!", ["A number"]],
    ["", ["At least 8 characters", "A lowercase letter", "An uppercase letter", "A number", "A special character"]],
  ])("%j fails %j", (password, failing) => {
    expect(unmet(password)).toEqual(failing);
    expect(meetsAllRules(password)).toBe(failing.length === 0);
  });

  test("the rules come in their fixed order", () => {
    expect(passwordRules("x").map((rule) => rule.label)).toEqual([
      "At least 8 characters",
      "A lowercase letter",
      "An uppercase letter",
      "A number",
      "A special character",
    ]);
  });
});
