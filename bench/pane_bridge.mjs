// The browser pane's bridge round trips (run through bench/pane_bridge.sh):
//   evaluate: Runtime.evaluate of "1+1" answered with 2;
//   click:    a left click on the page's button (move, press, release) until the page's click handler has run.
// Ours: gtk-pane-probe --bench (the real GTK shell, the pane and its bridge, called from a worker thread as
// the agent calls it). Peer: Playwright (playwright-core, DevTools protocol) driving Debian's chromium, headed on
// the same X server, on the same page served by the same loopback server. Median and p99 over CALLS calls.
import path from "node:path";
import fs from "node:fs";
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";
import { BIN, Group, Home, startX, waitFor } from "../tests/e2e/harness.mjs";

const CALLS = Number(process.env.CALLS ?? 1000);
const PROBE = path.join(BIN, "gtk-pane-probe");
const { chromium } = createRequire(path.resolve(import.meta.dirname, "../ui/package.json"))("playwright-core");

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { median_us: s[Math.floor(s.length / 2)], p99_us: s[Math.min(s.length - 1, Math.floor((s.length * 99) / 100))] };
}

// Starts the probe and waits for its line starting with `prefix`; answers [group, rest of the line].
async function probeLine(args, env, prefix, timeout) {
  const group = new Group(PROBE, args, { env, stdio: ["pipe", "pipe", "ignore"] });
  let text = "";
  group.child.stdout.on("data", (chunk) => (text += chunk.toString()));
  const line = await waitFor(`${prefix} from the probe`, () => {
    if (!group.alive() && !text.includes(prefix)) throw new Error("the probe ended");
    return text.split("\n").find((l) => l.startsWith(prefix + " "));
  }, { timeout, step: 50 });
  return [group, line.slice(prefix.length + 1)];
}

async function peer(pageUrl, display) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: false,
    args: process.getuid() === 0 ? ["--no-sandbox"] : [],
    env: { ...process.env, DISPLAY: display },
  });
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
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
  } finally {
    await browser.close();
  }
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
  const row = (name) => {
    const a = mine[name];
    const b = theirs[name];
    const f = (us) => (us / 1000).toFixed(3);
    return `| ${name} | ${f(a.median_us)} | ${f(a.p99_us)} | ${f(b.median_us)} | ${f(b.p99_us)} | ${(a.median_us / b.median_us).toFixed(2)} | ${(a.p99_us / b.p99_us).toFixed(2)} |`;
  };
  console.log(`pane bridge, ${CALLS} calls per case (ms; ratio = ours : Playwright + chromium)`);
  console.log("| case | ours median | ours p99 | peer median | peer p99 | median ratio | p99 ratio |");
  console.log("|---|---|---|---|---|---|---|");
  console.log(row("evaluate"));
  console.log(row("click"));
} finally {
  if (server) {
    server.child.stdin.end();
    await server.stop();
  }
  home.remove();
  await x.stop();
}
