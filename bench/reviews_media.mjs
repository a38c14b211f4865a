// Reviews figures from the real window, driven through WebKitWebDriver, side by side:
// - the bridge leg of a review carrying a 5 MB photo (Base64, as the page sends it)
//   against a small call; the core refuses it at once (no star chosen), so the figure
//   is the message's way from the page to the core and back;
// - an image served by the media route (the core fetches it from the service, here a
//   loopback server, then keeps it) against the same bytes served from the asset
//   table, both loaded by <img> until the load ends.
// Times are means over many loads; ratios are printed beside them.
import { createServer } from "node:http";
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../tests/e2e/webdriver.mjs";

// The largest file of the page build, as the asset table holds it.
const dist = "ui/dist";
const files = [];
const walk = (folder) => {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(path);
  }
};
walk(dist);
const asset = files.sort((a, b) => statSync(b).size - statSync(a).size)[0];
const bytes = readFileSync(asset);
const assetUrl = "app://localhost/" + asset.slice(dist.length + 1);
// The service's copy: the same bytes behind a PNG signature, so the route serves them.
const image = Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), bytes]);

const server = createServer((request, response) => {
  if (request.url === "/api/uploads/reviews/bench.png") {
    response.writeHead(200, { "content-type": "image/png", "content-length": image.length });
    response.end(image);
    return;
  }
  response.writeHead(404, { "content-type": "application/json" });
  response.end('{"error":{"code":"not_found","message":"Not here"}}');
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const folder = mkdtempSync(join(tmpdir(), "quillon-reviews-bench-"));
const config = join(folder, "config.json");
writeFileSync(config, JSON.stringify({ service_base_url: `http://127.0.0.1:${server.address().port}/api` }));

const driver = await startDriver({ ...process.env, QUILLON_CONFIG: config });
const session = await Session.start(driver, "build/bin/quillon");
try {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const figures = await session.executeAsync(
    `
    const [assetUrl, photoBytes, done] = arguments;
    const handler = window.webkit.messageHandlers.quillon;
    let id = 1;
    const call = (method, params) => handler.postMessage({ id: id++, method, params });
    const mean = async (n, work) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await work(i);
      return (performance.now() - t0) / n;
    };
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = img.onerror = () => resolve();
      img.src = src;
    });
    (async () => {
      const photo = { name: "big.png", type: "image/png", data: "A".repeat(Math.ceil(photoBytes / 3) * 4) };
      const small = await mean(500, () => call("core.about", {}));
      const big = await mean(20, () => call("reviews.submit", { rating: null, body: "x", photo }));
      await load("app://localhost/media/review/bench.png?warm");
      const media = await mean(100, (i) => load("app://localhost/media/review/bench.png?n=" + i));
      const table = await mean(100, (i) => load(assetUrl + "?n=" + i));
      done({ small, big, media, table });
    })();
  `,
    [assetUrl, 5 * 1024 * 1024],
  );
  console.log(
    `bridge: 5 MB photo call ${figures.big.toFixed(2)} ms, small call ${figures.small.toFixed(3)} ms ` +
      `(×${(figures.big / figures.small).toFixed(0)})`,
  );
  console.log(
    `image of ${(bytes.length / 1024).toFixed(1)} KiB: media route ${figures.media.toFixed(3)} ms, ` +
      `asset table ${figures.table.toFixed(3)} ms (×${(figures.media / figures.table).toFixed(2)})`,
  );
} finally {
  await session.end();
  driver.stop();
  server.close();
}
