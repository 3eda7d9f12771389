// The side panel in the real program: the project's preview in a browser tab with the native pane laid over
// it, the pane following a resize of the panel; the agent checking the page in the pane step by step while
// the user takes the pane with a click and hands it back with a click on Resume; and design mode picking two elements in the pane and sending the
// request, with their pictures, to the chat, whose edit of the style sheet Stop takes back.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { sse, toolCalls, toolResults, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const TAKEN = "the user is using the browser pane right now, so that action was not sent.";
const STYLE = "h1, p { color: black; }\n";
const answer = (text) => ({ sse: [sse.text(text), sse.finish("stop")] });
const CHECK = "[panel:check]";
const DESIGN = "[panel:design]";
const ctx = useApp(
  {
    // The agent is asked to check the page: it opens it, reads it, clicks, types, presses Enter and captures it
    // from the pane and as a page render.
    [CHECK]: [toolCalls(
      ["open1", "browser_open", { path: "index.html" }],
      ["read1", "browser_read", { max: 20 }],
      ["click1", "browser_click", { text: "Water" }],
      ["type1", "browser_type", { selector: "#plant", text: "basil" }],
      ["press1", "browser_press", { key: "Enter" }],
      ["shot1", "browser_screenshot", { label: "garden" }],
      ["render1", "take_screenshot", { url: "index.html", delayMs: 200 }],
    ),
    // The model takes its time over the next step (held until the user's click has taken the pane).
    { hold: "user-clicked", ...toolCalls(["click2", "browser_click", { selector: "#water" }]) },
    // It takes its time again (held until the user has handed the pane back).
    { hold: "handed-back", ...toolCalls(["click3", "browser_click", { selector: "#water" }]) },
    toolCalls(["read2", "browser_read", { max: 20 }]),
    answer("The garden page works.")],
    // The design request: the model edits the style sheet, then takes its time over the next step.
    [DESIGN]: [{
      sse: [
        sse.text("Making both blue."),
        sse.tool("edit1", "edit_file", { path: "style.css", old_string: "color: black;", new_string: "color: blue;" }),
        sse.finish("tool_calls"),
      ],
    },
    { sse: [sse.text("Checking the page.")], done: false, stall: true }],
  },
  "panel",
);

// The heading from 40 to 90 px down the page, the note from 130 to 170 px; a button that counts its clicks; a
// field whose Enter says so.
const PAGE = `<!doctype html><title>Garden</title><link rel="stylesheet" href="style.css">
<body style="margin:0;background:#f0f;font:28px sans-serif"><h1 id="head" style="margin:40px;height:50px;line-height:50px;background:#ff0">Garden notes</h1>
<p id="note" style="margin:40px;height:40px;line-height:40px;background:#0ff">Water on Friday</p>
<button id="water" style="margin:0 40px;font:inherit" onclick="this.textContent = this.textContent === 'Water' ? 'Watered' : 'Watered again'">Water</button>
<form onsubmit="event.preventDefault(); document.getElementById('said').textContent = 'planted ' + this.plant.value">
<input id="plant" name="plant" style="margin:20px 40px;font:inherit"></form><p id="said" style="margin:0 40px"></p></body>`;

const rectOf = (css) =>
  ctx.app.driver.executeScript(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: r.left, y: r.top, width: r.width, height: r.height};",
    css,
  );
const STAGE = ".pw-browser:not([hidden]) .browser-stage";

// From now on, counts the core's answers to the page's calls of `cmd` whose arguments hold `args` (answers with a
// value only, when asked); gives a function that reads the count.
let counters = 0;
async function countAnswers(cmd, args, { value = false } = {}) {
  const name = `answers${++counters}`;
  await ctx.app.driver.executeScript(`
    const [name, cmd, args, value] = arguments;
    window[name] = 0;
    const asked = new Set();
    window.addEventListener("message", (e) => {
      const m = e.data;
      if (e.source !== window || !m) return;
      const fits = m.args && Object.entries(args).every(([k, v]) => m.args[k] === v);
      if (m.tessa === "invoke" && m.cmd === cmd && fits) asked.add(m.id);
      if (m.tessa === "reply" && asked.has(m.id) && m.ok && (!value || m.value)) window[name]++;
    });`, name, cmd, args, value);
  return () => ctx.app.driver.executeScript(`return window[arguments[0]];`, name);
}

// The stage's rectangle once the pane's magenta page fills it (less the 8 px strip on its left), else null.
// Measured afresh each time: the panel's width eases in.
async function paneOverStage() {
  const stage = await rectOf(STAGE);
  const picture = ctx.app.windowPicture();
  if (!picture) return null;
  const magenta = (x, y) => picture.at(x, y).join() === "255,0,255";
  const x = stage.x + 8;
  const inside = [[x + 3, stage.y + stage.height - 4], [stage.x + stage.width - 4, stage.y + stage.height - 4]];
  return inside.every(([px, py]) => magenta(px, py)) && !magenta(stage.x + 3, stage.y + stage.height - 4) ? stage : null;
}

test("the project's preview opens in a browser tab with the pane over it, and the pane follows a resize", async () => {
  const project = path.join(ctx.app.home.home, "garden");
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, "index.html"), PAGE);
  fs.writeFileSync(path.join(project, "style.css"), STYLE);
  assert.equal((await ctx.app.invoke("open_project", { path: project })).ok, true);
  const base = (await ctx.app.invoke("preview_server_url")).value;
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+$/);

  await ctx.app.driver.findElement({ css: "body" }).sendKeys(Key.chord(Key.CONTROL, "t"));
  const url = await ctx.app.driver.wait(async () => {
    const input = await ctx.app.driver.findElements({ css: ".pw-browser:not([hidden]) .browser-url" });
    return input.length && (await input[0].isDisplayed()) ? input[0] : null;
  }, 5000);
  await url.sendKeys(`${base}/index.html`, Key.ENTER);
  const stage = await waitFor("the pane over the stage", paneOverStage, { timeout: 15000, step: 100 });
  assert.equal(await ctx.app.text(".pw-tab.active .pw-tab-label"), "127.0.0.1:" + base.split(":")[2]);
  await ctx.app.screenshot("panel-preview-in-pane");

  // Drag the panel's strip 200 px to the left: the stage widens and the pane follows it.
  // Real input of the user, through the X server: a drag the web view synthesises could start a drag and drop
  // of the page that holds the pointer and keyboard for good.
  const strip = await rectOf(".pw-resize");
  const [sx, sy] = [strip.x + strip.width / 2, strip.y + strip.height / 2];
  ctx.app.dragInWindow([sx, sy], [sx - 100, sy], [sx - 200, sy]);
  await waitFor("the pane over the wider stage", async () => {
    const wider = await paneOverStage();
    return wider && wider.width > stage.width + 150;
  }, { timeout: 10000, step: 100 });
  await ctx.app.screenshot("panel-resized");
});

test("the agent checks the page in the pane step by step; the user's click pauses its next action until a click on Resume", async () => {
  const { app } = ctx;
  const pause = ".pw-browser:not([hidden]) .cu-pause";
  const asked = () => app.provider.marked(CHECK);
  await app.send(`${CHECK} Check the garden page`);
  // While the model thinks over its next step, the user clicks into the pane (below the page's content).
  await waitFor("the model asked again", () => asked().length === 2, { timeout: 30000 });
  const stage = await rectOf(STAGE);
  app.clickInWindow(stage.x + stage.width / 2, stage.y + stage.height / 2 + 100);
  await app.driver.wait(() => app.visible(pause), 5000);
  app.provider.release("user-clicked");
  // That step is refused; while the model thinks over the next one, the user hands the pane back with the pause
  // bar's Resume, sending nothing: that step goes through.
  await waitFor("the model asked a third time", () => asked().length === 3, { timeout: 20000 });
  assert.ok(toolResults(asked()[2]).click2.startsWith(`ERROR: ${TAKEN}`));
  assert.equal(await app.text(".pw-browser:not([hidden]) .browser-status"), "Paused");
  assert.equal(await app.driver.executeScript("return document.querySelector('.pw-browser:not([hidden]) .browser-pause').title"),
    "Resume the AI in the pane");
  // The pane has made room for the pause bar: the window shows its Resume button, not the pane's page, and the
  // user's real click on it hands the pane back.
  const resume = await rectOf(`${pause} .cu-resume`);
  const [rx, ry] = [resume.x + resume.width / 2, resume.y + resume.height / 2];
  await waitFor("the Resume button in sight", () => {
    const picture = app.windowPicture();
    return picture && picture.at(rx, ry).join() !== "255,0,255" && picture.at(rx, resume.y + resume.height + 20).join() === "255,0,255";
  }, { timeout: 10000, step: 100 });
  await app.screenshot("panel-paused-resume");
  // The pane is the agent's again once the core has answered the page's hand-back (the bar hides at once, while
  // the core's answer may come later on a loaded machine).
  const handedBack = await countAnswers("pane_browser_paused", { paused: false });
  app.clickInWindow(rx, ry);
  await app.driver.wait(async () => !(await app.visible(pause)), 5000);
  await app.driver.wait(async () => (await handedBack()) > 0, 10000);
  app.provider.release("handed-back");
  await app.driver.wait(async () => /The garden page works\./.test(await app.transcript()), 20000);
  await app.waitIdle();
  assert.equal(asked().length, 5);
  assert.equal(JSON.parse(toolResults(asked()[3]).click3).clicked, 'button "Watered"');
  const read2 = JSON.parse(toolResults(asked()[4]).read2);
  assert.match(read2.text, /Watered again/);
  assert.match(read2.text, /planted basil/);

  // Each step is in the transcript; the model got what each step did.
  const steps = (await app.texts(".chat .tool-card .tool-label")).map((l) => l.split(" - ")[0]);
  assert.deepEqual(steps, ["browser_open", "browser_read", "browser_click", "browser_type", "browser_press",
    "browser_screenshot", "take_screenshot", "browser_click", "browser_click", "browser_read"]);
  const first = toolResults(asked()[1]);
  assert.equal(JSON.parse(first.read1).title, "Garden");
  assert.equal(JSON.parse(first.click1).clicked, 'button "Water"');
  const shot = JSON.parse(first.shot1);
  const render = JSON.parse(first.render1);
  assert.equal(shot.scope, "browser-pane");
  assert.notEqual(shot.path, render.path);
  // Each picture follows the tool results as an image, the pane's first: the files' own bytes.
  const images = JSON.parse(asked()[1].body).messages
    .filter((m) => m.role === "user" && Array.isArray(m.content))
    .flatMap((m) => m.content.filter((part) => part.type === "image_url").map((part) => part.image_url.url));
  const dataUrl = (file) => `data:image/png;base64,${fs.readFileSync(file).toString("base64")}`;
  assert.ok(images[0] === dataUrl(shot.path), "the pane's picture reached the model");
  assert.ok(images[1] === dataUrl(render.path), "the page render reached the model");
  assert.equal(images.length, 2);

  // The transcript shows the page render (in the answer's folded work).
  await app.click(".chat .run-thought summary");
  await app.driver.wait(() => app.visible(".chat .transcript img.chat-image"), 5000);
  await app.driver.executeScript("document.querySelector('.chat .transcript img.chat-image').scrollIntoView({ block: 'end' });");
  await app.screenshot("road-browser");
  const pictures = await app.driver.executeScript(
    "return [...document.querySelectorAll('.chat .transcript img.chat-image')].map((i) => [i.alt, i.naturalWidth]);");
  assert.equal(pictures.length, 1);
  assert.equal(pictures[0][0], path.basename(render.path));
  assert.ok(pictures[0][1] > 100, `picture ${pictures[0][1]} px wide`);
});

test("design mode picks two elements in the pane; the request carries both pictures; Stop takes the edit back", async () => {
  const { app } = ctx;
  const styleSheet = path.join(app.home.home, "garden", "style.css");
  // Design mode is on once the page's first look at the pane's picks has come back.
  const designPolls = await countAnswers("pane_design_poll", {}, { value: true });
  await app.click(".pw-browser:not([hidden]) .browser-design");
  await app.driver.wait(async () => (await designPolls()) > 0, 10000, "the first look at the pane's picks");
  assert.ok(await app.driver.executeScript("return document.querySelector('.pw-browser:not([hidden]) .browser-design').classList.contains('active')"));
  const stage = await rectOf(STAGE);
  // Real clicks of the user, through the X server: shift+click the heading and the note, then click the note.
  const heading = [stage.x + 8 + 60, stage.y + 40 + 25];
  const note = [stage.x + 8 + 60, stage.y + 130 + 20];
  app.clickInWindow(...heading, ["shift"]);
  app.clickInWindow(...note, ["shift"]);
  app.clickInWindow(...note);
  await app.driver.wait(async () => app.visible(".design-modal"), 10000, "the design form");
  // The heading's picture and the note's, each with a margin of 10 px around it.
  const shots = await app.driver.wait(async () => {
    const found = await app.driver.executeScript(
      "return [...document.querySelectorAll('.design-modal .design-shot')].map((i) => [i.src, i.naturalWidth, i.naturalHeight]);",
    );
    return found.length === 2 && found.every(([, w]) => w > 100) ? found : null;
  }, 10000, "the two pictures in the form");
  assert.deepEqual(shots.map(([, , h]) => h), [50 + 20, 40 + 20]);
  await app.screenshot("road-design");
  const input = await app.driver.findElement({ css: ".design-input" });
  await input.sendKeys(`${DESIGN} make these blue`);
  await app.click(".design-modal .btn.primary");

  // The message carries both pictures; the model's edit changes the style sheet while the run goes on.
  await waitFor("the edited style sheet", () => fs.readFileSync(styleSheet, "utf8") === "h1, p { color: blue; }\n", { timeout: 15000 });
  await app.driver.wait(async () => /Making both blue\./.test(await app.transcript()), 10000, "the model's answer");
  assert.deepEqual(await app.texts(".chat-column .msg-user .attach-name"), ["design-1.png", "design-2.png"]);
  const prompt = JSON.parse(app.provider.marked(DESIGN)[0].body).messages.filter((m) => m.role === "user").at(-1);
  assert.match(JSON.stringify(prompt), /make these blue/);
  const images = prompt.content.filter((part) => part.type === "image_url").map((part) => part.image_url.url);
  assert.ok(images.length === 2 && images[0] === shots[0][0] && images[1] === shots[1][0], "the pictures picked went to the model");
  const saved = path.join(app.home.home, "garden", ".tessarivolta", "attachments");
  assert.equal(fs.readdirSync(saved).filter((f) => f.endsWith(".png")).length, 2);

  await app.click(".chat .btn-stop");
  await app.waitIdle(10000);
  assert.equal(fs.readFileSync(styleSheet, "utf8"), STYLE);
});
