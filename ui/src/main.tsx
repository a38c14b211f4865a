import { render } from "preact";
import { channel } from "../bridge/channel";
import { reportPage } from "../bridge/page";
import { relayRecordEvents } from "../bridge/records";
import { App } from "../frame/App";
import { reportPolicyViolations } from "../frame/contentPolicy";
import { brokerSessionTheme, followTheme } from "../frame/theme";
import { installTradeSounds } from "../frame/tradeSounds";
import "../frame/tokens.css";
import "../frame/fonts.css";
import "@tabler/icons-webfont/dist/tabler-icons.min.css";
import "../frame/elements.css";
import "../frame/app.css";

// The development server serves the page without the content policy.
if (!import.meta.env.DEV) reportPolicyViolations(channel());
relayRecordEvents(channel());
installTradeSounds(channel());
reportPage(channel());
// The first screen paints in the stored theme: nothing renders before it is known.
void followTheme(brokerSessionTheme(channel())).then(() => render(<App />, document.getElementById("root")!));
