// The Trade screen's bot slot: the bot card, and the run dialog it opens.

import { useState } from "preact/hooks";
import { channel, type Channel } from "../../bridge/channel";
import { useBot } from "../../bridge/bot";
import { BotCard } from "./BotCard";
import { RunBotDialog } from "./RunBotDialog";
import "./bot.css";

export function BotSlot({ source = channel() }: { source?: Channel } = {}) {
  const state = useBot(source);
  const [running, setRunning] = useState(false);
  return (
    <>
      <BotCard state={state} onRun={() => setRunning(true)} source={source} />
      {running ? (
        <RunBotDialog saved={state?.savedConfig ?? null} onClose={() => setRunning(false)} source={source} />
      ) : null}
    </>
  );
}
