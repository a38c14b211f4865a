import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test, vi } from "vitest";
import { Channel, type CallMessage, type Reply } from "./channel";
import { PageShown, useCoreState } from "./state";

let renders = 0;
function Shows({ source }: { source: Channel }) {
  const app = useCoreState<{ version: string }>("app", source);
  renders++;
  return <p id="out">{app ? app.version : "none"}</p>;
}

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

function channelAnswering(held: unknown): Channel {
  return new Channel({
    post: async (message: CallMessage): Promise<Reply> =>
      message.method === "state.get" ? { ok: true, value: held } : { ok: false, error: { message: "no" } },
  });
}

describe("useCoreState", () => {
  test("starts from the core's held value, then follows state messages", async () => {
    const source = channelAnswering({ version: "0.3.0" });
    await act(async () => render(<Shows source={source} />, root));
    await vi.waitFor(() => expect(root.querySelector("#out")!.textContent).toBe("0.3.0"));
    await act(() => source.receive({ state: "app", value: { version: "0.4.0" } }));
    expect(root.querySelector("#out")!.textContent).toBe("0.4.0");
    await act(() => source.receive({ state: "other", value: { version: "x" } }));
    expect(root.querySelector("#out")!.textContent).toBe("0.4.0");
  });

  test("stops following after unmount", async () => {
    const source = channelAnswering(null);
    await act(async () => render(<Shows source={source} />, root));
    expect(root.querySelector("#out")!.textContent).toBe("none");
    await act(async () => render(null, root));
    source.receive({ state: "app", value: { version: "late" } });
    expect(root.textContent).toBe("");
  });

  test("a hidden page does not render with new snapshots and shows the latest when shown again", async () => {
    const source = channelAnswering(null);
    source.receive({ state: "app", value: { version: "1" } });
    const page = (shown: boolean) => (
      <PageShown.Provider value={shown}>
        <Shows source={source} />
      </PageShown.Provider>
    );
    await act(async () => render(page(false), root));
    expect(root.querySelector("#out")!.textContent).toBe("1");
    const before = renders;
    await act(() => {
      source.receive({ state: "app", value: { version: "2" } });
      source.receive({ state: "app", value: { version: "3" } });
    });
    expect(renders).toBe(before);
    await act(async () => render(page(true), root));
    expect(root.querySelector("#out")!.textContent).toBe("3");
    await act(() => source.receive({ state: "app", value: { version: "4" } }));
    expect(root.querySelector("#out")!.textContent).toBe("4");
  });
});
