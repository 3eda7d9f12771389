// A long session in the real window (run through bench/soak.sh, which gives it a private keyring): PROMPTS
// prompts (default 300) typed in the composer, each answered by the fake model service with a streamed
// reply, a new chat started every PER_CHAT prompts (default 3, so 100 chats are stored by the end). Measures
// the time a prompt takes (from the start of its typing to the start of the next prompt's: reply painted,
// run ended, chat saved and listed) and the resident memory of the window's web process.
// Prints the median time a prompt over the first and the last tenth and their ratio (aim: at most 1.1), and
// the web process's growth over the last 100 prompts (aim: under 5 MB), measured after a quiet moment at both
// ends, with the slope of a line fitted through the resident memory after every one of those prompts; and the
// CPU time a prompt of the program and of its web process over the first and the last tenth, which a loaded
// machine disturbs less than the time a prompt.
// Not a test: the figures are printed, nothing fails on them.
// For finding what grows: SOAK_APP_ENV (a JSON object) adds variables to the program's environment (e.g.
// {"WEBKIT_A11Y_BUS_ADDRESS": ""} keeps the web process off the accessibility bus); SOAK_SMAPS=<folder> saves
// the web process's /proc/<pid>/smaps every 50 prompts and at both quiet readings; SOAK_LATE=1 reads the web
// process again 30 s after each quiet reading; SOAK_EXTRA_SCRIPTS=N makes N more WebDriver script calls a prompt;
// SOAK_PIECE=N streams each reply in pieces of N characters (40 by default): more or fewer events a prompt.
import fs from "node:fs";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { commandLine, descendants, sleep, sse, startX } from "../tests/e2e/harness.mjs";
import { AppSession, MAIN_CHAT } from "../tests/e2e/app.mjs";

const PROMPTS = Number(process.env.PROMPTS ?? 300);
const PER_CHAT = Number(process.env.PER_CHAT ?? 3);
const TAIL = Math.min(100, Math.floor(PROMPTS / 2)); // the prompts whose memory growth is measured
const PIECE = Number(process.env.SOAK_PIECE ?? 40); // characters a streamed piece of the reply
const SETTLE_MS = 5000;
const CLOCK_TICKS = 100; // USER_HZ of /proc/<pid>/stat on Linux

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Resident memory (MiB) of the program's WebKit web processes (the window's page; a browser pane would add
// one), summed.
function webProcessMiB(appPid) {
  let kib = 0;
  for (const pid of descendants(appPid)) {
    if (!/WebKitWebProcess$/.test(commandLine(pid)[0] ?? "")) continue;
    try {
      const m = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
      if (m) kib += Number(m[1]);
    } catch {
      // ended meanwhile
    }
  }
  return kib / 1024;
}

// Saves the web process's memory map (with each mapping's resident size) as <SOAK_SMAPS>/<tag>-<pid>.smaps.
function dumpSmaps(appPid, tag) {
  const dir = process.env.SOAK_SMAPS;
  if (!dir) return;
  for (const pid of descendants(appPid)) {
    if (!/WebKitWebProcess$/.test(commandLine(pid)[0] ?? "")) continue;
    fs.writeFileSync(path.join(dir, `${tag}-${pid}.smaps`), fs.readFileSync(`/proc/${pid}/smaps`));
  }
}

// CPU time (ms) used so far by the program and each process below it, summed by program name: where the time a
// prompt goes, and which process's share grows.
function cpuMs(appPid) {
  const byName = {};
  for (const pid of [appPid, ...descendants(appPid)]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const name = path.basename(commandLine(pid)[0] ?? "?");
      byName[name] = (byName[name] ?? 0) + ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS;
    } catch {
      // ended meanwhile
    }
  }
  return byName;
}

// Least-squares slope of ys over their index.
function slope(ys) {
  const n = ys.length;
  const mx = (n - 1) / 2;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  ys.forEach((y, i) => {
    num += (i - mx) * (y - my);
    den += (i - mx) ** 2;
  });
  return num / den;
}

const reply = (i) =>
  `Reply ${i}. Here is what changed:\n\n- the parser now keeps **comments**\n- the tests cover the empty file\n\n` +
  "```js\nexport function parse(text) {\n  return text.split('\\n').map((line) => line.trim());\n}\n```\n\n" +
  `That is all for step ${i}; the rest of the file stays as it was, and nothing else needs a change.`;

// The median round trip (ms) of list_threads for the page's project, called from the page as the page calls it:
// what the core's listing adds to a prompt (the page lists after every save).
async function listMs(app) {
  const project = null; // the session opens no project
  const times = [];
  for (let k = 0; k < 5; k++) {
    const t0 = performance.now();
    const answer = await app.invoke("list_threads", { project });
    if (!answer.ok) throw new Error(`list_threads failed: ${answer.value}`);
    times.push(performance.now() - t0);
  }
  return median(times);
}

// Waits in the page (no WebDriver round trip per check) until reply `i` is painted in full and the chat is idle.
const ANSWERED = `const [i, chat, done] = arguments;
  const ready = () => {
    const root = document.querySelector(chat);
    if (!root) return false;
    const texts = [...root.querySelectorAll(".assistant-text")];
    const last = texts[texts.length - 1];
    const visible = (css) => { const n = root.querySelector(css); return !!n && n.getClientRects().length > 0; };
    return !!last && last.textContent.startsWith("Reply " + i + ".") && last.textContent.includes("needs a change") &&
      visible(".btn-send") && !visible(".btn-stop");
  };
  const check = () => (ready() ? done(true) : setTimeout(check, 5));
  check();`;

// Types prompt text into the composer that the page has focused (the new chat's, or the one just used) through
// the keyboard alone: WebDriver's automation keeps every element it hands out for as long as the page lives,
// and a reference to a chat's composer would keep that whole chat's elements after the page closed it.
const COMPOSER_FOCUSED = `const [chat, done] = arguments;
  const check = () => {
    const input = document.querySelector(chat + " .composer-input");
    return input && !input.disabled && document.activeElement === input ? done(true) : setTimeout(check, 5);
  };
  check();`;
const ENTER = "\uE007"; // WebDriver's key code for Enter

async function typePrompt(app, text) {
  await app.driver.executeAsyncScript(COMPOSER_FOCUSED, MAIN_CHAT);
  await app.driver.actions().sendKeys(text, ENTER).perform();
}

const script = Array.from({ length: PROMPTS }, (_, i) => ({
  sse: [...reply(i + 1).match(new RegExp(`[\\s\\S]{1,${PIECE}}`, "g")).map((piece) => sse.text(piece)), sse.finish("stop")],
}));

const x = await startX(fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? "/tmp", "x-")));
let app;
try {
  app = await new AppSession(x, script, "soak", { env: JSON.parse(process.env.SOAK_APP_ENV ?? "{}") }).start();
  await sleep(SETTLE_MS);
  const times = [];
  const rss = [];
  let tailStart = null;
  let listFirst = null;
  const tenth = Math.max(1, Math.floor(PROMPTS / 10));
  const cpu = {}; // readings at the start and the end of the first and the last tenth
  let t = performance.now();
  for (let i = 1; i <= PROMPTS; i++) {
    if (i === 1) cpu.firstStart = cpuMs(app.pid);
    if (i === PROMPTS - tenth + 1) cpu.lastStart = cpuMs(app.pid);
    if (i > 1 && (i - 1) % PER_CHAT === 0) await app.click(".sidebar > button.sidebar-action:first-of-type"); // New chat
    await typePrompt(app, `Step ${i}: tidy the parser`);
    await app.driver.executeAsyncScript(ANSWERED, i, MAIN_CHAT);
    for (let k = 0; k < Number(process.env.SOAK_EXTRA_SCRIPTS ?? 0); k++) await app.driver.executeAsyncScript("arguments[0](1)");
    times.push(performance.now() - t);
    if (i === tenth) cpu.firstEnd = cpuMs(app.pid);
    if (i === PROMPTS) cpu.lastEnd = cpuMs(app.pid);
    rss.push(webProcessMiB(app.pid));
    // Measurements between prompts stay out of the times.
    if (i === Math.max(1, Math.floor(PROMPTS / 10))) listFirst = await listMs(app);
    if (i === PROMPTS - TAIL) {
      await sleep(SETTLE_MS);
      tailStart = webProcessMiB(app.pid);
      dumpSmaps(app.pid, `p${i}`);
      if (process.env.SOAK_LATE) {
        await sleep(30000);
        console.log(`prompt ${i} after 35 s: web process ${webProcessMiB(app.pid).toFixed(1)} MiB`);
      }
    }
    if (process.env.SOAK_SMAPS && i % 50 === 0) dumpSmaps(app.pid, `r${i}`);
    if (i % 25 === 0) {
      const rows = await app.driver.executeScript("return document.querySelectorAll('.thread-row').length + ' chats listed, ' + document.getElementsByTagName('*').length + ' elements in the document'");
      console.log(`prompt ${i}: ${times[i - 1].toFixed(0)} ms, web process ${rss[i - 1].toFixed(1)} MiB, ${rows}`);
    }
    t = performance.now();
  }
  const listLast = await listMs(app);
  await sleep(SETTLE_MS);
  const tailEnd = webProcessMiB(app.pid);
  dumpSmaps(app.pid, `p${PROMPTS}`);
  if (process.env.SOAK_LATE) {
    await sleep(30000);
    console.log(`prompt ${PROMPTS} after 35 s: web process ${webProcessMiB(app.pid).toFixed(1)} MiB`);
  }
  const first = median(times.slice(0, tenth));
  const last = median(times.slice(PROMPTS - tenth));
  const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`\nsoak: ${PROMPTS} prompts, a new chat every ${PER_CHAT}; load average at the end ${load}`);
  console.log("| measure | figure | aim |");
  console.log("|---|---|---|");
  const range = (xs) => `${Math.min(...xs).toFixed(0)} to ${Math.max(...xs).toFixed(0)}`;
  console.log(`| time a prompt, first tenth (median ms; range) | ${first.toFixed(0)} (${range(times.slice(0, tenth))}) | |`);
  console.log(`| time a prompt, last tenth (median ms; range) | ${last.toFixed(0)} (${range(times.slice(PROMPTS - tenth))}) | |`);
  console.log(`| last : first | ${(last / first).toFixed(2)} | at most 1.1 |`);
  for (const name of Object.keys(cpu.lastEnd).sort()) {
    const share = (start, end) => ((end[name] ?? 0) - (start[name] ?? 0)) / tenth;
    const a = share(cpu.firstStart, cpu.firstEnd);
    const b = share(cpu.lastStart, cpu.lastEnd);
    if (a >= 1 || b >= 1) console.log(`| CPU a prompt, ${name}, first -> last tenth (ms) | ${a.toFixed(0)} -> ${b.toFixed(0)} | |`);
  }
  console.log(`| list_threads round trip after the first and the last tenth (median ms) | ${listFirst.toFixed(1)} -> ${listLast.toFixed(1)} | |`);
  console.log(`| web process after prompt ${PROMPTS - TAIL} (MiB, quiet) | ${tailStart.toFixed(1)} | |`);
  console.log(`| web process after prompt ${PROMPTS} (MiB, quiet) | ${tailEnd.toFixed(1)} | |`);
  console.log(`| growth over the last ${TAIL} prompts (MiB) | ${(tailEnd - tailStart).toFixed(1)} | under 5 |`);
  console.log(`| fitted growth over the last ${TAIL} prompts (MiB) | ${(slope(rss.slice(PROMPTS - TAIL)) * TAIL).toFixed(1)} | |`);
} catch (err) {
  // Said before the program is stopped, whose own failure to stop would hide it.
  console.error("soak: failed:", err);
  process.exitCode = 1;
} finally {
  try {
    if (app) await app.stop();
  } finally {
    await x.stop();
  }
}
