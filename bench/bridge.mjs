// Bridge figures from the real window, driven through WebKitWebDriver:
// page→core→page round trips per second (one at a time, and 16 in flight), and
// the latency of a core→page state message with the page's work included (the
// watcher updates the DOM and forces layout), measured from the page's call
// that makes the core publish; half a plain round trip is subtracted to leave
// the core→page leg. Times are means over 1000 trips.
import { Session, startDriver } from "../tests/e2e/webdriver.mjs";

const driver = await startDriver();
const session = await Session.start(driver, "build/bin/quillon");
try {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const figures = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const handler = window.webkit.messageHandlers.quillon;
    let id = 1;
    const call = (method, params) => handler.postMessage({ id: id++, method, params });
    (async () => {
      const n = 2000;
      let t0 = performance.now();
      for (let i = 0; i < n; i++) await call("core.about", {});
      const sequential = n / ((performance.now() - t0) / 1000);
      t0 = performance.now();
      const inFlight = 16;
      await Promise.all(Array.from({ length: inFlight }, async () => {
        for (let i = 0; i < n / inFlight; i++) await call("core.about", {});
      }));
      const parallel = n / ((performance.now() - t0) / 1000);
      // performance.now() is coarse in the web view, so legs are averaged over many trips.
      const tripCount = 1000;
      let s0 = performance.now();
      for (let i = 0; i < tripCount; i++) await call("core.about", {});
      const trip = (performance.now() - s0) / tripCount;
      const out = document.createElement("div");
      document.body.append(out);
      const previous = window.__quillonReceive;
      const stateCount = 1000;
      s0 = performance.now();
      for (let i = 0; i < stateCount; i++) {
        await new Promise((resolve) => {
          window.__quillonReceive = (message) => {
            previous(message);
            if (message.state === "diagnostics" && message.value === i) {
              out.textContent = "state " + i;
              out.getBoundingClientRect();
              resolve();
            }
          };
          call("diagnostics.echoState", { value: i });
        });
      }
      const stateTrip = (performance.now() - s0) / stateCount;
      window.__quillonReceive = previous;
      done({ sequential, parallel, trip, stateTrip });
    })();
  `);
  console.log(`bridge round trips: ${figures.sequential.toFixed(0)}/s one at a time, ${figures.parallel.toFixed(0)}/s with 16 in flight`);
  console.log(`mean round trip ${figures.trip.toFixed(3)} ms`);
  console.log(
    `core→page state message, page work included: ${(figures.stateTrip - figures.trip / 2).toFixed(3)} ms ` +
      `(call-to-render ${figures.stateTrip.toFixed(3)} ms less half a round trip)`,
  );
} finally {
  await session.end();
  driver.stop();
}
