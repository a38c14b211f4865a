// The page's root: the error screen boundary, then the gate. Nothing shows until the
// core's `frame`, `serviceSession` and `brokerSession` snapshots are known; then the
// route table says what the gate's screen shows. With the main frame come the toasts
// and the trade screen's question, over whichever view it shows.

import { useEffect, useLayoutEffect, useState } from "preact/hooks";
import type { BrokerSessionState } from "../bridge/brokerSession";
import { channel } from "../bridge/channel";
import { FRAME_STATE, readFrame, reportPainted } from "../bridge/frame";
import type { ServiceSessionState } from "../bridge/serviceSession";
import { useCoreState } from "../bridge/state";
import { readUpdate } from "./Banners";
import { ErrorBoundary } from "./ErrorScreen";
import { MainFrame } from "./MainFrame";
import { QuestionDialog, questionText } from "./QuestionDialog";
import { Toasts } from "./Toasts";
import { countFrom } from "./display";
import { logPageError } from "./pageErrors";
import { GATE_ROUTES, MAIN_ROUTES } from "./routes";

export function App() {
  return (
    <ErrorBoundary>
      <Gate />
    </ErrorBoundary>
  );
}

let paintReported = false;

/** The states the gate needs before it shows anything; the page asks for them before its first render. */
export const GATE_STATES = [FRAME_STATE, "serviceSession", "brokerSession"] as const;

/** Calls `then` once the next frame is painted (a task queued from a frame callback runs after its paint). */
function afterNextPaint(then: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(then, 0));
  else setTimeout(then, 0);
}

/**
 * Reports the first gate screen that shows something, once it is painted with its
 * fonts: the first frame after the render when every font it needed was there, or
 * else the frame after the fonts are ready (the page preloads them, so mostly the
 * first).
 */
function usePaintReport(screen: string | null) {
  useLayoutEffect(() => {
    if (paintReported || screen === null || screen === "blank") return;
    paintReported = true;
    const fonts = document.fonts as FontFaceSet | undefined;
    let loading = fonts?.status === "loading";
    const sawLoading = () => (loading = true);
    fonts?.addEventListener("loading", sawLoading);
    void new Promise<void>((painted) => afterNextPaint(painted))
      .then(() => {
        fonts?.removeEventListener("loading", sawLoading);
        if (!fonts || (!loading && fonts.status === "loaded")) return undefined;
        return fonts.ready.then(() => new Promise<void>((painted) => afterNextPaint(painted)));
      })
      .then(() => reportPainted(screen))
      .catch((error: unknown) => logPageError("reporting the first paint failed", error));
  }, [screen]);
}

/** The program's version as the core tells it. */
function useVersion(): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    channel()
      .call<{ version?: unknown }>("core.about")
      .then((about) => setVersion(typeof about?.version === "string" ? about.version : ""))
      .catch((error: unknown) => logPageError("asking the version failed", error));
  }, []);
  return version;
}

function Gate() {
  const frame = readFrame(useCoreState(FRAME_STATE));
  const service = useCoreState<ServiceSessionState>("serviceSession");
  const broker = useCoreState<BrokerSessionState>("brokerSession");
  const support = useCoreState<{ unreadCount?: unknown; muted?: unknown } | null>("support");
  const update = useCoreState("update");
  const version = useVersion();
  const known = frame !== undefined && isObject(service) && isObject(broker);
  usePaintReport(known ? frame.screen : null);
  if (!known) return null;

  if (frame.screen !== "main") {
    const Screen = GATE_ROUTES[frame.screen];
    return Screen ? <Screen /> : null;
  }
  const View = frame.main === "frame" ? null : MAIN_ROUTES[frame.main ?? "restoring"];
  return (
    <>
      {View ? (
        <View />
      ) : (
        <MainFrame
          service={service}
          broker={broker}
          unread={countFrom(support?.unreadCount)}
          update={readUpdate(update)}
          version={version}
        />
      )}
      <Toasts toasts={broker.toasts} muted={support?.muted === true} />
      <BatchQuestion />
    </>
  );
}

/**
 * The mid-batch question, following the `trade` state on its own: the Trade screen's
 * snapshot comes with every price of its symbol, and read by the gate it rendered
 * the whole frame again each time, whichever page was shown.
 */
function BatchQuestion() {
  const question = questionText(useCoreState("trade"));
  return question ? <QuestionDialog message={question} /> : null;
}

function isObject(value: unknown): value is object {
  return value !== null && typeof value === "object";
}
