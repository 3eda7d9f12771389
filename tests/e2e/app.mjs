// One end-to-end setup: a throw-away home whose settings point the default provider at the fake model service,
// the provider's key in the session keyring, WebKitWebDriver, and the program in window "main" (restartable).
// Page helpers read and drive the page the way a user does: clicks, typing, what is on screen.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, afterEach, before } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import {
  APP,
  Home,
  alive,
  appPid,
  appTree,
  commandLine,
  descendants,
  openApp,
  startDriver,
  startFakeProvider,
  settlesWithin,
  sleep,
  startX,
  storeProviderKey,
  waitFor,
} from "./harness.mjs";

export const PROVIDER = "zevuvozered";
// The main chat, in the main column. (Side chats are ".chat" too, and the side panel builds its first one,
// hidden, before the page has made the main chat.)
export const MAIN_CHAT = ".chat-column .chat";
export const MODEL = "deepseek/deepseek-v4.1-flash";

// A signed-in account as the page keeps it in local storage (the session record of the account client).
const ACCOUNT_SESSION = {
  access_token: "e2e-access-token",
  token_type: "bearer",
  expires_in: 3600 * 24 * 365,
  expires_at: Math.floor(Date.now() / 1000) + 3600 * 24 * 365,
  refresh_token: "e2e-refresh-token",
  user: { id: "00000000-0000-4000-8000-000000000e2e", aud: "authenticated", email: "e2e@example.com" },
};

export class AppSession {
  // `responses`: the fake provider's replies by marker (startFakeProvider); `x`: a running X server (startX);
  // `binary`: the program file to start (the build's by default); `env`: variables the program gets besides
  // the home's.
  constructor(x, responses, label, { binary = APP, env = {} } = {}) {
    this.binary = binary;
    this.extraEnv = env;
    this.x = x;
    this.responses = responses;
    this.home = new Home(label);
    this.driver = null;
    this.attached = false;
    this.webdriver = null;
    this.seen = new Set(); // every program process seen, checked at the end
  }

  // Starts everything; whatever started is ended again when a step fails.
  async start() {
    try {
      await this.startAll();
    } catch (err) {
      await this.stop().catch(() => {});
      throw err;
    }
    return this;
  }

  async startAll() {
    this.provider = await startFakeProvider(this.home, this.responses);
    this.home.writeSettings({
      provider: PROVIDER,
      model: MODEL,
      baseUrl: this.provider.baseUrl,
      maxIterations: 20,
      theme: "light",
      recentProjects: [],
      permission: "workspace",
      workspaceDir: null,
      lastProject: null,
      settingsVersion: 3,
      agentMode: "none",
      reasoningEffort: "medium",
    });
    storeProviderKey(PROVIDER, "sk-e2e-test-key");
    this.env = { ...this.home.env(this.x.display), ...this.extraEnv };
    this.webdriver = await startDriver(this.env, path.join(this.home.logs, "driver.log"));
    this.seen.add(this.webdriver.group.pid);
    this.seen.add(this.provider.pid);
    await this.open();
    await this.signIn();
  }

  async open() {
    // The program creates window "main" before it serves the driver's request for it.
    this.driver = await openApp(this.webdriver.url, this.binary);
    await this.driver.getSession();
    await this.waitForPage();
    this.pid = appPid(this.webdriver.group.pid, this.binary);
    for (const pid of appTree(this.webdriver.group.pid, this.binary)) this.seen.add(pid);
  }

  // The page has started: the header shows the version and the main chat's composer is there. (The side
  // panel's hidden composer is there from the first moment; a click on it is refused for as long as the panel
  // stays closed.)
  async waitForPage() {
    await this.driver.wait(until.elementLocated(By.css(`${MAIN_CHAT} .composer-input`)), 20000);
    await this.driver.wait(async () => (await this.text(".app-version-text")) !== "", 10000);
  }

  async signIn() {
    await this.driver.executeScript(
      "localStorage.setItem('tessarivolta-account', arguments[0]);",
      JSON.stringify(ACCOUNT_SESSION),
    );
    await this.driver.navigate().refresh();
    await this.waitForPage();
  }

  // Ends the WebDriver session (which closes window "main"; a session attached to the running program closes
  // the window itself) and waits until the program and everything it ran have exited. When some of it still runs, the error names those processes (also in `survivors`) and leaves
  // the left-behind note.
  async closeApp() {
    if (!this.driver) return;
    const tree = appTree(this.webdriver.group.pid, this.binary);
    for (const p of tree) this.seen.add(p);
    const [driver, attached] = [this.driver, this.attached];
    this.driver = null;
    this.attached = false;
    let quitError = null;
    // A program that hangs on quit holds the driver's answer: its processes are named below.
    const quit = (attached ? driver.close() : driver.quit()).catch((err) => {
      quitError = err;
    });
    if (!(await settlesWithin(quit, 15000))) quitError = new Error("the session did not end");
    try {
      await waitFor("the program and its processes to exit", () => !tree.some(alive), { timeout: 15000 });
    } catch {
      const survivors = tree.filter(alive).map((pid) => ({ pid, command: commandLine(pid).join(" ") }));
      throw Object.assign(leftBehind(`the program's processes outlived its window: ${JSON.stringify(survivors)}`), { survivors });
    }
    if (quitError) throw quitError;
  }

  // Drives the program from now on through `driver`, a session attached to it while it runs (after it restarted
  // itself).
  adopt(driver) {
    this.driver = driver;
    this.attached = true;
  }

  async restart() {
    await this.closeApp();
    await this.open();
  }

  // Closes the program, ends the driver and the fake service and removes the home. Fails, naming them, when
  // the program's processes outlived its window or any process it ran is still alive afterwards.
  async stop() {
    let outlived = null;
    try {
      await this.closeApp();
    } catch (err) {
      // closeApp named them before anything was killed: the stops below would hide them.
      if (err.survivors) outlived = err;
    }
    if (this.webdriver) await this.webdriver.group.stop();
    if (this.provider) await this.provider.stop();
    for (const { pid } of outlived?.survivors ?? []) kill(pid); // those that left the driver's group
    // Processes killed a moment ago are gone once the system has reaped them.
    const left = () => [...this.seen].filter(alive);
    await waitFor("the stopped processes to be gone", () => left().length === 0, { timeout: 5000 }).catch(() => {});
    const leaks = left();
    if (!process.env.TESSA_E2E_KEEP) this.home.remove();
    if (outlived) throw outlived;
    if (leaks.length) throw leftBehind(`processes left behind: ${leaks.join(", ")}`);
  }

  // ---- the page -----------------------------------------------------------------------------------------

  $(css) {
    return this.driver.findElement(By.css(css));
  }

  // Calls a command the way the page's client does; answers {ok, value}.
  invoke(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       const id = 900000 + Math.floor(Math.random() * 99999);
       const onReply = (e) => {
         if (e.source !== window || !e.data || e.data.tessa !== "reply" || e.data.id !== id) return;
         window.removeEventListener("message", onReply);
         done({ ok: e.data.ok, value: e.data.value });
       };
       window.addEventListener("message", onReply);
       window.postMessage({ tessa: "invoke", id, cmd, args }, location.origin);`,
      cmd,
      args,
    );
  }

  // Clicks the element `target` (CSS, or a locator such as By.xpath) once it is shown and takes clicks.
  async click(target) {
    const node = await this.driver.wait(until.elementLocated(typeof target === "string" ? By.css(target) : target), 10000);
    await this.driver.wait(until.elementIsVisible(node), 10000);
    await clickWhenReady(this.driver, node);
  }

  // What the page shows under `css` (all of its text, folded parts included).
  async text(css) {
    return this.driver.executeScript(
      "const n = document.querySelector(arguments[0]); return n ? n.textContent : null;",
      css,
    );
  }

  async texts(css) {
    return this.driver.executeScript(
      "return [...document.querySelectorAll(arguments[0])].map((n) => n.textContent);",
      css,
    );
  }

  async visible(css) {
    return this.driver.executeScript(
      "const n = document.querySelector(arguments[0]); return !!n && n.getClientRects().length > 0 && !n.closest('[hidden]');",
      css,
    );
  }

  // Types `message` into the composer of the chat `where` (the main chat's by default) and presses Enter.
  async send(message, where = MAIN_CHAT) {
    const input = await this.driver.wait(until.elementLocated(By.css(`${where} .composer-input`)), 10000);
    await this.driver.wait(until.elementIsEnabled(input), 10000);
    await clickWhenReady(this.driver, input);
    await input.sendKeys(message);
    await input.sendKeys(Key.ENTER);
  }

  async waitIdle(timeout = 20000) {
    await this.driver.wait(async () => (await this.visible(`${MAIN_CHAT} .btn-send`)) && !(await this.visible(`${MAIN_CHAT} .btn-stop`)), timeout);
  }

  // The transcript's text, as rendered.
  transcript() {
    return this.text(`${MAIN_CHAT} .transcript`);
  }

  // Saves a PNG of the window's page as TESSA_E2E_SCREENSHOTS/<name>.png when that folder is named.
  // Without a driver session (a program that restarted itself) only the X server's picture is taken.
  async screenshot(name) {
    const dir = process.env.TESSA_E2E_SCREENSHOTS;
    if (!dir) return;
    fs.mkdirSync(dir, { recursive: true });
    // The window paints what just changed a moment later on a loaded machine.
    await sleep(1200);
    if (this.driver) fs.writeFileSync(path.join(dir, `${name}.png`), Buffer.from(await this.driver.takeScreenshot(), "base64"));
    // What the X server shows of the window, frame included (x11-apps and netpbm).
    const window = this.x.visibleWindow("TESSARIVOLTA");
    if (window) {
      execFileSync("bash", ["-c", 'xwd -frame -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng > "$2"', "xwd", window.id,
        path.join(dir, `${name}-x11.png`)], { env: { ...process.env, DISPLAY: this.x.display } });
    }
  }

  // What the X server shows of window "main"'s client area: {width, height, at(x, y) -> [r, g, b]}.
  windowPicture() {
    const window = this.x.visibleWindow("TESSARIVOLTA");
    if (!window) return null;
    const ppm = execFileSync("bash", ["-c", 'xwd -silent -id "$1" | xwdtopnm 2>/dev/null', "xwd", window.id], {
      env: { ...process.env, DISPLAY: this.x.display },
      maxBuffer: 64 * 1024 * 1024,
    });
    const header = ppm.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
    if (!header) return null;
    const [width, height] = [Number(header[1]), Number(header[2])];
    const data = ppm.subarray(header[0].length);
    const at = (x, y) => {
      const i = (Math.floor(y) * width + Math.floor(x)) * 3;
      return [...data.subarray(i, i + 3)];
    };
    return { width, height, at };
  }

  // The program's top-level window on the X server ({id, width, height}). An X client can miss it for a moment
  // while the server is busy, so it is looked up until found, for 10 s at most.
  shownWindow() {
    const until = Date.now() + 10000;
    for (;;) {
      const window = this.x.visibleWindow("TESSARIVOLTA");
      if (window) return window;
      if (Date.now() > until) throw new Error("the program's window is not on the X server");
    }
  }

  // A real click of the user at a point of the window's client area, through the X server, with the keys
  // `modifiers` (["shift"]) held.
  clickInWindow(x, y, modifiers = []) {
    const window = this.shownWindow();
    const hold = (how) => (modifiers.length ? [how, modifiers.join("+")] : []);
    execFileSync("xdotool", ["mousemove", "--window", window.id, String(Math.round(x)), String(Math.round(y)),
      ...hold("keydown"), "click", "1", ...hold("keyup")], {
      env: { ...process.env, DISPLAY: this.x.display },
    });
  }

  // A real drag of the user through the X server: pressed at the first point, moved through the others,
  // released at the last ([x, y] in the window's client area).
  dragInWindow(...points) {
    const window = this.shownWindow();
    const at = ([x, y]) => ["mousemove", "--window", window.id, String(Math.round(x)), String(Math.round(y))];
    const [first, ...rest] = points;
    execFileSync("xdotool", [...at(first), "mousedown", "1", ...rest.flatMap((p) => [...at(p), "sleep", "0.05"]), "mouseup", "1"], {
      env: { ...process.env, DISPLAY: this.x.display },
    });
  }

  // Files of the open project.
  projectFile(project, name) {
    const file = path.join(project, name);
    return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : null;
  }
}

// Clicks `node` once it takes clicks: an element still on its way (the window being shown, a panel sliding
// open) or under a passing notice refuses them for a moment.
async function clickWhenReady(driver, node) {
  let last;
  await driver.wait(() => node.click().then(() => true, (err) => {
    last = err;
    return false;
  }), 10000).catch((err) => {
    throw last ?? err;
  });
}

// The error of a test that left processes running. tests/e2e/session.sh reads the note it leaves and fails the
// file for it.
function leftBehind(message) {
  if (process.env.TESSA_E2E_TMP) fs.appendFileSync(path.join(process.env.TESSA_E2E_TMP, "left-behind"), `${message}\n`);
  return new Error(message);
}

function kill(pid) {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // gone already
  }
}

// WebKit's own helpers, which live as long as the program.
const WEBKIT_HELPER = /^\/usr\/lib\/[^/]+\/webkit2gtk-[^/]+\/WebKit\w+Process$/;

// What the program started that is still running besides WebKit's helpers: commands, the engine, a browser,
// another copy. [{pid, command}]
export function strays(pid) {
  return descendants(pid)
    .map((p) => ({ pid: p, command: commandLine(p).join(" ") }))
    .filter(({ command }) => command && !WEBKIT_HELPER.test(command.split(" ")[0]));
}

// Registers the file's set-up and tear-down: one X server and one AppSession for all tests of the file.
// Every test ends with nothing the program started left running. Returns an object whose `app` and `x` are
// set once the set-up has run.
export function useApp(script, label, { prepare, ...options } = {}) {
  const ctx = { x: null, app: null };
  before(async () => {
    // Node runs a file's top-level before hooks side by side, not one after the other: what the program must
    // find in place when it starts is made by `prepare`, awaited first.
    if (prepare) await prepare();
    ctx.x = await startX(fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? "/tmp", "x-")));
    ctx.app = await new AppSession(ctx.x, script, label, options).start();
  });
  afterEach(async () => {
    if (!ctx.app?.pid || !alive(ctx.app.pid)) return;
    await waitFor("the program's own processes to end", () => strays(ctx.app.pid).length === 0, { timeout: 10000, step: 100 })
      .catch(() => {
        throw leftBehind(`processes left running: ${JSON.stringify(strays(ctx.app.pid))}`);
      });
  });
  after(async () => {
    try {
      if (ctx.app) await ctx.app.stop();
    } finally {
      if (ctx.x) await ctx.x.stop();
    }
  });
  return ctx;
}
