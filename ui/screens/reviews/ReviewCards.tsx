// The pieces that show a review: its stars, the staff's reply, a public card and the
// user's own status card. Service texts render as text, never as markup.

import type { Review } from "../../bridge/reviews";
import { Icon } from "../../frame/Icon";
import type { IconName } from "../../frame/icons";

export function starsLabel(rating: number): string {
  return `${rating} out of 5 stars`;
}

export function Stars({ rating, size }: { rating: number; size: "small" | "large" }) {
  return (
    <span class={`stars stars--${size}`} role="img" aria-label={starsLabel(rating)}>
      {[1, 2, 3, 4, 5].map((n) => (
        <Icon key={n} name="star" class={n <= rating ? "star--on" : "star--off"} />
      ))}
    </span>
  );
}

/** The first two characters of the name, in capitals. */
export function initialsOf(name: string): string {
  return [...name.trim()].slice(0, 2).join("").toUpperCase();
}

export function StaffReply({ review }: { review: Review }) {
  if (!review.admin_reply) return null;
  return (
    <div class="staff-reply">
      <div class="staff-reply__by">Reply from {review.admin_reply_by || "Quillon team"}</div>
      <p class="review-text">{review.admin_reply}</p>
    </div>
  );
}

const localDate = (ms: number | null) => (ms === null ? "" : new Date(ms).toLocaleDateString());

export function ReviewCard({ review }: { review: Review }) {
  return (
    <article class="card review-card" aria-label={`Review by ${review.name}`}>
      <header class="review-card__head">
        <span class="review-avatar" aria-hidden="true">
          {initialsOf(review.name)}
        </span>
        <div>
          <div class="review-card__name">{review.name}</div>
          <div class="review-card__meta">
            {review.country_name || "Unknown"}
            {" · "}
            {localDate(review.createdAtMs)}
          </div>
        </div>
      </header>
      <Stars rating={review.rating} size="small" />
      <p class="review-text">{review.body}</p>
      {review.imageSrc && <img class="review-photo" src={review.imageSrc} alt={`Photo from ${review.name}`} />}
      <StaffReply review={review} />
    </article>
  );
}

const STATUS: Record<string, { icon: IconName; tone: string; text: string }> = {
  pending: { icon: "clock", tone: "amber", text: "Your review is awaiting admin approval." },
  approved: { icon: "circle-check", tone: "buy", text: "Your review is live." },
  rejected: {
    icon: "circle-x",
    tone: "sell",
    text: "Your review wasn't approved - you can submit a new one below.",
  },
};

export function OwnReviewCard({ review, onWriteNew }: { review: Review; onWriteNew: () => void }) {
  const status = STATUS[review.status ?? ""] ?? STATUS.pending;
  return (
    <section class="card own-review" aria-labelledby="own-review-title">
      <h2 id="own-review-title" class="reviews-heading">
        Your review
      </h2>
      <p class={`own-review__status tone-${status.tone}`} role="status">
        <Icon name={status.icon} />
        {status.text}
      </p>
      <Stars rating={review.rating} size="small" />
      <p class="review-text">{review.body}</p>
      {review.imageSrc && <img class="review-photo" src={review.imageSrc} alt="Your photo" />}
      <StaffReply review={review} />
      {review.status === "rejected" && (
        <button type="button" class="btn" onClick={onWriteNew}>
          <Icon name="edit" />
          Write a new review
        </button>
      )}
    </section>
  );
}
