// Pieces shared by the browser pane benches (bench/pane_*.mjs): the probe's bench lines, the peer's
// chromium under Playwright, and the median and p99 of a list of timings.
import path from "node:path";
import { createRequire } from "node:module";
import { BIN, Group, waitFor } from "../tests/e2e/harness.mjs";

const PROBE = path.join(BIN, "gtk-pane-probe");
const { chromium } = createRequire(path.resolve(import.meta.dirname, "../ui/package.json"))("playwright-core");

export function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { median_us: s[Math.floor(s.length / 2)], p99_us: s[Math.min(s.length - 1, Math.floor((s.length * 99) / 100))] };
}

// Starts the probe and waits for its line starting with `prefix`; answers [group, rest of the line].
export async function probeLine(args, env, prefix, timeout) {
  const group = new Group(PROBE, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  group.child.stdout.on("data", (chunk) => (text += chunk.toString()));
  const line = await waitFor(`${prefix} from the probe`, () => {
    if (!group.alive() && !text.includes(prefix)) throw new Error("the probe ended");
    return text.split("\n").find((l) => l.startsWith(prefix + " "));
  }, { timeout, step: 50 });
  return [group, line.slice(prefix.length + 1)];
}

// Debian's chromium, headed on `display`, with one 800 x 600 page; `use(page)` answers the run's result.
export async function withPeerPage(display, use) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: false,
    args: process.getuid() === 0 ? ["--no-sandbox"] : [],
    env: { ...process.env, DISPLAY: display },
  });
  try {
    return await use(await browser.newPage({ viewport: { width: 800, height: 600 } }));
  } finally {
    await browser.close();
  }
}

// Prints a table of cases: [name, ours {median_us, p99_us}, peer's] in ms, with the ratios ours : peer.
export function printTable(title, cases) {
  const f = (us) => (us / 1000).toFixed(3);
  console.log(title);
  console.log("| case | ours median | ours p99 | peer median | peer p99 | median ratio | p99 ratio |");
  console.log("|---|---|---|---|---|---|---|");
  for (const [name, a, b] of cases)
    console.log(`| ${name} | ${f(a.median_us)} | ${f(a.p99_us)} | ${f(b.median_us)} | ${f(b.p99_us)} | ${(a.median_us / b.median_us).toFixed(2)} | ${(a.p99_us / b.p99_us).toFixed(2)} |`);
}
