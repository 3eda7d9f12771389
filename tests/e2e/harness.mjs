// What the end-to-end tests start and end: a private X server (Xvfb on a display it picks) with a window
// manager, a throw-away home with its XDG folders, the scripted fake model service, WebKitWebDriver on a free
// port and, through it, the real program with `--automation`. Every child runs in its own process group and is
// ended with the group. Every process started carries this run's mark (TESSA_E2E_MARK), which
// tests/e2e/session.sh looks for afterwards.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { once } from "node:events";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export const BIN = process.env.TESSA_BIN_DIR ?? path.resolve(import.meta.dirname, "../../build/bin");
export const APP = process.env.TESSA_APP ?? path.join(BIN, "tessarivolta");
export const APP_ID = "com.pendrowik.tessarivolta";
// Every process this run starts inherits this variable; it is how leftovers are found.
export const MARK = process.env.TESSA_E2E_MARK ?? `tessa-e2e-${process.pid}`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, probe, { timeout = 10000, step = 50 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(step);
  }
}

// Whether `promise` settles within `ms`; the timer ends with it.
export async function settlesWithin(promise, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  try {
    return await Promise.race([promise.then(() => true, () => true), late]);
  } finally {
    clearTimeout(timer);
  }
}

// ---- processes ---------------------------------------------------------------------------------------------

// A child in a process group of its own; stop() ends the whole group (TERM, then KILL after a grace period).
export class Group {
  constructor(command, args, { env, log, stdio } = {}) {
    const out = log ? fs.openSync(log, "a") : "ignore";
    this.name = path.basename(command);
    this.child = spawn(command, args, {
      env: { ...(env ?? process.env), TESSA_E2E_MARK: MARK },
      detached: true,
      stdio: stdio ?? ["ignore", out, out],
    });
    if (typeof out === "number") fs.closeSync(out);
    this.pid = this.child.pid;
    this.exited = new Promise((resolve) => {
      this.child.once("exit", (code, signal) => resolve({ code, signal }));
      // A command that could not start ends here: it sends no exit.
      this.child.once("error", () => this.pid === undefined && resolve({ code: null, signal: null }));
    });
  }

  alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async stop(grace = 3000) {
    const members = [this.pid, ...descendants(this.pid)];
    signalGroup(this.pid, "SIGTERM");
    const ended = await Promise.race([this.exited.then(() => true), sleep(grace).then(() => false)]);
    if (!ended) signalGroup(this.pid, "SIGKILL");
    signalGroup(this.pid, "SIGKILL"); // anything else the process left in its group
    for (const pid of members) {
      try {
        process.kill(pid, "SIGKILL"); // children that moved to a group of their own
      } catch {
        // gone already
      }
    }
    await this.exited;
  }
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group is empty
  }
}

function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const fields = text.slice(close + 2).split(" ");
    return { pid, comm: text.slice(text.indexOf("(") + 1, close), state: fields[0], ppid: Number(fields[1]) };
  } catch {
    return null;
  }
}

function allStats() {
  return fs
    .readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .map((n) => procStat(Number(n)))
    .filter((s) => s && s.state !== "Z");
}

// Every live process below `pid`, whatever its process group.
export function descendants(pid) {
  const stats = allStats();
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const s of stats) {
      if (s.ppid === parent) {
        found.push(s.pid);
        queue.push(s.pid);
      }
    }
  }
  return found;
}

export function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
  } catch {
    return [];
  }
}

export function alive(pid) {
  const s = procStat(pid);
  return !!s && s.state !== "Z";
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// ---- the X server ------------------------------------------------------------------------------------------

// A display number no X server here uses. Xvfb's own choice (-displayfd alone) goes by the lock files in /tmp,
// which X servers of other sessions on this machine may not share with us, while X clients reach a server by
// the abstract socket "/tmp/.X11-unix/X<n>" first: a display whose abstract socket is taken would be someone
// else's. The number is free when we can bind that socket (let go again at once for Xvfb).
async function freeDisplay() {
  const start = 100 + Math.floor(Math.random() * 800);
  for (let i = 0; i < 800; i++) {
    const n = 100 + ((start - 100 + i) % 800);
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const server = net.createServer();
    const bound = await new Promise((resolve) => {
      server.once("error", () => resolve(false));
      server.listen({ path: `\0/tmp/.X11-unix/X${n}` }, () => resolve(true));
    });
    if (!bound) continue;
    await new Promise((resolve) => server.close(resolve));
    return n;
  }
  throw new Error("no free X display number");
}

// Starts Xvfb with a screen of `screen` pixels and openbox on it; answers the display and its helpers.
export async function startX(logDir, { screen = "1400x900" } = {}) {
  const xvfbLog = fs.openSync(path.join(logDir, "xvfb.log"), "a");
  const number = await freeDisplay();
  // -noreset: an X server resets when its last client leaves and drops then every connection still in its
  // setup, so a probe that comes and goes (xprop below) would cut off openbox connecting at the same moment.
  const xvfb = new Group("Xvfb", [`:${number}`, "-displayfd", "3", "-noreset", "-screen", "0", `${screen}x24`,
    "-nolisten", "tcp"], {
    env: { PATH: process.env.PATH },
    stdio: ["ignore", "ignore", xvfbLog, "pipe"],
  });
  fs.closeSync(xvfbLog);
  let wm = null;
  const stop = async () => {
    if (wm) await wm.stop();
    await xvfb.stop();
  };
  let display;
  try {
    let text = "";
    const pipe = xvfb.child.stdio[3];
    await waitFor("Xvfb's display number", async () => {
      const chunk = pipe.read();
      if (chunk) text += chunk.toString();
      return text.includes("\n") || !xvfb.alive();
    }, { timeout: 15000, step: 20 });
    pipe.destroy();
    if (!text.trim()) throw new Error("Xvfb did not start");
    display = `:${text.trim()}`;
    wm = new Group("openbox", ["--sm-disable"], {
      env: { PATH: process.env.PATH, DISPLAY: display, HOME: logDir },
      log: path.join(logDir, "openbox.log"),
    });
    const wmUp = () => {
      try {
        return execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
          env: { ...process.env, DISPLAY: display },
          stdio: ["ignore", "pipe", "ignore"],
        })
          .toString()
          .includes("window id");
      } catch {
        return false;
      }
    };
    // Up, or one of the two has ended (said below, with what they wrote).
    await waitFor("the window manager", () => wmUp() || !wm.alive() || !xvfb.alive(), { timeout: 30000 });
    if (!wmUp()) {
      const log = (name) => fs.readFileSync(path.join(logDir, name), "utf8").trim().split("\n").slice(-5).join(" | ");
      throw new Error(`the window manager did not start on ${display} (openbox ${wm.alive() ? "running" : "ended"}: ` +
        `${log("openbox.log")}; Xvfb ${xvfb.alive() ? "running" : "ended"}: ${log("xvfb.log")})`);
    }
  } catch (err) {
    await stop();
    throw err;
  }
  const xtool = (args) => {
    try {
      return execFileSync(args[0], args.slice(1), {
        env: { ...process.env, DISPLAY: display },
        stdio: ["ignore", "pipe", "ignore"],
      }).toString();
    } catch {
      return "";
    }
  };
  const mapped = (query) => {
    for (const id of xtool(["xdotool", "search", "--onlyvisible", ...query]).split(/\s+/)) {
      if (!id) continue;
      const info = xtool(["xwininfo", "-id", id]);
      const num = (key) => Number((info.match(new RegExp(`${key}:\\s+(\\d+)`)) ?? [])[1] ?? 0);
      const found = { id, width: num("Width"), height: num("Height") };
      // Tooltips and menus (override-redirect) carry the program's name too, in small letters.
      if (/Map State: IsViewable/.test(info) && /Override Redirect State: no/.test(info) && found.width >= 100) return found;
    }
    return null;
  };
  return {
    display,
    // Runs an X client (["xdotool", ...]) on this display; answers its output, "" when it failed.
    tool: xtool,
    // The mapped top-level window titled exactly `title` ({id, width, height}), or null. GDK's hidden leader
    // window carries the same title at 10 x 10 and is skipped.
    visibleWindow(title) {
      return mapped(["--name", `^${title}$`]);
    },
    // The same for the windows of process `pid`.
    visibleWindowOf(pid) {
      return mapped(["--pid", String(pid)]);
    },
    stop,
  };
}

// ---- a throw-away home -------------------------------------------------------------------------------------

export class Home {
  constructor(label = "home") {
    this.root = fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? os.tmpdir(), `tessa-e2e-${label}-`));
    this.home = path.join(this.root, "home");
    this.data = path.join(this.root, "data");
    this.cache = path.join(this.root, "cache");
    this.config = path.join(this.root, "config");
    this.runtime = path.join(this.root, "run");
    this.logs = path.join(this.root, "logs");
    for (const d of [this.home, this.data, this.cache, this.config, this.runtime, this.logs]) {
      fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    }
    this.appData = path.join(this.data, APP_ID);
  }

  env(display) {
    const env = {
      PATH: process.env.PATH,
      HOME: this.home,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: this.cache,
      XDG_CONFIG_HOME: this.config,
      XDG_RUNTIME_DIR: this.runtime,
      DISPLAY: display,
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
      LANG: "C.UTF-8",
      ...(process.env.TESSA_E2E_STARTUP_LOG ? { TESSA_STARTUP_LOG: "1" } : {}),
    };
    if (process.env.DBUS_SESSION_BUS_ADDRESS) env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
    return env;
  }

  // settings.json as the program reads it at start.
  writeSettings(settings) {
    fs.mkdirSync(this.appData, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(this.appData, "settings.json"), JSON.stringify(settings, null, 2));
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Stores a provider key in the session's keyring with the attributes the program looks it up by.
export function storeProviderKey(provider, key) {
  execFileSync(
    "secret-tool",
    [
      "store",
      `--label=${APP_ID}.${provider}`,
      "xdg:schema",
      "org.freedesktop.Secret.Generic",
      "service",
      APP_ID,
      "user",
      `${APP_ID}.${provider}`,
    ],
    { input: key, env: { ...process.env, TESSA_E2E_MARK: MARK }, stdio: ["pipe", "ignore", "pipe"] },
  );
}

// ---- the fake model service --------------------------------------------------------------------------------

// Starts build/bin/fake-provider with `replies`: {MARKER: [response, ...], ...}. A request whose latest user
// message holds a marker's text gets that marker's next response, so each test puts its own marker in its
// prompts ("[road:stop] run sleep 30") and gets its own replies in order, whatever ran before it. (An array
// instead answers the requests without a marker, in order.) `requests` fills with what arrives ({number,
// marker, method, path, headers, body}), `closed` with the numbers of the requests whose connection has
// ended; `marked(MARKER)` answers the requests that got that marker's responses, in order; a response with
// "hold": NAME waits until `release(NAME)`.
export async function startFakeProvider(home, replies) {
  const script = path.join(home.root, `provider-${Date.now()}.json`);
  fs.writeFileSync(script, JSON.stringify(Array.isArray(replies) ? replies : { replies }));
  const group = new Group(path.join(BIN, "fake-provider"), [script], {
    env: { PATH: process.env.PATH },
    stdio: ["pipe", "pipe", "ignore"],
  });
  const requests = [];
  const closed = [];
  let port = null;
  let buffered = "";
  group.child.stdout.on("data", (chunk) => {
    buffered += chunk.toString();
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (!line.trim()) continue;
      const value = JSON.parse(line);
      if (port === null && value.port) port = value.port;
      else if ("closed" in value) closed.push(value.closed);
      else requests.push(value);
    }
  });
  await waitFor("the fake provider's port", () => port !== null || !group.alive()).catch(() => {});
  if (port === null) {
    await group.stop();
    throw new Error("the fake provider did not start");
  }
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    pid: group.pid,
    requests,
    closed,
    marked: (marker) => requests.filter((r) => r.marker === marker).sort((a, b) => a.number - b.number),
    // Lets the responses scripted with {"hold": name} go.
    release: (name) => group.child.stdin.write(`release ${name}\n`),
    async stop() {
      group.child.stdin.end();
      await group.stop();
    },
  };
}

// Script builders for the OpenAI-style stream the catalogue's default provider speaks.
const delta = (d, finish = null) => ({
  id: "chatcmpl-e2e",
  object: "chat.completion.chunk",
  choices: [{ index: 0, delta: d, finish_reason: finish }],
});
export const sse = {
  reasoning: (text) => delta({ reasoning_content: text }),
  text: (text) => delta({ content: text }),
  tool: (id, name, args) =>
    delta({ tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] }),
  finish: (reason) => delta({}, reason),
};

// One streamed turn with several tool calls, each at its own index: toolCalls(["id", "name", {args}], ...).
export function toolCalls(...list) {
  return {
    sse: [
      ...list.map(([id, name, args], index) => ({
        id: "chatcmpl-e2e",
        object: "chat.completion.chunk",
        choices: [{ index: 0, delta: { tool_calls: [{ index, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] }, finish_reason: null }],
      })),
      sse.finish("tool_calls"),
    ],
  };
}

// The tool results a request to the fake service carried, by call id.
export function toolResults(request) {
  const out = {};
  for (const m of JSON.parse(request.body).messages) if (m.role === "tool") out[m.tool_call_id] = m.content;
  return out;
}

// A streamed reply whose events arrive with their own waits: [[event, delayMs], ...], then "[DONE]".
export function timedStream(events) {
  return {
    headers: { "Content-Type": "text/event-stream" },
    chunks: [
      ...events.map(([event, delay]) => ({ data: `data: ${JSON.stringify(event)}\n\n`, delay_ms: delay })),
      { data: "data: [DONE]\n\n" },
    ],
  };
}

// ---- WebKitWebDriver and the program ------------------------------------------------------------------------

export async function startDriver(env, logFile) {
  const port = await freePort();
  const group = new Group("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, log: logFile });
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitFor("WebKitWebDriver", () => serving(url, group));
  } catch (err) {
    await group.stop();
    throw err;
  }
  return { url, group };
}

// Whether the WebKitWebDriver of `group` at `url` answers its status; throws when it has exited.
export async function serving(url, group) {
  if (!group.alive()) throw new Error(`${group.name} exited`);
  const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(2000) });
  return res.ok;
}

// Opens a WebDriver session: WebKitWebDriver starts the program with `--automation` and drives window "main".
export async function openApp(driverUrl, binary = APP) {
  const caps = new Capabilities({
    "webkitgtk:browserOptions": { binary, args: ["--automation"] },
  });
  return WebDriver.createSession(new Executor(new HttpClient(driverUrl)), caps);
}

// The running program below the driver (the one whose executable is ours).
export function appPid(driverPid, binary = APP) {
  return descendants(driverPid).find((pid) => commandLine(pid)[0] === binary) ?? null;
}

// The program, its WebKit helpers and anything they started.
export function appTree(driverPid, binary = APP) {
  const pid = appPid(driverPid, binary);
  return pid ? [pid, ...descendants(pid)] : [];
}
