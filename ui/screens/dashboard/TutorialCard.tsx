// The tutorial card: a placeholder while the link is fetched or when there is no
// video, else the thumbnail (same-origin media the core fetched) as a button. Both
// buttons ask the core to open the watch link; the page never holds its address.

import { openVideo, type DashboardState } from "../../bridge/dashboard";
import { Icon } from "../../frame/Icon";
import { logPageError } from "../../frame/pageErrors";

export function TutorialCard({ video }: { video: DashboardState["video"] }) {
  const open = () => openVideo().catch((error: unknown) => logPageError("video failed", error));
  const ready = video.state === "ready" && video.thumbnailSrc !== null;
  return (
    <section class="card dashboard__card tutorial" aria-labelledby="tutorial-title">
      <h2 id="tutorial-title" class="screen-title">
        Tutorial
      </h2>
      <div class="tutorial__frame">
        {ready ? (
          <button type="button" class="tutorial__thumb" title="Watch on YouTube" aria-label="Watch tutorial on YouTube" onClick={open}>
            <img src={video.thumbnailSrc!} alt="Tutorial video thumbnail" />
            <span class="tutorial__play" aria-hidden="true">
              <Icon name="player-play" />
            </span>
          </button>
        ) : (
          <div class="tutorial__placeholder">
            <Icon name="video" class="tutorial__icon" />
            <span>{video.state === "loading" ? "Loading…" : "Tutorial video coming soon"}</span>
          </div>
        )}
      </div>
      {ready && (
        <button type="button" class="btn tutorial__watch" onClick={open}>
          <Icon name="brand-youtube" class="tutorial__yt" />
          Watch on YouTube
        </button>
      )}
    </section>
  );
}
