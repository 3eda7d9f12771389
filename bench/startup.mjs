// Start-up and memory of the window, under Xvfb (run through bench/startup.sh, which gives it a private keyring).
//   launch:  interleaved rounds, each launching with a fresh home, in turn: the program of the build under test
//            (build/bin/tessarivolta), the program of an earlier build when BEFORE names its build folder, and
//            Debian's WebKitGTK MiniBrowser opening about:blank (same WebKit, no page of ours). Each is timed
//            from launch to its window mapped on screen; ours also to the page's "js: init done". Once painting
//            has settled (the processes' CPU time stays still), the memory of the program and every process
//            below it: RSS and PSS, by process and summed.
//   steps:   where launch -> window shown goes, on one clock: the core's start-up lines by the core's own
//            clock (from "run: enter"), the page's lines by the page's own clock (their "@{ms}ms", its uptime
//            since its load started, which the core's "webview: page load started" line places). A build whose
//            page counts from its module's start ("js: module start @0ms") has its page lines timed by their
//            arrival, which the page's channel, held at start, delays.
//   chat:    the program under WebKitWebDriver, signed in: memory after start, then after a 200-message chat
//            (100 prompts typed in the composer, each answered by the fake model service with a streamed reply).
// Prints one line per round, the medians with the median and range of the per-round ratios against MiniBrowser,
// the load average, memory by process, and each step's share. RUNS (default 10) sets the rounds, CHAT_RUNS
// (default 0) the chat runs, BEFORE the earlier build's folder.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { BIN, Group, Home, descendants, sleep, sse, startX, waitFor } from "../tests/e2e/harness.mjs";
import { AppSession } from "../tests/e2e/app.mjs";

const RUNS = Number(process.env.RUNS ?? 10);
const CHAT_RUNS = Number(process.env.CHAT_RUNS ?? 0);
const MESSAGES = 100; // prompts; with the replies, a 200-message chat
const MINIBROWSER = process.env.MINIBROWSER;
const SETTLE = { window: 1000, quiet: 2, step: 100, limit: 15000 }; // quiet: CPU ticks allowed over the window
const TICK_MS = 10; // USER_HZ is 100 on Linux

const programs = [{ name: "after", program: path.join(BIN, "tessarivolta") }];
if (process.env.BEFORE) programs.push({ name: "before", program: path.join(process.env.BEFORE, "bin/tessarivolta") });

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toFixed(digits) : "-");

function kib(file, key) {
  try {
    const m = fs.readFileSync(file, "utf8").match(new RegExp(`^${key}:\\s+(\\d+)`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// CPU time (ticks) a process has used so far.
function cpuTicks(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

const tree = (pid) => [pid, ...descendants(pid)];

// RSS and PSS (MiB) and threads of a process and everything below it, by process name and summed.
function memory(pid) {
  const byProcess = {};
  let rss = 0;
  let pss = 0;
  let threads = 0;
  for (const p of tree(pid)) {
    const r = kib(`/proc/${p}/status`, "VmRSS") / 1024;
    const s = kib(`/proc/${p}/smaps_rollup`, "Pss") / 1024;
    const t = kib(`/proc/${p}/status`, "Threads");
    const name = p === pid ? "program" : comm(p);
    const entry = (byProcess[name] ??= { rss: 0, pss: 0, threads: 0 });
    entry.rss += r;
    entry.pss += s;
    entry.threads += t;
    rss += r;
    pss += s;
    threads += t;
  }
  return { rss, pss, threads, byProcess, processes: Object.keys(byProcess).length };
}

// Waits until the processes' CPU time stays (almost) still for a whole window: painting has settled.
async function settled(pid) {
  const start = performance.now();
  const samples = [];
  while (performance.now() - start < SETTLE.limit) {
    const ticks = tree(pid).reduce((sum, p) => sum + cpuTicks(p), 0);
    const now = performance.now();
    samples.push({ now, ticks });
    while (samples.length > 1 && now - samples[0].now > SETTLE.window) samples.shift();
    if (now - start >= SETTLE.window && ticks - samples[0].ticks <= SETTLE.quiet) return now - start;
    await sleep(SETTLE.step);
  }
  return NaN;
}

// The start-up lines whose times split our launch into steps, in their order. "core" lines are timed by the
// core's clock ("+Nms" from "run: enter", placed at that line's arrival), "page" lines by the page's own
// clock ("@{ms}ms", its uptime, counted from the core's "webview: page load started") or, for a page that
// counts from its module's start, by their arrival.
const STEPS = [
  ["run: enter", "process start: exec, loading libraries"],
  ["setup: begin", "configuration, page bundle, display, web context, window"],
  ["run: event loop ready", "setup hook: settings, preview server, commands"],
  ["page load started", "web process start, navigation to the page"],
  ["js: module start", "the page's document and scripts fetched and parsed"],
  ["js: module ready", "page module: building the page"],
  ["js: init done", "page start: settings, project, chat list"],
  ["window shown", "the page shows the window, mapped on screen"],
];
const CORE_LINE = /^\[startup\] arrived \+(\d+)ms {2}(run: enter|setup: begin|run: event loop ready|webview: page load started)/;
const PAGE_LINE = /(js: module start|js: module ready|js: init done) @(\d+)ms$/;

function readLines(text, arrival, seen, clock) {
  for (const line of text.split("\n")) {
    let m = line.match(CORE_LINE);
    if (m) {
      if (m[2] === "run: enter") clock.coreBase = arrival - Number(m[1]);
      const label = m[2].replace("webview: ", "");
      seen[label] ??= { at: clock.coreBase + Number(m[1]), clock: "core" };
      continue;
    }
    m = line.match(PAGE_LINE);
    if (!m) continue;
    // A page's module starts well after its load (its document and scripts are fetched first): an uptime of a
    // few ms there is a page that counts from its module's start.
    if (m[1] === "js: module start") clock.pageCounts = Number(m[2]) >= 5 && seen["page load started"] !== undefined;
    seen[m[1]] ??= clock.pageCounts
      ? { at: seen["page load started"].at + Number(m[2]), clock: "page" }
      : { at: arrival, clock: "arrival" };
  }
}

// Launches `argv`; times the mapped window and, for our program, each start-up line; then waits for painting
// to settle and measures memory.
async function timedLaunch(x, argv, env, ours) {
  const t0 = performance.now();
  const group = new Group(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
  const seen = {};
  const clock = { coreBase: 0, pageCounts: false };
  const buffered = { out: "", err: "" };
  const watch = (stream, key) =>
    stream.on("data", (chunk) => {
      const arrival = performance.now() - t0;
      buffered[key] += chunk.toString();
      const cut = buffered[key].lastIndexOf("\n");
      if (cut < 0) return;
      if (ours) readLines(buffered[key].slice(0, cut), arrival, seen, clock);
      buffered[key] = buffered[key].slice(cut + 1);
    });
  watch(group.child.stdout, "out");
  watch(group.child.stderr, "err");
  try {
    const shown = await waitFor("the window", () => (x.visibleWindowOf(group.pid) ? performance.now() - t0 : null), {
      timeout: 30000,
      step: 5,
    });
    seen["window shown"] = { at: shown, clock: "bench" };
    if (ours) await waitFor("the page", () => seen["js: init done"] !== undefined, { timeout: 30000, step: 5 });
    const settle = await settled(group.pid);
    return { shown, ready: seen["js: init done"]?.at ?? NaN, seen, settle, mem: memory(group.pid) };
  } finally {
    await group.stop();
  }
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
    await settled(app.pid);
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
    await settled(app.pid);
    return { started, after: memory(app.pid), chatMs };
  } finally {
    await app.stop();
  }
}

// Median and range of the per-round ratios of `f` between `rounds[i][a]` and `rounds[i][b]`.
function ratio(rounds, a, b, f) {
  const rs = rounds.map((r) => f(r[a]) / f(r[b])).filter(Number.isFinite);
  if (!rs.length) return "-";
  return `${fmt(median(rs), 2)} (${fmt(Math.min(...rs), 2)} to ${fmt(Math.max(...rs), 2)})`;
}

// Each step's median duration (from the previous line the run has) and its share of launch -> window shown.
function stepShares(name, runs) {
  const total = median(runs.map((r) => r.shown));
  console.log(`\n${name}: where launch -> window shown goes (medians; the window at ${fmt(total)} ms)`);
  console.log(`| step (until the line) | what | clock | ms | share |`);
  console.log(`|---|---|---|---|---|`);
  for (const [label, what] of STEPS) {
    const durations = [];
    const clocks = new Set();
    for (const r of runs) {
      const at = r.seen[label];
      if (!at) continue;
      const before = STEPS.slice(0, STEPS.findIndex(([l]) => l === label))
        .map(([l]) => r.seen[l])
        .filter(Boolean)
        .pop();
      durations.push(at.at - (before ? before.at : 0));
      clocks.add(at.clock);
    }
    if (!durations.length) continue;
    const ms = median(durations);
    console.log(`| ${label} | ${what} | ${[...clocks].join(", ")} | ${fmt(ms)} | ${fmt((100 * ms) / total)}% |`);
  }
}

const x = await startX(fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? "/tmp", "x-")));
try {
  const rounds = [];
  for (let i = 0; i < RUNS; i++) {
    const round = { load: os.loadavg()[0] };
    // The order turns with each round, so that none is always first after a quiet moment.
    const turns = [...programs.map((p) => p.name), "peer"];
    for (let k = 0; k < i % turns.length; k++) turns.push(turns.shift());
    for (const who of turns) {
      const home = new Home(who);
      if (who === "peer") {
        round.peer = await timedLaunch(x, [MINIBROWSER, "about:blank"], home.env(x.display), false);
      } else {
        launchSettings(home);
        const program = programs.find((p) => p.name === who).program;
        round[who] = await timedLaunch(x, [program], { ...home.env(x.display), TESSA_STARTUP_LOG: "1" }, true);
      }
      home.remove();
    }
    rounds.push(round);
    const line = (r) =>
      `shown ${fmt(r.shown)} ms, RSS ${fmt(r.mem.rss)} MiB, PSS ${fmt(r.mem.pss)} MiB, ` +
      `${r.mem.threads} threads, settled ${fmt(r.settle)} ms`;
    const parts = programs.map((p) => `${p.name}: interactive ${fmt(round[p.name].ready)} ms, ${line(round[p.name])}`);
    console.log(`round ${i + 1} (load ${fmt(round.load, 1)}): ${parts.join(" | ")} | MiniBrowser: ${line(round.peer)}`);
  }

  const loads = rounds.map((r) => r.load);
  console.log(
    `\nmedians over ${RUNS} rounds; ratio = median of the per-round ratios against MiniBrowser (range); ` +
      `load average (1 min) ${fmt(median(loads), 1)} (${fmt(Math.min(...loads), 1)} to ${fmt(Math.max(...loads), 1)}) ` +
      `on ${os.cpus().length} cores`,
  );
  const head = programs.map((p) => `${p.name} | ratio ${p.name}`).join(" | ");
  console.log(`| measure | ${head} | MiniBrowser |`);
  console.log(`|---|${programs.map(() => "---|---|").join("")}---|`);
  const row = (title, f) => {
    const cells = programs.map((p) => `${fmt(median(rounds.map((r) => f(r[p.name]))))} | ${ratio(rounds, p.name, "peer", f)}`);
    console.log(`| ${title} | ${cells.join(" | ")} | ${fmt(median(rounds.map((r) => f(r.peer))))} |`);
  };
  row("launch -> window shown (ms)", (r) => r.shown);
  row("RSS after start (MiB)", (r) => r.mem.rss);
  row("PSS after start (MiB)", (r) => r.mem.pss);
  row("threads after start", (r) => r.mem.threads);
  console.log(`| launch -> page interactive (ms) | ${programs.map((p) => `${fmt(median(rounds.map((r) => r[p.name].ready)))} | -`).join(" | ")} | - |`);
  console.log(`| painting settled after (ms) | ${programs.map((p) => `${fmt(median(rounds.map((r) => r[p.name].settle)))} | -`).join(" | ")} | ${fmt(median(rounds.map((r) => r.peer.settle)))} |`);

  console.log(`\nmemory by process after start (medians, MiB RSS / PSS / threads)`);
  const names = new Set(rounds.flatMap((r) => [...programs.map((p) => p.name), "peer"].flatMap((w) => Object.keys(r[w].mem.byProcess))));
  console.log(`| process | ${programs.map((p) => p.name).join(" | ")} | MiniBrowser |`);
  console.log(`|---|${programs.map(() => "---|").join("")}---|`);
  for (const name of names) {
    const cell = (who) => {
      const of = (k) => median(rounds.map((r) => r[who].mem.byProcess[name]?.[k] ?? NaN));
      return `${fmt(of("rss"))} / ${fmt(of("pss"))} / ${fmt(of("threads"))}`;
    };
    console.log(`| ${name} | ${programs.map((p) => cell(p.name)).join(" | ")} | ${cell("peer")} |`);
  }

  for (const p of programs) stepShares(p.name, rounds.map((r) => r[p.name]));

  const chats = [];
  for (let i = 0; i < CHAT_RUNS; i++) {
    const c = await chatRun(x);
    chats.push(c);
    console.log(
      `chat ${i + 1}: after start RSS ${fmt(c.started.rss)} MiB (PSS ${fmt(c.started.pss)}), after 200 messages ` +
        `RSS ${fmt(c.after.rss)} MiB (PSS ${fmt(c.after.pss)}); 100 prompts in ${fmt(c.chatMs)} ms`,
    );
  }
  if (chats.length) {
    const m = (f) => fmt(median(chats.map(f)));
    console.log(`\n| chat (medians over ${chats.length}) | Tessarivolta |`);
    console.log(`|---|---|`);
    console.log(`| RSS under WebDriver, after start (MiB) | ${m((c) => c.started.rss)} |`);
    console.log(`| RSS after a 200-message chat (MiB) | ${m((c) => c.after.rss)} |`);
    console.log(`| PSS after a 200-message chat (MiB) | ${m((c) => c.after.pss)} |`);
    console.log(`| 100 prompts answered (s) | ${(median(chats.map((c) => c.chatMs)) / 1000).toFixed(1)} |`);
  }
} finally {
  await x.stop();
}
