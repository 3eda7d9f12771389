// Start-up and memory of the window, under Xvfb (run through bench/startup.sh, which gives it a private keyring).
//   launch:  the program started directly, a fresh home each run: launch -> window "main" mapped on screen,
//            launch -> page interactive (the page's "js: init done" start-up line), and the resident memory of the
//            program with its WebKit processes 3 s later. Peer in the same run: Debian's WebKitGTK MiniBrowser
//            opening about:blank (same WebKit, no page of ours).
//   chat:    the program under WebKitWebDriver, signed in: memory after start, then after a 200-message chat
//            (100 prompts typed in the composer, each answered by the fake model service with a streamed reply).
// Prints one line per run, the medians with their ratios, and the share of each start-up step; RUNS (default
// 10) sets the number of runs, CHAT_RUNS (default RUNS) that of the chat runs.
import fs from "node:fs";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { APP, Group, Home, descendants, sleep, sse, startX, waitFor } from "../tests/e2e/harness.mjs";
import { AppSession } from "../tests/e2e/app.mjs";

const RUNS = Number(process.env.RUNS ?? 10);
const CHAT_RUNS = Number(process.env.CHAT_RUNS ?? RUNS);
const MESSAGES = 100; // prompts; with the replies, a 200-message chat
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const SETTLE_MS = 3000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function kib(file, key) {
  try {
    const m = fs.readFileSync(file, "utf8").match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// RSS and PSS (MiB) summed over a process and everything below it.
function memory(pid) {
  const pids = [pid, ...descendants(pid)];
  let rss = 0;
  let pss = 0;
  for (const p of pids) {
    rss += kib(`/proc/${p}/status`, "VmRSS");
    pss += kib(`/proc/${p}/smaps_rollup`, "Pss");
  }
  return { rss: rss / 1024, pss: pss / 1024, processes: pids.length };
}

// The start-up log lines whose arrival splits our launch into steps, in their order (stderr: the core;
// stdout: the page's lines, passed on by the core).
const STEPS = [
  ["run: enter", "process start: exec, loading libraries"],
  ["setup: begin", "configuration, page bundle, display, web context, window"],
  ["run: event loop ready", "setup hook: settings, preview server, commands"],
  ["js: module start", "web process, page load and script parse"],
  ["js: module ready", "page module: building the page"],
  ["js: init done", "page start: settings, project, chat list"],
];

// Launches `argv` and times the mapped window (by its process id) and, when `logged` is set, the arrival of
// each start-up log line of STEPS (seen on the program's standard output and error).
async function timedLaunch(x, argv, env, logged) {
  const t0 = performance.now();
  const group = new Group(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
  const seen = {};
  const buffered = { out: "", err: "" };
  const watch = (stream, key) =>
    stream.on("data", (chunk) => {
      if (!logged) return;
      const now = performance.now() - t0;
      buffered[key] += chunk.toString();
      for (const [label] of STEPS) if (seen[label] === undefined && buffered[key].includes(label)) seen[label] = now;
    });
  watch(group.child.stdout, "out");
  watch(group.child.stderr, "err");
  try {
    const shown = await waitFor(
      "the window",
      () => (x.visibleWindowOf(group.pid) ? performance.now() - t0 : null),
      { timeout: 30000, step: 5 },
    );
    if (logged) await waitFor("the page", () => seen["js: init done"] !== undefined, { timeout: 30000, step: 5 });
    await sleep(SETTLE_MS);
    return { shown, ready: seen["js: init done"] ?? null, seen, mem: memory(group.pid) };
  } finally {
    await group.stop();
  }
}

// Each step's median duration and its share of launch -> window shown.
function stepShares(runs) {
  const rows = [];
  let previous = () => 0;
  for (const [label, what] of [...STEPS, ["window shown", "the page shows the window, mapped on screen"]]) {
    const at = (r) => (label === "window shown" ? r.shown : r.seen[label]);
    const from = previous;
    const ms = median(runs.map((r) => at(r) - from(r)));
    rows.push({ label, what, ms });
    previous = at;
  }
  const total = median(runs.map((r) => r.shown));
  console.log(`\nwhere launch -> window shown goes (medians of each step; the window at ${fmt(total)} ms)`);
  console.log(`| step (until the line) | what | ms | share |`);
  console.log(`|---|---|---|---|`);
  for (const r of rows) console.log(`| ${r.label} | ${r.what} | ${fmt(r.ms)} | ${((100 * r.ms) / total).toFixed(0)}% |`);
}

function launchSettings(home) {
  home.writeSettings({ provider: "zevuvozered", model: "deepseek/deepseek-v4.1-flash", settingsVersion: 3 });
}

const reply = (i) =>
  `Reply ${i}. Here is what changed:\n\n- the parser now keeps **comments**\n- the tests cover the empty file\n\n` +
  "```js\nexport function parse(text) {\n  return text.split('\\n').map((line) => line.trim());\n}\n```\n\n" +
  `That is all for step ${i}; the rest of the file stays as it was, and nothing else needs a change.`;

async function chatRun(x) {
  const script = Array.from({ length: MESSAGES }, (_, i) => ({
    sse: [...reply(i + 1).match(/[\s\S]{1,40}/g).map((piece) => sse.text(piece)), sse.finish("stop")],
  }));
  const app = await new AppSession(x, script, "bench").start();
  try {
    await sleep(SETTLE_MS);
    const started = memory(app.pid);
    const t0 = performance.now();
    for (let i = 1; i <= MESSAGES; i++) {
      await app.send(`Step ${i}: tidy the parser`);
      await app.driver.wait(
        async () => (await app.texts(".chat .assistant-text")).some((t) => t.startsWith(`Reply ${i}.`) && t.includes("needs a change")),
        20000,
      );
      await app.waitIdle();
    }
    const chatMs = performance.now() - t0;
    await sleep(SETTLE_MS);
    return { started, after: memory(app.pid), chatMs };
  } finally {
    await app.stop();
  }
}

const fmt = (n) => (Number.isFinite(n) ? n.toFixed(0) : "-");
const x = await startX(fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? "/tmp", "x-")));
try {
  const ours = [];
  const peer = [];
  for (let i = 0; i < RUNS; i++) {
    const home = new Home("launch");
    launchSettings(home);
    const env = { ...home.env(x.display), TESSA_STARTUP_LOG: "1" };
    const a = await timedLaunch(x, [APP], env, true);
    home.remove();
    const peerHome = new Home("peer");
    const b = await timedLaunch(x, [MINIBROWSER, "about:blank"], peerHome.env(x.display), false);
    peerHome.remove();
    ours.push(a);
    peer.push(b);
    console.log(
      `launch ${i + 1}: shown ${fmt(a.shown)} ms, interactive ${fmt(a.ready)} ms, ` +
        `RSS ${fmt(a.mem.rss)} MiB (PSS ${fmt(a.mem.pss)}, ${a.mem.processes} processes) | ` +
        `MiniBrowser: shown ${fmt(b.shown)} ms, RSS ${fmt(b.mem.rss)} MiB (PSS ${fmt(b.mem.pss)})`,
    );
  }
  const chats = [];
  for (let i = 0; i < CHAT_RUNS; i++) {
    const c = await chatRun(x);
    chats.push(c);
    console.log(
      `chat ${i + 1}: after start RSS ${fmt(c.started.rss)} MiB (PSS ${fmt(c.started.pss)}), after 200 messages ` +
        `RSS ${fmt(c.after.rss)} MiB (PSS ${fmt(c.after.pss)}); 100 prompts in ${fmt(c.chatMs)} ms`,
    );
  }
  const m = (xs, f) => fmt(median(xs.map(f)));
  const ratio = (f) => (median(ours.map(f)) / median(peer.map(f))).toFixed(2);
  console.log(`\nmedians over ${RUNS} runs`);
  console.log(`| measure | Tessarivolta | MiniBrowser about:blank | ratio |`);
  console.log(`|---|---|---|---|`);
  console.log(`| launch -> window shown (ms) | ${m(ours, (r) => r.shown)} | ${m(peer, (r) => r.shown)} | ${ratio((r) => r.shown)} |`);
  console.log(`| launch -> page interactive (ms) | ${m(ours, (r) => r.ready)} | - | - |`);
  console.log(`| RSS after start (MiB) | ${m(ours, (r) => r.mem.rss)} | ${m(peer, (r) => r.mem.rss)} | ${ratio((r) => r.mem.rss)} |`);
  console.log(`| PSS after start (MiB) | ${m(ours, (r) => r.mem.pss)} | ${m(peer, (r) => r.mem.pss)} | ${ratio((r) => r.mem.pss)} |`);
  console.log(`| RSS under WebDriver, after start (MiB) | ${m(chats, (c) => c.started.rss)} | - | - |`);
  console.log(`| RSS after a 200-message chat (MiB) | ${m(chats, (c) => c.after.rss)} | - | - |`);
  console.log(`| PSS after a 200-message chat (MiB) | ${m(chats, (c) => c.after.pss)} | - | - |`);
  console.log(`| 100 prompts answered (s) | ${chats.length ? (median(chats.map((c) => c.chatMs)) / 1000).toFixed(1) : "-"} | - | - |`);
  stepShares(ours);
} finally {
  await x.stop();
}
