import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import { CodeEntry, enterInBox, pasteCode } from "./CodeEntry";
import { mount, root, unmount } from "./testing";

afterEach(unmount);

describe("code entry rules", () => {
  test.each([
    // code, box, what arrived → code, focus (null: nothing changes)
    ["12", 4, "7", { code: "127", focus: 3 }],
    ["123456", 0, "9", { code: "923456", focus: 1 }],
    ["123456", 5, "0", { code: "123450", focus: 5 }],
    ["123456", 1, "", { code: "13456", focus: 1 }],
    ["12", 4, "", null],
    ["12", 2, "x", null],
    ["", 3, "4455", { code: "4455", focus: 3 }],
    ["9", 0, "12a3456789", { code: "123456", focus: 5 }],
  ])("%j, box %i, %j", (code, box, incoming, expected) => {
    expect(enterInBox(code, box, incoming)).toEqual(expected);
  });

  test.each([
    ["ab1-2c3.4 5x6!", { code: "123456", focus: 5 }],
    ["1234567", { code: "123456", focus: 5 }],
    ["code: 42", { code: "42", focus: 1 }],
    ["no digits here", null],
  ])("paste %j", (text, expected) => {
    expect(pasteCode(text)).toEqual(expected);
  });
});

function Entry() {
  const [code, setCode] = useState("");
  return (
    <>
      <CodeEntry code={code} onCode={setCode} />
      <output>{code}</output>
    </>
  );
}

const boxes = () => [...root.querySelectorAll<HTMLInputElement>('[role="group"] input')];
const shown = () => root.querySelector("output")!.textContent;

async function typeInto(box: HTMLInputElement, key: string) {
  await act(async () => {
    box.value = box.value + key;
    box.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: key }));
  });
}

async function paste(box: HTMLInputElement, text: string) {
  await act(async () => {
    const event = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "clipboardData", { value: { getData: () => text } });
    box.dispatchEvent(event);
  });
}

describe("CodeEntry", () => {
  test("six named boxes in a group; typing moves on, a key in a filled box replaces its digit", async () => {
    await mount(<Entry />);
    expect(root.querySelector('[role="group"]')!.getAttribute("aria-label")).toBe("Verification code");
    expect(boxes().map((b) => b.getAttribute("aria-label"))).toEqual([
      "Digit 1 of 6",
      "Digit 2 of 6",
      "Digit 3 of 6",
      "Digit 4 of 6",
      "Digit 5 of 6",
      "Digit 6 of 6",
    ]);
    expect(boxes()[0].getAttribute("autocomplete")).toBe("one-time-code");
    await typeInto(boxes()[0], "1");
    await typeInto(boxes()[1], "2");
    expect(document.activeElement).toBe(boxes()[2]);
    // A box beyond the end appends: the digit lands in the third box.
    await typeInto(boxes()[4], "3");
    expect(shown()).toBe("123");
    expect(document.activeElement).toBe(boxes()[3]);
    // The box already showed "1": the new key is what counts.
    await typeInto(boxes()[0], "9");
    expect(shown()).toBe("923");
    expect(boxes()[0].value).toBe("9");
    await typeInto(boxes()[1], "x");
    expect(shown()).toBe("923");
    expect(boxes()[1].value).toBe("2");
  });

  test("pastes keep six digits, a paste without digits does nothing, Backspace in an empty box goes back", async () => {
    await mount(<Entry />);
    await paste(boxes()[2], "1234567");
    expect(shown()).toBe("123456");
    expect(boxes().map((b) => b.value).join("")).toBe("123456");
    expect(document.activeElement).toBe(boxes()[5]);
    await paste(boxes()[0], "none at all");
    expect(shown()).toBe("123456");

    await paste(boxes()[0], "12");
    expect(document.activeElement).toBe(boxes()[1]);
    boxes()[4].focus();
    await act(async () => {
      boxes()[4].dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true, cancelable: true }));
    });
    expect(document.activeElement).toBe(boxes()[3]);
    expect(shown()).toBe("12");
  });
});
