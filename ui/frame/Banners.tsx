// The banners above and under the top bar: an administrator viewing as a user, and a
// new version of the program.

import { stopImpersonating } from "../bridge/serviceSession";
import { channel } from "../bridge/channel";
import { logPageError } from "./pageErrors";

const text = (value: unknown): string => (typeof value === "string" ? value : "");

interface Person {
  name?: unknown;
  email?: unknown;
}

export function ImpersonationBanner({ user, admin }: { user: Person | null; admin: Person | null }) {
  const who = (person: Person | null) => text(person?.name) || text(person?.email);
  return (
    <div class="banner banner--violet" role="region" aria-label="Viewing as a user">
      <span class="banner__text">
        Viewing as {who(user)} — you are logged in as admin {who(admin)}
      </span>
      <button
        type="button"
        class="btn banner__btn"
        onClick={() => void stopImpersonating().catch((error: unknown) => logPageError("returning to admin failed", error))}
      >
        Return to Admin
      </button>
    </div>
  );
}

export interface UpdateNotice {
  version: string;
  downloadable: boolean;
}

/** The update notice of the `update` state, or null when there is none to show. */
export function readUpdate(value: unknown): UpdateNotice | null {
  if (value === null || typeof value !== "object") return null;
  const given = value as Record<string, unknown>;
  const version = text(given.version);
  if (!version) return null;
  return { version, downloadable: text(given.download_url) !== "" || text(given.release_url) !== "" };
}

// The update methods may be missing or fail: the banner then stays quietly.
const quietly = (method: string) => () =>
  void channel()
    .call(method)
    .catch((error: unknown) => logPageError(`${method} failed`, error));

export function UpdateBanner({ notice }: { notice: UpdateNotice }) {
  return (
    <div class="banner banner--info" role="region" aria-label="Update">
      <span class="banner__text">Quillon v{notice.version} is available.</span>
      <button type="button" class="btn accent banner__btn" disabled={!notice.downloadable} onClick={quietly("updates.download")}>
        Download
      </button>
      <button type="button" class="btn ghost banner__btn" onClick={quietly("updates.dismiss")}>
        Dismiss
      </button>
    </div>
  );
}
