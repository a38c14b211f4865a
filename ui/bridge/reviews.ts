// The page side of the Reviews page the core keeps: its snapshot ("reviews"), opening
// and closing it, and submitting a review. The core fetches, checks the rating, the
// text and the photo, and answers the message to show; the page renders and forwards.

import { CallError, channel, type Channel } from "./channel";
import { useCoreState } from "./state";

export type ReviewStatus = "pending" | "approved" | "rejected";

export interface Review {
  id: number | string | null;
  name: string;
  country_name: string | null;
  created_at: string | null;
  /** `created_at` read as UTC by the core; null when it was not a real time. */
  createdAtMs: number | null;
  rating: number;
  body: string;
  image_path: string | null;
  /** The picture's address on the app scheme, or null. */
  imageSrc: string | null;
  status: ReviewStatus | string | null;
  admin_reply: string | null;
  admin_reply_by: string | null;
}

export interface ReviewsState {
  loading: boolean;
  list: Review[];
  loadFailed: boolean;
  mineKnown: boolean;
  mine: Review | null;
}

export interface ReviewPhoto {
  name: string;
  type: string;
  /** The file's bytes in Base64. */
  data: string;
}

export const REVIEWS_STATE = "reviews";
/** The photo types the file chooser offers. */
export const PHOTO_TYPES = "image/png,image/jpeg,image/webp";
export const MAX_PHOTO_BYTES = 5 * 1024 * 1024;
export const MAX_REVIEW_CHARS = 2000;
export const PHOTO_REFUSED_TEXT = "The photo must be a PNG, JPEG or WebP picture of at most 5 MB";
export const SUBMIT_FAILED_TEXT = "Could not submit your review";

export const openReviews = (source: Channel = channel()) => source.call<null>("reviews.open");
export const closeReviews = (source: Channel = channel()) => source.call<null>("reviews.close");
export const submitReview = (
  review: { rating: number | null; body: string; photo: ReviewPhoto | null },
  source: Channel = channel(),
) => source.call<null>("reviews.submit", review);

/** The message of a failed submission: the core's, or the general one. */
export function submitFailure(error: unknown): string {
  return error instanceof CallError && error.message ? error.message : SUBMIT_FAILED_TEXT;
}

export function useReviews(source: Channel = channel()): ReviewsState | undefined {
  return useCoreState<ReviewsState>(REVIEWS_STATE, source) ?? undefined;
}

/** A file's bytes in Base64, for the bridge (which carries text). */
export function fileBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the photo could not be read"));
    reader.readAsDataURL(file);
  });
}
