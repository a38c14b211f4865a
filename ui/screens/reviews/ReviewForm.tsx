// "Write a review": the star rating, the text, an optional photo and the submission.
// The photo comes through the web view's own file input (so the desktop's chooser
// opens, filtered to the photo types); its preview is an object URL, revoked when the
// photo is removed and when the form goes. A file over 5 MB is refused unread. The
// core checks everything again and answers the message to show.

import { useEffect, useRef, useState } from "preact/hooks";
import type { Channel } from "../../bridge/channel";
import { channel } from "../../bridge/channel";
import {
  MAX_PHOTO_BYTES,
  MAX_REVIEW_CHARS,
  PHOTO_REFUSED_TEXT,
  PHOTO_TYPES,
  fileBase64,
  submitFailure,
  submitReview,
} from "../../bridge/reviews";
import { Icon } from "../../frame/Icon";

interface Photo {
  file: File;
  url: string;
}

export function ReviewForm({ onSubmitted, source = channel() }: { onSubmitted: () => void; source?: Channel }) {
  const [rating, setRating] = useState<number | null>(null);
  const [body, setBody] = useState("");
  const [photo, setPhoto] = useState<Photo | null>(null);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const photoRef = useRef<Photo | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const live = useRef(true);

  const keepPhoto = (next: Photo | null) => {
    if (photoRef.current) URL.revokeObjectURL(photoRef.current.url);
    photoRef.current = next;
    setPhoto(next);
  };

  useEffect(
    () => () => {
      live.current = false;
      if (photoRef.current) URL.revokeObjectURL(photoRef.current.url);
    },
    [],
  );

  const choose = (event: Event) => {
    const target = event.currentTarget as HTMLInputElement;
    const file = target.files?.[0];
    target.value = "";
    if (!file) return;
    if (file.size > MAX_PHOTO_BYTES) {
      setMessage(PHOTO_REFUSED_TEXT);
      return;
    }
    setMessage("");
    keepPhoto({ file, url: URL.createObjectURL(file) });
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      let sent = null;
      if (photo) {
        if (photo.file.size > MAX_PHOTO_BYTES) throw new Error(PHOTO_REFUSED_TEXT);
        sent = { name: photo.file.name, type: photo.file.type, data: await fileBase64(photo.file) };
      }
      await submitReview({ rating, body, photo: sent }, source);
      if (!live.current) return;
      setMessage("");
      setRating(null);
      setBody("");
      keepPhoto(null);
      onSubmitted();
    } catch (error) {
      if (live.current) setMessage(error instanceof Error && error.message === PHOTO_REFUSED_TEXT ? PHOTO_REFUSED_TEXT : submitFailure(error));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return (
    <form class="card review-form" aria-labelledby="review-form-title" onSubmit={submit} noValidate>
      <h2 id="review-form-title" class="reviews-heading">
        Write a review
      </h2>
      <div class="review-field">
        <span id="review-rating-label" class="review-label">
          Your rating
        </span>
        <div class="star-picker" role="radiogroup" aria-labelledby="review-rating-label">
          {[1, 2, 3, 4, 5].map((n) => (
            <label key={n} class="star-pick">
              <input
                type="radio"
                class="visually-hidden"
                name="review-rating"
                value={n}
                checked={rating === n}
                aria-label={n === 1 ? "1 star" : `${n} stars`}
                onChange={() => setRating(n)}
              />
              <Icon name="star" class={rating !== null && n <= rating ? "star--on" : "star--off"} />
            </label>
          ))}
        </div>
      </div>
      <label class="review-field">
        <span class="review-label">Your review</span>
        <textarea
          class="review-textarea"
          rows={4}
          maxLength={MAX_REVIEW_CHARS}
          placeholder="Tell other users what you think of Quillon…"
          value={body}
          onInput={(event) => setBody((event.currentTarget as HTMLTextAreaElement).value)}
        />
      </label>
      <div class="review-field">
        <span class="review-label">Photo (optional)</span>
        {photo ? (
          <div class="review-photo-row">
            <img class="review-preview" src={photo.url} alt="Chosen photo" />
            <button type="button" class="btn ghost" onClick={() => keepPhoto(null)}>
              <Icon name="x" />
              Remove
            </button>
          </div>
        ) : (
          <label class="btn ghost review-upload">
            <Icon name="photo-plus" />
            Upload a photo
            <input ref={input} type="file" class="visually-hidden" accept={PHOTO_TYPES} onChange={choose} />
          </label>
        )}
      </div>
      {message && (
        <p class="review-message" role="alert">
          {message}
        </p>
      )}
      <button type="submit" class="btn accent" disabled={busy}>
        {busy ? "Submitting…" : "Submit review"}
      </button>
      <p class="review-hint">Reviews are checked by an admin before appearing publicly.</p>
    </form>
  );
}
