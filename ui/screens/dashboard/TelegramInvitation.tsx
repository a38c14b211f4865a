// The Telegram invitation: "Join our Telegram" opens the channel, closing (button,
// backdrop or Escape) asks again in three days, "Don't show this again" never. The
// core stores the answer; the dialog hides at once.

import { useState } from "preact/hooks";
import { telegramNudge, type NudgeChoice } from "../../bridge/dashboard";
import { Icon } from "../../frame/Icon";
import { Modal } from "../../frame/Modal";
import { logPageError } from "../../frame/pageErrors";

export function TelegramInvitation() {
  const [answered, setAnswered] = useState(false);
  if (answered) return null;
  const answer = (choice: NudgeChoice) => {
    setAnswered(true);
    telegramNudge(choice).catch((error: unknown) => logPageError("invitation failed", error));
  };
  return (
    <Modal labelledBy="tg-title" describedBy="tg-text" initialFocus=".tg-join" onCancel={() => answer("later")} backdropCancels class="tg-dialog">
      <button type="button" class="field-icon-btn tg-close" aria-label="Close" title="Close" onClick={() => answer("later")}>
        <Icon name="x" />
      </button>
      <Icon name="brand-telegram" class="tg-icon" />
      <h2 id="tg-title" class="screen-title">
        Join Quillon on Telegram
      </h2>
      <p id="tg-text" class="dialog-text">
        Get live trading signals, market updates and community support on our official Telegram channel.
      </p>
      <button type="button" class="btn accent tg-join" onClick={() => answer("join")}>
        <Icon name="brand-telegram" />
        Join our Telegram
      </button>
      <button type="button" class="btn ghost" onClick={() => answer("never")}>
        Don't show this again
      </button>
    </Modal>
  );
}
