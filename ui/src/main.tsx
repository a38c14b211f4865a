import { render } from "preact";
import { channel } from "../bridge/channel";
import { relayRecordEvents } from "../bridge/records";
import { App } from "../frame/App";
import { installTradeSounds } from "../frame/tradeSounds";
import "../frame/app.css";

relayRecordEvents(channel());
installTradeSounds(channel());
render(<App />, document.getElementById("root")!);
