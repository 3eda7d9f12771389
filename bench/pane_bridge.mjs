// The browser pane's bridge round trips (run through bench/pane_bridge.sh):
//   evaluate: Runtime.evaluate of "1+1" answered with 2;
//   click:    a left click on the page's button (move, press, release) until the page's click handler has run.
// Ours: gtk-pane-probe --bench (the real GTK shell, the pane and its bridge, called from a worker thread as
// the agent calls it). Peer: Playwright (playwright-core, DevTools protocol) driving Debian's chromium, headed on
// the same X server, on the same page served by the same loopback server. Median and p99 over CALLS calls.
import path from "node:path";
import fs from "node:fs";
import { performance } from "node:perf_hooks";
import { Home, startX } from "../tests/e2e/harness.mjs";
import { printTable, probeLine, stats, withPeerPage } from "./pane_common.mjs";

const CALLS = Number(process.env.CALLS ?? 1000);

function peer(pageUrl, display) {
  return withPeerPage(display, async (page) => {
    await page.goto(pageUrl);
    for (let i = 0; i < 20; i++) await page.evaluate("1+1");
    const evaluate = [];
    for (let i = 0; i < CALLS; i++) {
      const t0 = performance.now();
      if ((await page.evaluate("1+1")) !== 2) throw new Error("wrong answer");
      evaluate.push((performance.now() - t0) * 1000);
    }
    const click = [];
    for (let i = 1; i <= CALLS; i++) {
      const t0 = performance.now();
      await page.mouse.click(80, 50);
      while ((await page.evaluate("window.clicks")) !== i) {
        // the handler has not run yet
      }
      click.push((performance.now() - t0) * 1000);
    }
    return { evaluate: stats(evaluate), click: stats(click) };
  });
}

const x = await startX(fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "pane-bench-x-")));
const home = new Home("pane-bench");
let server;
try {
  const env = home.env(x.display);
  const [ours, oursLine] = await probeLine(["--bench", String(CALLS)], env, "BENCH", 600000);
  await ours.stop();
  const mine = JSON.parse(oursLine);
  let pageUrl;
  [server, pageUrl] = await probeLine(["--serve-page"], env, "PAGE", 10000);
  const theirs = await peer(pageUrl, x.display);
  printTable(`pane bridge, ${CALLS} calls per case (ms; ratio = ours : Playwright + chromium)`, [
    ["evaluate", mine.evaluate, theirs.evaluate],
    ["click", mine.click, theirs.click],
  ]);
} finally {
  if (server) {
    server.child.stdin.end();
    await server.stop();
  }
  home.remove();
  await x.stop();
}
