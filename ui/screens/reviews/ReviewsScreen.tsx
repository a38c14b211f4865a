// The Reviews page: the user's own review (its status card, or the form), and what
// everybody's approved reviews say. The core fetches while the page is shown.

import { useEffect, useState } from "preact/hooks";
import { channel, type Channel } from "../../bridge/channel";
import { closeReviews, openReviews, useReviews } from "../../bridge/reviews";
import { logPageError } from "../../frame/pageErrors";
import { OwnReviewCard, ReviewCard } from "./ReviewCards";
import { ReviewForm } from "./ReviewForm";
import "./reviews.css";

export function ReviewsScreen({ source = channel() }: { source?: Channel }) {
  const state = useReviews(source);
  const [writingNew, setWritingNew] = useState(false);

  useEffect(() => {
    void openReviews(source).catch((error: unknown) => logPageError("reviews.open failed", error));
    return () => void closeReviews(source).catch(() => undefined);
  }, [source]);

  const mine = state?.mine ?? null;
  const showForm = state?.mineKnown && (mine === null || (mine.status === "rejected" && writingNew));

  return (
    <div class="reviews-screen">
      <h1 class="screen-title">Reviews</h1>
      {state?.loadFailed && (
        <p class="reviews-error" role="alert">
          Could not load reviews.
        </p>
      )}
      {state?.mineKnown &&
        (showForm ? (
          <ReviewForm source={source} onSubmitted={() => setWritingNew(false)} />
        ) : (
          mine && <OwnReviewCard review={mine} onWriteNew={() => setWritingNew(true)} />
        ))}
      <section class="reviews-public" aria-labelledby="reviews-public-title">
        <h2 id="reviews-public-title" class="reviews-heading">
          What users are saying
        </h2>
        {!state || state.loading ? (
          <p class="reviews-note">Loading…</p>
        ) : state.list.length === 0 ? (
          <p class="reviews-note">
            <strong>No reviews yet</strong> - be the first to write one.
          </p>
        ) : (
          <div class="reviews-grid">
            {state.list.map((review, index) => (
              <ReviewCard key={review.id ?? index} review={review} />
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
