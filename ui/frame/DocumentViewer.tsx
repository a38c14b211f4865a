// The document viewer: a modal card with a document of the service (the terms and
// conditions or the privacy policy) under its title, fetched when it opens, its text
// scrollable with line breaks kept. Escape, the close button and the backdrop close it;
// focus stays inside while it is open and returns to the opener after.

import { useEffect, useState } from "preact/hooks";
import { getDocument } from "../bridge/account";
import { channel, type Channel } from "../bridge/channel";
import { Icon } from "./Icon";
import { Modal } from "./Modal";
import "./documentViewer.css";

type Loaded = { state: "loading" } | { state: "failed" } | { state: "shown"; content: string };

export function DocumentViewer({
  docKey,
  title,
  onClose,
  source = channel(),
}: {
  docKey: "terms" | "privacy";
  title: string;
  onClose: () => void;
  source?: Channel;
}) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let live = true;
    setLoaded({ state: "loading" });
    getDocument(docKey, source).then(
      (document) => {
        if (live) setLoaded({ state: "shown", content: typeof document?.content === "string" ? document.content : "" });
      },
      () => {
        if (live) setLoaded({ state: "failed" });
      },
    );
    return () => {
      live = false;
    };
  }, [docKey, source]);

  return (
    <Modal labelledBy="document-viewer-title" initialFocus=".document-viewer__close" onCancel={onClose} backdropCancels class="document-viewer">
      <div class="document-viewer__head">
        <h2 id="document-viewer-title" class="document-viewer__title">
          {title}
        </h2>
        <button type="button" class="field-icon-btn document-viewer__close" aria-label="Close" onClick={onClose}>
          <Icon name="x" />
        </button>
      </div>
      <div class="document-viewer__body" tabIndex={0} aria-label={`${title} text`}>
        {loaded.state === "loading" && <p class="document-viewer__note">Loading…</p>}
        {loaded.state === "failed" && (
          <p class="document-viewer__error" role="alert">
            Could not load this document.
          </p>
        )}
        {loaded.state === "shown" && <div class="document-viewer__text">{loaded.content}</div>}
      </div>
    </Modal>
  );
}
