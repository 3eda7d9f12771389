// The page test bench: serves the built page from a loopback static server, runs it in Debian's Chromium
// through playwright-core, and plays the desktop bridge's role with an init script that carries the page's
// invokes to a fake core written in the test (or to the real core's serving mode) and posts core events back.
import http from "node:http";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

// playwright-core is a dev dependency of the front end.
const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const { chromium } = createRequire(path.join(uiDir, "package.json"))("playwright-core");

const CHROMIUM = "/usr/bin/chromium";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

export function distDir() {
  const dir = process.env.PAGE_DIST;
  if (!dir || !existsSync(path.join(dir, "index.html"))) throw new Error("PAGE_DIST must name a built page");
  return dir;
}

// The page's files; requests under /account/ (the account service of page builds made by `startBench`) are
// answered 404, so that service never signs anyone in or hands out keys.
function serveStatic(rootOf) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname.startsWith("/account/")) {
      res.writeHead(404, { "content-type": "application/json" }).end('{"message":"no account service here"}');
      return;
    }
    const root = rootOf();
    const rel = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const file = path.resolve(root, rel);
    if (!file.startsWith(path.resolve(root) + path.sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The bridge for a fake core: invokes go to the exposed binding, replies come back as window messages.
const fakeBridge = () => {
  window.addEventListener("message", async (e) => {
    if (e.source !== window || !e.data || e.data.tessa !== "invoke") return;
    const { id, cmd, args } = e.data;
    const reply = await window.__tessaCore(cmd, args);
    window.postMessage({ tessa: "reply", id, ok: reply.ok, value: reply.value }, location.origin);
  });
};

// The bridge for the real core's serving mode: invokes as HTTP posts, events from the event stream.
const httpBridge = ({ base, token }) => {
  window.addEventListener("message", async (e) => {
    if (e.source !== window || !e.data || e.data.tessa !== "invoke") return;
    const { id, cmd, args } = e.data;
    let ok = false;
    let value = "bridge failure";
    try {
      const res = await fetch(base + "/invoke", {
        method: "POST",
        headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const body = await res.json();
      ok = body.ok;
      value = body.value;
    } catch (err) {
      value = String(err);
    }
    window.postMessage({ tessa: "reply", id, ok, value }, location.origin);
  });
  const events = new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
  events.onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    window.postMessage({ tessa: "event", event, payload }, location.origin);
  };
};

// A fake core: handlers by command name; a handler's return value is the answer, a thrown text the error.
export class FakeCore {
  constructor(overrides = {}) {
    this.calls = [];
    this.settings = {
      provider: "zevuvozered",
      model: "deepseek/deepseek-v4.1-flash",
      baseUrl: null,
      maxIterations: 100,
      theme: "light",
      recentProjects: [],
      permission: "full",
      workspaceDir: null,
      lastProject: null,
      settingsVersion: 3,
      agentMode: "none",
      reasoningEffort: "medium",
    };
    this.threads = new Map();
    this.handlers = {
      "plugin:app|version": () => "0.1.21",
      "plugin:window|show": () => null,
      "plugin:window|set_focus": () => null,
      "plugin:event|listen": () => null,
      "plugin:updater|check": () => null,
      debug_log: () => null,
      pane_browser_close: () => null,
      // The core answers with its flag: whether the user now has the browser.
      pane_browser_paused: (a) => a.paused,
      get_settings: () => this.settings,
      save_settings: (a) => {
        this.settings = { ...this.settings, ...a };
        return this.settings;
      },
      current_project: () => null,
      list_threads: () =>
        [...this.threads.values()]
          .sort((a, b) => b.updatedMs - a.updatedMs)
          .map((t) => ({ id: t.id, title: t.title, updated_ms: t.updatedMs })),
      save_thread: (a) => {
        this.threads.set(a.thread.id, structuredClone(a.thread));
        return null;
      },
      load_thread: (a) => {
        const t = this.threads.get(a.id);
        if (!t) throw "thread not found";
        return t;
      },
      delete_thread: (a) => {
        this.threads.delete(a.id);
        return null;
      },
      delete_all_threads: () => {
        this.threads.clear();
        return null;
      },
      rename_thread: (a) => {
        const t = this.threads.get(a.id);
        if (t) t.title = a.title;
        return null;
      },
      run_agent_cmd: () => null,
      stop_agent: () => null,
      read_image_data_url: () => { throw "no images here"; },
      ...overrides,
    };
  }

  on(cmd, handler) {
    this.handlers[cmd] = handler;
  }

  count(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  last(cmd) {
    return [...this.calls].reverse().find((c) => c.cmd === cmd);
  }

  async answer(cmd, args) {
    this.calls.push({ cmd, args, at: Date.now() });
    const handler = this.handlers[cmd];
    if (!handler) return { ok: false, value: `Command ${cmd} not found` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (err) {
      return { ok: false, value: typeof err === "string" ? err : String(err.message ?? err) };
    }
  }
}

// One browser for a test file; `open` makes a fresh page (in a context of its own, so clocks and storage never
// leak between pages) on the served build (PAGE_DIST), wired to a core. With `{ ownBuild: true }` the page is
// built here with an account service address on the bench's own server, so that a session kept in local
// storage (`signedIn`) signs the page in without any service.
export async function startBench({ ownBuild = false } = {}) {
  let root = ownBuild ? null : distDir();
  const server = await serveStatic(() => root);
  const origin = `http://127.0.0.1:${server.address().port}`;
  let built = null;
  if (ownBuild) {
    built = mkdtempSync(path.join(tmpdir(), "tessa-page-build-"));
    const env = {
      ...process.env,
      TESSA_ACCOUNT_URL: origin + "/account",
      TESSA_ACCOUNT_KEY: "page-tests-publishable-key",
      TESSA_WEBSITE_URL: "",
    };
    execFileSync(process.execPath, [path.join(uiDir, "build.mjs"), built], { env, stdio: "ignore" });
    root = built;
  }
  // Playwright gives the browser a fresh temporary profile directory and removes it on close.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return {
    origin,
    browser,
    // Opens the page with a fake core (default) or the real core's serving mode ({base, token}).
    async open({ core, serve, clock, before, storage } = {}) {
      const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
      const page = await context.newPage();
      page.errors = [];
      page.on("pageerror", (err) => page.errors.push(String(err)));
      page.on("close", () => context.close().catch(() => {}));
      // A controlled clock stands still until the test moves it.
      if (clock) {
        await page.clock.install({ time: clock });
        await page.clock.pauseAt(clock + 1000);
      }
      if (storage) {
        await page.addInitScript((entries) => {
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, storage);
      }
      if (serve) await page.addInitScript(httpBridge, serve);
      else {
        await page.exposeFunction("__tessaCore", (cmd, args) => core.answer(cmd, args));
        await page.addInitScript(fakeBridge);
      }
      if (before) await before(page);
      await page.goto(origin + "/");
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
      if (built) rmSync(built, { recursive: true, force: true });
    },
  };
}

// Sends one core event to the page.
export function emit(page, event, payload) {
  return page.evaluate(
    ([event, payload]) => window.postMessage({ tessa: "event", event, payload }, location.origin),
    [event, payload],
  );
}

// A stored account session, as the account client keeps it, valid for a year.
export const signedIn = {
  "tessarivolta-account": JSON.stringify({
    access_token: "page-tests-access-token",
    token_type: "bearer",
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 365 * 86400,
    refresh_token: "page-tests-refresh-token",
    user: { id: "00000000-0000-4000-8000-000000000001", aud: "authenticated", role: "authenticated", email: "me@example.com" },
  }),
};

export function waitFor(predicate, { timeout = 5000, step = 20 } = {}) {
  return new Promise((resolve, reject) => {
    const start = Date.now();
    const tick = async () => {
      try {
        const value = await predicate();
        if (value) return resolve(value);
      } catch {
        // not yet
      }
      if (Date.now() - start > timeout) return reject(new Error("timed out waiting"));
      setTimeout(tick, step);
    };
    tick();
  });
}

export const SCREENS = process.env.PAGE_SCREENS || "/work/notes/screens";

// Types a prompt into the visible chat, sends it, and gives the session id of the run it started.
export async function sendPrompt(page, core, text) {
  const before = core.count("run_agent_cmd");
  await page.fill(".chat-column .composer-input", text);
  await page.press(".chat-column .composer-input", "Enter");
  await waitFor(() => core.count("run_agent_cmd") > before);
  return core.last("run_agent_cmd").args.args.sessionId;
}

// An agent-event sender bound to one session.
export function agentEvents(page, sessionId) {
  return (event) => emit(page, "agent-event", { session_id: sessionId, ...event });
}

// The text of a page script as the core runs it (the build writes it beside its generated literal).
export function builtPageScript(name) {
  const bin = process.env.TESSA_BIN_DIR || path.join(path.dirname(fileURLToPath(import.meta.url)), "../../build/bin");
  return readFileSync(path.join(bin, "..", "generated", "browser", "page_" + name + ".js"), "utf8");
}

// The test-only core program, or null when it was not built.
export function realCoreBinary() {
  const bin = path.join(process.env.TESSA_BIN_DIR || "", "tessa-invoke");
  return process.env.TESSA_BIN_DIR && existsSync(bin) ? bin : null;
}

// The real core in its serving mode, in private folders; `extraEnv` adds to (or replaces) its environment.
export async function startRealCore(extraEnv = {}) {
  const { spawn } = await import("node:child_process");
  const { mkdirSync } = await import("node:fs");
  const bin = realCoreBinary();
  const home = mkdtempSync(path.join(tmpdir(), "tessa-core-"));
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_RUNTIME_DIR: path.join(home, "run"),
    ...extraEnv,
  };
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME, env.XDG_RUNTIME_DIR]) {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  const child = spawn(bin, ["--serve"], { env, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const first = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.on("exit", (code) => reject(new Error(`tessa-invoke --serve exited ${code}: ${stderr}`)));
  });
  const base = `http://127.0.0.1:${first.port}`;
  return {
    home,
    dataDir: path.join(env.XDG_DATA_HOME, "com.pendrowik.tessarivolta"),
    serve: { base, token: first.token },
    async invoke(cmd, args = {}) {
      const res = await fetch(base + "/invoke", {
        method: "POST",
        headers: { Authorization: "Bearer " + first.token, "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const body = await res.json();
      if (!body.ok) throw new Error(body.value);
      return body.value;
    },
    async stop() {
      const exited = new Promise((r) => child.once("exit", r));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A model provider speaking the chat-completions wire with streamed answers; each request takes the next
// scripted reply: a list of text pieces, or { tools: [{ id, name, arguments }] } for a turn of tool calls.
export async function startFakeModel(replies) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ url: req.url, headers: req.headers, body: body ? JSON.parse(body) : null });
      const pieces = replies[Math.min(requests.length - 1, replies.length - 1)];
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      const chunk = (obj) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
      const delta = (d, finish = null) =>
        chunk({ id: "c1", object: "chat.completion.chunk", choices: [{ index: 0, delta: d, finish_reason: finish }] });
      const tools = Array.isArray(pieces) ? [] : pieces.tools;
      for (const text of Array.isArray(pieces) ? pieces : []) delta({ content: text });
      tools.forEach((t, index) =>
        delta({
          tool_calls: [
            { index, id: t.id, type: "function", function: { name: t.name, arguments: JSON.stringify(t.arguments) } },
          ],
        }),
      );
      chunk({
        id: "c1",
        object: "chat.completion.chunk",
        choices: [{ index: 0, delta: {}, finish_reason: tools.length ? "tool_calls" : "stop" }],
        usage: { prompt_tokens: 1200, completion_tokens: 30, total_tokens: 1230 },
      });
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}

// A signed-in page on a fake core, started up with its first chat shown.
export async function openChat(bench, core, options = {}) {
  const page = await bench.open({ core, storage: signedIn, ...options });
  await waitFor(() => core.count("plugin:window|set_focus"));
  await page.locator(".chat-column .composer-input").waitFor();
  return page;
}

// Waits until the side panel's width has stopped changing (it animates when it opens or closes) and its
// resize hold, which hides the browser tabs' frames, has ended.
export async function panelSettled(page) {
  const width = () =>
    page.locator(".preview-window").evaluate((n) =>
      n.classList.contains("pane-resizing") || n.getAnimations().some((a) => a.playState !== "finished")
        ? -1
        : n.getBoundingClientRect().width,
    );
  let last = -1;
  await waitFor(async () => {
    const now = await width();
    const still = now >= 0 && now === last;
    last = now;
    return still;
  }, { step: 80 });
}

let next = 1;

// A page whose browser tab shows `html` in its blank frame, and a request helper answering with the
// browser_result arguments of that request.
export async function browserTabPage(bench, core, html) {
  const page = await openChat(bench, core);
  await page.keyboard.press("Control+t");
  await panelSettled(page);
  await page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((frame, html) => {
    const doc = frame.contentDocument;
    doc.open();
    doc.write(html);
    doc.close();
    const log = (doc.defaultView.__log = []);
    for (const type of ["mousedown", "mouseup", "click", "keydown", "keypress", "input", "keyup"]) {
      doc.addEventListener(type, (e) => log.push([type, e.target.id || e.target.name || e.target.tagName, e.key ?? null, e.code ?? null, e.keyCode ?? null]), true);
    }
  }, html);
  page.request = async (action, args) => {
    const id = `browser-${next++}`;
    await emit(page, "browser-request", { id, action, args });
    await waitFor(() => core.calls.some((c) => c.cmd === "browser_result" && c.args.id === id), { timeout: 15000 });
    return core.calls.find((c) => c.cmd === "browser_result" && c.args.id === id).args;
  };
  page.frameLog = () => page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((f) => f.contentWindow.__log.splice(0));
  return page;
}

export function actionCore() {
  const core = new FakeCore();
  core.on("browser_result", () => null);
  for (const cmd of ["pane_browser_bounds", "pane_browser_visible", "pane_browser_navigate", "pane_design_set",
    "pane_browser_overlay"]) core.on(cmd, () => null);
  core.on("pane_browser_open", () => {
    throw "the browser pane could not start: not here";
  });
  return core;
}
