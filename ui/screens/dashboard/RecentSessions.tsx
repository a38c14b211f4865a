// "Recent sessions": today's sessions, newest first, as the core lists them.

import type { TodayRow } from "../../bridge/dashboard";

export const NO_SESSIONS_TEXT =
  "No sessions yet — place trades in the Trade tab and completed sessions appear here";

export function RecentSessions({ rows }: { rows: TodayRow[] }) {
  return (
    <section class="card dashboard__card" aria-labelledby="recent-title">
      <h2 id="recent-title" class="screen-title">
        Recent sessions
      </h2>
      <div class="table-scroll">
        <table class="table" aria-labelledby="recent-title">
          <thead>
            <tr>
              <th scope="col">Time</th>
              <th scope="col">Symbol</th>
              <th scope="col">Trades</th>
              <th scope="col">Result</th>
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={4} class="dashboard__empty">
                  {NO_SESSIONS_TEXT}
                </td>
              </tr>
            ) : (
              rows.map((row, index) => (
                <tr key={index}>
                  <td class="num">{row.time}</td>
                  <td>{row.symbol}</td>
                  <td class="num">{row.trades}</td>
                  <td class={`num ${row.up ? "up" : "down"}`}>{row.resultText}</td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
    </section>
  );
}
