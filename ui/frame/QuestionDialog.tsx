// The trade screen's question in the middle of a batch, asked over everything:
// "OK" closes the batch's trades, "Cancel" keeps them. The core holds the question
// (state `trade`, member `question`) until it is answered.

import { channel } from "../bridge/channel";
import { logPageError } from "./pageErrors";
import { Modal } from "./Modal";

/** The question's text, or null when there is none. */
export function questionText(trade: unknown): string | null {
  if (trade === null || typeof trade !== "object") return null;
  const question = (trade as { question?: unknown }).question;
  if (question === null || typeof question !== "object") return null;
  const message = (question as { message?: unknown }).message;
  return typeof message === "string" && message !== "" ? message : null;
}

export function QuestionDialog({ message }: { message: string }) {
  const answer = (close: boolean) =>
    void channel()
      .call("trade.answerMidBatch", { close })
      .catch((error: unknown) => logPageError("answering the batch question failed", error));
  return (
    <Modal role="alertdialog" labelledBy="question-text" initialFocus=".question-cancel" onCancel={() => answer(false)} class="small-dialog">
      <p id="question-text" class="dialog-text">
        {message}
      </p>
      <div class="dialog-actions">
        <button type="button" class="btn question-cancel" onClick={() => answer(false)}>
          Cancel
        </button>
        <button type="button" class="btn accent" onClick={() => answer(true)}>
          OK
        </button>
      </div>
    </Modal>
  );
}
