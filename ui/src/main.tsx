import { render } from "preact";
import { channel } from "../bridge/channel";
import { onWindowCloseRequested } from "../bridge/host";
import { reportPage } from "../bridge/page";
import { relayRecordEvents } from "../bridge/records";
import { App, GATE_STATES } from "../frame/App";
import { reportPolicyViolations } from "../frame/contentPolicy";
import { collectDeepLinks } from "../frame/deepLinks";
import { reportPageErrors } from "../frame/pageErrors";
import { brokerSessionTheme, followTheme } from "../frame/theme";
import { installChatSounds } from "../frame/chatSounds";
import { installTradeSounds } from "../frame/tradeSounds";
import "../frame/tokens.css";
import "../frame/fonts.css";
import "@tabler/icons-webfont/dist/tabler-icons.min.css";
import "../frame/elements.css";
import "../frame/frame.css";

// The development server serves the page without the content policy.
if (!import.meta.env.DEV) reportPolicyViolations(channel());
reportPageErrors(channel());
relayRecordEvents(channel());
installTradeSounds(channel());
installChatSounds(channel());
reportPage(channel());
collectDeepLinks();
// Closing goes through the page (after the core's presence farewell) so that page work can run first.
void onWindowCloseRequested(() => undefined);
// The first screen paints in the stored theme, and with the states the gate needs asked
// for at the same time, so that the first render already shows a screen.
void Promise.all([
  followTheme(brokerSessionTheme(channel())),
  ...GATE_STATES.map((name) => channel().fetchState(name).catch(() => null)),
]).then(() => render(<App />, document.getElementById("root")!));
