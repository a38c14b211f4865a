import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "./ErrorScreen";
import { FakeCore } from "./fakeCore";
import tokensCss from "./tokens.css?raw";
import frameCss from "./frame.css?raw";

const core = new FakeCore();
const root = document.createElement("div");
document.body.append(root);
afterEach(() => {
  render(null, root);
  vi.restoreAllMocks();
});

function Broken({ fail }: { fail: unknown }): null {
  throw fail;
}

test.each([
  [new Error("bad snapshot"), "bad snapshot"],
  ["a thrown text", "a thrown text"],
])("a failure below the root shows the error screen, logged to the console and the core (%s)", async (fail, message) => {
  const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  await act(() =>
    render(
      <ErrorBoundary>
        <p>before</p>
        <Broken fail={fail} />
      </ErrorBoundary>,
      root,
    ),
  );
  const screen = root.querySelector(".error-screen")!;
  expect(screen.querySelector("h1")!.textContent).toBe("Quillon hit an error");
  expect(screen.querySelector(".error-screen__message")!.textContent).toBe(message);
  expect(screen.querySelector(".error-screen__stack") !== null).toBe(fail instanceof Error);
  expect(root.textContent).not.toContain("before");
  expect(consoleError.mock.calls.some(([first, error]) => first === "Quillon crashed:" && error === fail)).toBe(true);
  await vi.waitFor(() => expect(core.paramsOf("app.log")).toContainEqual({ level: "warn", message: `Quillon crashed: ${message}` }));
});

test("the error screen's background is a fixed token, the same in both themes", () => {
  const rule = frameCss.match(/\.error-screen \{[^}]*\}/)![0];
  expect(rule).toMatch(/background: var\(--error-bg\);/);
  expect(rule).toMatch(/color: var\(--error-text\);/);
  const lightBlock = tokensCss.match(/\[data-theme="light"\] \{[^}]*\}/)![0];
  expect(lightBlock).not.toContain("--error-bg");
});
