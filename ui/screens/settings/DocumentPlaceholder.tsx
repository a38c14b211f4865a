// A minimal viewer for the legal documents until the frame's document viewer takes
// over: the document's text from the core in a dialog titled by the button pressed.

import { useEffect, useState } from "preact/hooks";
import { getDocument } from "../../bridge/account";
import { Modal } from "../../frame/Modal";

export type DocumentKey = "terms" | "privacy";

export function DocumentPlaceholder({ docKey, title, onClose }: { docKey: DocumentKey; title: string; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    getDocument(docKey)
      .then((doc) => setText(doc.content))
      .catch(() => setFailed(true));
  }, [docKey]);
  return (
    <Modal labelledBy="doc-title" initialFocus=".doc-close" onCancel={onClose} backdropCancels class="doc-dialog">
      <h2 id="doc-title" class="screen-title">
        {title}
      </h2>
      <div class="doc-dialog__body" role="document" aria-label={title}>
        {failed ? "Could not load the document. Please try again." : (text ?? "Loading…")}
      </div>
      <div class="dialog-actions">
        <button type="button" class="btn accent doc-close" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
