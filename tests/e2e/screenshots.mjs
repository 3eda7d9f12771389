// Pictures of the real window from the X server, so that the native browser pane shows as a user sees it: the
// chat with a refused step and the folded work, the jump buttons, the side panel's browser tab with the pane,
// the user's takeover with Resume, a wide panel squeezing the main column, an empty tab, a side chat, design
// mode with its form and the sent request, a tooltip (without and with a compositing manager), at window widths
// of 1024, 1400 and 1920 px in the light and the dark theme. Not a test: it checks nothing and is not part of
// `make test`. Run it through scripts/screenshots.sh, which sets up the session.
//   node tests/e2e/screenshots.mjs OUT_DIR
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { sleep, sse, startX, toolCalls, waitFor } from "./harness.mjs";
import { AppSession, MAIN_CHAT } from "./app.mjs";

const out = path.resolve(process.argv[2] ?? "shots");
fs.mkdirSync(out, { recursive: true });

const answer = (text) => ({ sse: [sse.text(text), sse.finish("stop")] });
const LONG = Array.from({ length: 14 }, (_, i) =>
  `Paragraph ${i + 1}. The garden page keeps its notes in one column; every line here is only there to make the ` +
  "transcript long enough to scroll, so that both jump buttons can show at once.").join("\n\n");
const CHECK = "[shots:check]";
const LONGER = "[shots:long]";
const SIDE = "[shots:side]";
const DESIGN = "[shots:design]";
const HEAVY = "[shots:heavy]";
// Twelve reads of big files in one run, four times (the fold of each run opens cold: its text is new).
const reads = (set) => toolCalls(...Array.from({ length: 12 }, (_, i) => [`big${set}-${i}`, "read_file", { path: `big${set}-${i}.txt` }]));
const replies = {
  // The agent opens the page in the pane, reads it and clicks; its next click is held until the user has taken
  // the pane, so it is refused; then it answers.
  [CHECK]: [
    { sse: [sse.reasoning("Open the page first, then look at it."), ...toolCalls(
      ["open1", "browser_open", { path: "index.html" }],
      ["read1", "browser_read", { max: 20 }],
      ["click1", "browser_click", { text: "Water" }],
    ).sse] },
    { hold: "taken", ...toolCalls(["click2", "browser_click", { selector: "#water" }]) },
    toolCalls(["list1", "list_dir", { path: "." }], ["read2", "read_file", { path: "style.css" }]),
    answer("The garden page works; one click was refused while you had the page."),
  ],
  [LONGER]: [answer(LONG), answer(LONG), answer(LONG)],
  [SIDE]: [toolCalls(["sread", "read_file", { path: "index.html" }]), answer("The side chat read the page: a heading, a note, a button and a field.")],
  [DESIGN]: Array.from({ length: 8 }, () => answer("Noted: the heading will be blue.")),
  [HEAVY]: [0, 1, 2, 3].flatMap((set) => [reads(set), answer("Read them all.")]),
};

const PAGE = `<!doctype html><title>Garden</title><link rel="stylesheet" href="style.css">
<body style="margin:0;background:#fafaf5;font:22px sans-serif"><h1 id="head" style="margin:40px">Garden notes</h1>
<p id="note" style="margin:40px">Water on Friday</p>
<button id="water" style="margin:0 40px;font:inherit">Water</button></body>`;

const x = await startX(fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? "/tmp", "x-")), { screen: "1960x1200" });
const app = await new AppSession(x, replies, "shots").start();
const run = (args) => execFileSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: x.display } }).toString();
const js = (script, ...args) => app.driver.executeScript(script, ...args);
const rectOf = (css) => js("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: r.left, y: r.top, width: r.width, height: r.height};", css);
const BROWSER = ".pw-browser:not([hidden])";
let compositor = null;

// The window's client area as the X server shows it (tooltips and the pane included), as OUT/<name>.png.
async function shot(name) {
  // Two frames of the page and a moment for the pane and the X server.
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await sleep(500);
  const win = x.visibleWindow("TESSARIVOLTA");
  const info = run(["xwininfo", "-id", win.id]);
  const num = (key) => Number(info.match(new RegExp(`${key}:\\s+(-?\\d+)`))[1]);
  const file = path.join(out, `${name}.png`);
  execFileSync("bash", ["-c", 'xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$1" -top "$2" -width "$3" -height "$4" | pnmtopng > "$5"',
    "shot", String(num("Absolute upper-left X")), String(num("Absolute upper-left Y")), String(num("Width")), String(num("Height")), file],
  { env: { ...process.env, DISPLAY: x.display } });
  console.log(`shot ${file}`);
}

async function sizeWindow(width, height) {
  const win = x.visibleWindow("TESSARIVOLTA");
  run(["xdotool", "windowmove", win.id, "0", "0"]);
  run(["xdotool", "windowsize", win.id, String(width), String(height)]);
  await waitFor(`a ${width} px window`, async () => (await js("return window.innerWidth")) === width, { timeout: 10000 });
}

async function theme(name) {
  if ((await js("return document.documentElement.getAttribute('data-theme')")) !== name) await app.click(".theme-toggle");
}

async function panel(open) {
  if ((await js("return document.querySelector('.preview-window').classList.contains('open')")) !== open) await app.click(".panel-toggle");
  await sleep(400);
}

// The side panel's tab whose label starts with `label`.
async function tab(label) {
  await app.click(By.xpath(`//*[contains(concat(" ", @class, " "), " pw-tab ")][.//*[contains(@class, "pw-tab-label")][starts-with(normalize-space(), "${label}")]]`));
}

// A real click of the user into the pane, below the page's content: the pane is taken.
async function takePane() {
  const stage = await rectOf(`${BROWSER} .browser-stage`);
  app.clickInWindow(stage.x + stage.width / 2, stage.y + stage.height - 40);
  await app.driver.wait(() => app.visible(`${BROWSER} .cu-pause`), 5000);
}

// The time from a click on the "Thought for" fold of answer `n` to the second frame after its blocks have opened.
async function foldOpening(n) {
  return app.driver.executeAsyncScript(`
    const done = arguments[0];
    const fold = document.querySelectorAll("${MAIN_CHAT} .msg-assistant")[${n}].querySelector(".run-thought");
    fold.scrollIntoView({ block: "start" });
    fold.open = false;
    const start = performance.now();
    fold.addEventListener("toggle", () => setTimeout(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => done(Math.round(performance.now() - start))))), { once: true });
    fold.querySelector("summary").click();`);
}

try {
  // Content made once: the project, the agent's run in the pane with a refused step, a long chat, a side chat.
  const project = path.join(app.home.home, "garden");
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, "index.html"), PAGE);
  fs.writeFileSync(path.join(project, "style.css"), "h1 { color: #225; }\n");
  if (!(await app.invoke("open_project", { path: project })).ok) throw new Error("the project did not open");
  await sizeWindow(1400, 900);
  await app.send(`${CHECK} Check the garden page`);
  await waitFor("the model's second request", () => app.provider.marked(CHECK).length === 2, { timeout: 30000 });
  await takePane();
  await shot("0-takeover-during-run");
  app.provider.release("taken");
  await app.driver.wait(async () => /one click was refused/.test(await app.transcript()), 30000);
  await app.waitIdle();
  for (let i = 0; i < 3; i++) {
    await app.send(`${LONGER} Tell me more (${i + 1})`);
    await app.driver.wait(async () => (await app.texts(`${MAIN_CHAT} .msg-assistant`)).length === 2 + i, 20000);
    await app.waitIdle();
  }
  await panel(true);
  await tab("Side chat");
  await app.send(`${SIDE} What is on the page?`, ".pw-side:not([hidden]) .chat");
  await app.driver.wait(async () => /The side chat read the page/.test(await app.text(".pw-side:not([hidden]) .transcript")), 20000);

  for (const [width, height] of [[1024, 768], [1400, 900], [1920, 1080]]) {
    await sizeWindow(width, height);
    for (const look of ["light", "dark"]) {
      await theme(look);
      const at = (name) => `${width}-${look}-${name}`;
      // The main chat scrolled half-way: both jump buttons.
      await panel(false);
      await js(`const t = document.querySelector("${MAIN_CHAT} .transcript"); t.scrollTop = (t.scrollHeight - t.clientHeight) / 2;
                t.dispatchEvent(new Event("scroll"));`);
      await shot(at("1-chat-jump-buttons"));
      // The first answer's work, unfolded: the refused step and the tool groups.
      await js(`const f = document.querySelector("${MAIN_CHAT} .run-thought"); f.open = true;
                setTimeout(() => f.querySelector(".tool-card.status-error").scrollIntoView({ block: "center" }), 50);`);
      await sleep(200);
      await shot(at("2-fold-open-refused-step"));
      await js(`document.querySelector("${MAIN_CHAT} .run-thought").open = false;`);
      // The browser tab with the page in the pane after the run (no agent pointer left).
      await panel(true);
      await tab("index.html");
      await shot(at("3-pane-after-run"));
      // The user takes the pane: Paused, with Resume.
      await takePane();
      await shot(at("4-paused-resume"));
      await app.click(`${BROWSER} .browser-pause`);
      // A panel 200 px wider than its default: the main column narrows; paused again there.
      const strip = await rectOf(".pw-resize");
      app.dragInWindow([strip.x + 4, strip.y + 200], [strip.x - 100, strip.y + 200], [strip.x - 196, strip.y + 200]);
      await sleep(600);
      await takePane();
      await shot(at("5-wide-panel-paused"));
      await app.click(`${BROWSER} .browser-pause`);
      // Design mode: on (its toast), then a picked element's form.
      await app.click(`${BROWSER} .browser-design`);
      await sleep(300);
      await shot(at("6-design-mode-on"));
      const stage = await rectOf(`${BROWSER} .browser-stage`);
      app.clickInWindow(stage.x + 8 + 80, stage.y + 60);
      await app.driver.wait(() => app.visible(".design-modal"), 10000);
      await sleep(500);
      await shot(at("7-design-form"));
      const input = await app.driver.findElement({ css: ".design-input" });
      await input.sendKeys(`${DESIGN} make the heading blue`);
      await app.click(".design-modal .btn.primary");
      await app.driver.wait(async () => !(await app.visible(".design-modal")), 10000);
      await shot(at("8-design-sent"));
      await app.waitIdle();
      await js(`const t = document.querySelector("${MAIN_CHAT} .transcript"); t.scrollTop = t.scrollHeight;`);
      await shot(at("9-design-message"));
      if (await js(`return document.querySelector("${BROWSER} .browser-design").classList.contains("active")`)) {
        await app.click(`${BROWSER} .browser-design`);
      }
      // The panel back at its default width; an empty tab; the side chat.
      await js("const r = document.querySelector('.pw-resize'); r.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));");
      await sleep(400);
      await app.click(".pw-add");
      await app.click(By.xpath('//*[contains(@class, "pw-add-item")][normalize-space()="Browser"]'));
      await sleep(400);
      await shot(at("10-empty-tab"));
      await app.click(".pw-tab.active .pw-tab-x");
      await tab("[shots:side]");
      await shot(at("11-side-chat"));
      // A tooltip: the pointer rests on the sidebar's "Delete all chats".
      const button = await rectOf(".sidebar-delete-all");
      const win = x.visibleWindow("TESSARIVOLTA");
      run(["xdotool", "mousemove", "--window", win.id, String(Math.round(button.x + 8)), String(Math.round(button.y + 8))]);
      await sleep(1500);
      await shot(at("12-tooltip"));
      run(["xdotool", "mousemove", "--window", win.id, "5", "300"]);
      await sleep(300);
    }
  }
  // Opening the fold of a run that read 2.4 MB of text (each run's text is new to the page: no opening is warm).
  const words = (n, seed) => Array.from({ length: n }, (_, i) => ((i * 7919 + seed * 104729) % 1e9).toString(36)).join(" ");
  for (const set of [0, 1, 2, 3]) {
    for (let i = 0; i < 12; i++) {
      const lines = Array.from({ length: 2400 }, (_, l) => `${l}: ${words(8, set * 1e6 + i * 1e4 + l)}`);
      fs.writeFileSync(path.join(project, `big${set}-${i}.txt`), lines.join("\n"));
    }
  }
  const heavy = async (set, label) => {
    const count = (await app.texts(`${MAIN_CHAT} .msg-assistant`)).length;
    await app.send(`${HEAVY} Read the big files (${set})`);
    await app.driver.wait(async () => (await app.texts(`${MAIN_CHAT} .msg-assistant`)).length === count + 1, 20000);
    await app.waitIdle(60000);
    await sleep(1000);
    console.log(`fold of 12 big reads opened (${label}): ${await foldOpening(count)} ms`);
  };
  for (const set of [0, 1, 2, 3]) await heavy(set, `run ${set + 1}`);

  // The side chat's tab chosen after a real click into the pane: the pointer rests over the chat while the
  // tab's tooltip comes up. Once without and once with a compositing manager.
  const sideAfterPaneClick = async (name) => {
    await sizeWindow(1024, 768);
    await theme("light");
    await tab("index.html");
    const stage = await rectOf(`${BROWSER} .browser-stage`);
    app.clickInWindow(stage.x + 8 + 80, stage.y + 60);
    await app.driver.wait(() => app.visible(`${BROWSER} .cu-pause`), 5000);
    await app.click(`${BROWSER} .browser-pause`);
    await tab("[shots:side]");
    await sleep(1000);
    await shot(name);
  };
  await sideAfterPaneClick("1024-light-14-tab-tooltip");
  // The tooltip once more with a compositing manager running.
  compositor = spawn("xcompmgr", [], { env: { ...process.env, DISPLAY: x.display }, stdio: "ignore" });
  await sleep(1500);
  await sideAfterPaneClick("1024-light-14-tab-tooltip-composited");
  await sizeWindow(1920, 1080);
  const button = await rectOf(".sidebar-delete-all");
  const win = x.visibleWindow("TESSARIVOLTA");
  for (const look of ["light", "dark"]) {
    await theme(look);
    run(["xdotool", "mousemove", "--window", win.id, String(Math.round(button.x + 8)), String(Math.round(button.y + 8))]);
    await sleep(1500);
    await shot(`1920-${look}-13-tooltip-composited`);
    run(["xdotool", "mousemove", "--window", win.id, "5", "300"]);
    await sleep(500);
  }
} finally {
  if (compositor) compositor.kill();
  await app.stop().catch((err) => console.error(String(err)));
  await x.stop();
}
