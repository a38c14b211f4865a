// The window-control wrapper, loaded on demand. A close request of the main
// window is held while the page has a close handler; the handler runs, then the
// page destroys its own window, which ends the program.

import { invoke, listen } from "./host";

export const CLOSE_REQUESTED_EVENT = "window://close-requested";

export interface WindowHandle {
  readonly label: string;
  onCloseRequested(handler: () => void | Promise<void>): Promise<() => void>;
  destroy(): Promise<void>;
}

export function currentWindow(): WindowHandle {
  const handle: WindowHandle = {
    label: "main",
    async onCloseRequested(handler) {
      const stop = await listen(CLOSE_REQUESTED_EVENT, () => {
        void (async () => {
          try {
            await handler();
          } finally {
            await handle.destroy();
          }
        })();
      });
      await invoke("window.holdClose", { held: true });
      return () => {
        stop();
        void invoke("window.holdClose", { held: false }).catch(() => undefined);
      };
    },
    destroy() {
      return invoke("window.destroy");
    },
  };
  return handle;
}
