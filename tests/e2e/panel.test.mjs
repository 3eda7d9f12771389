// The side panel in the real program: the project's preview in a browser tab with the native pane laid over
// it, the pane following a resize of the panel; the agent checking the page in the pane step by step while
// the user takes the pane and hands it back; and design mode picking two elements in the pane and sending the
// request, with their pictures, to the chat, whose edit of the style sheet Stop takes back.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { sleep, sse, toolCalls, toolResults, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const TAKEN = "the user is using the browser pane right now, so that action was not sent.";
const STYLE = "h1, p { color: black; }\n";
const answer = (text) => ({ sse: [sse.text(text), sse.finish("stop")] });
const ctx = useApp(
  [
    // The agent is asked to check the page: it opens it, reads it, clicks, types, presses Enter and captures it
    // from the pane and as a page render.
    toolCalls(
      ["open1", "browser_open", { path: "index.html" }],
      ["read1", "browser_read", { max: 20 }],
      ["click1", "browser_click", { text: "Water" }],
      ["type1", "browser_type", { selector: "#plant", text: "basil" }],
      ["press1", "browser_press", { key: "Enter" }],
      ["shot1", "browser_screenshot", { label: "garden" }],
      ["render1", "take_screenshot", { url: "index.html", delayMs: 200 }],
    ),
    // The model takes its time over the next step; the user clicks into the pane meanwhile.
    { head_delay_ms: 3000, ...toolCalls(["click2", "browser_click", { selector: "#water" }]) },
    answer("Over to you: say when."),
    // After the user handed the pane back.
    toolCalls(["read2", "browser_read", { max: 20 }]),
    answer("The garden page works."),
    // The design request: the model edits the style sheet, then takes its time over the next step.
    {
      sse: [
        sse.text("Making both blue."),
        sse.tool("edit1", "edit_file", { path: "style.css", old_string: "color: black;", new_string: "color: blue;" }),
        sse.finish("tool_calls"),
      ],
    },
    { sse: [sse.text("Checking the page.")], done: false, stall: true },
  ],
  "panel",
);

// The heading from 40 to 90 px down the page, the note from 130 to 170 px; a field whose Enter says so.
const PAGE = `<!doctype html><title>Garden</title><link rel="stylesheet" href="style.css">
<body style="margin:0;background:#f0f;font:28px sans-serif"><h1 id="head" style="margin:40px;height:50px;line-height:50px;background:#ff0">Garden notes</h1>
<p id="note" style="margin:40px;height:40px;line-height:40px;background:#0ff">Water on Friday</p>
<button id="water" style="margin:0 40px;font:inherit" onclick="this.textContent = 'Watered'">Water</button>
<form onsubmit="event.preventDefault(); document.getElementById('said').textContent = 'planted ' + this.plant.value">
<input id="plant" name="plant" style="margin:20px 40px;font:inherit"></form><p id="said" style="margin:0 40px"></p></body>`;

const rectOf = (css) =>
  ctx.app.driver.executeScript(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: r.left, y: r.top, width: r.width, height: r.height};",
    css,
  );
const STAGE = ".pw-browser:not([hidden]) .browser-stage";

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

test("the agent checks the page in the pane step by step; the user's click pauses its next action until Resume", async () => {
  const { app } = ctx;
  await app.send("Check the garden page");
  // While the model thinks over its next step, the user clicks into the pane (below the page's content).
  await waitFor("the model asked again", () => app.provider.requests.length === 2, { timeout: 30000 });
  const stage = await rectOf(STAGE);
  app.clickInWindow(stage.x + stage.width / 2, stage.y + stage.height / 2 + 100);
  await app.driver.wait(() => app.visible(".pw-browser:not([hidden]) .cu-pause"), 5000);
  await app.waitIdle(20000);
  assert.ok(toolResults(app.provider.requests[2]).click2.startsWith(`ERROR: ${TAKEN}`));
  assert.equal(await app.text(".pw-browser:not([hidden]) .browser-status"), "Paused");

  // Each step is in the transcript, and the page's picture (in the answer's folded work); the model got what
  // each step did.
  await app.click(".chat .run-thought summary");
  await app.driver.wait(() => app.visible(".chat .transcript img.chat-image"), 5000);
  await app.driver.executeScript("document.querySelector('.chat .transcript img.chat-image').scrollIntoView({ block: 'end' });");
  await app.screenshot("road-browser");
  const steps = (await app.texts(".chat .tool-card .tool-label")).map((l) => l.split(" - ")[0]);
  assert.deepEqual(steps, ["browser_open", "browser_read", "browser_click", "browser_type", "browser_press",
    "browser_screenshot", "take_screenshot", "browser_click"]);
  const picture = await app.driver.executeScript(
    "const i = document.querySelector('.chat .transcript img.chat-image'); return i ? i.naturalWidth : 0;");
  assert.ok(picture > 100, `picture ${picture} px wide`);
  const first = toolResults(app.provider.requests[1]);
  assert.equal(JSON.parse(first.read1).title, "Garden");
  assert.equal(JSON.parse(first.click1).clicked, 'button "Water"');
  assert.equal(JSON.parse(first.shot1).scope, "browser-pane");
  // The pane's picture follows the tool results as an image.
  assert.match(app.provider.requests[1].body, /data:image\/png;base64,/);

  // The user hands the pane back with the bar's button; the agent looks again and finds what its steps did.
  assert.equal(await app.driver.executeScript("return document.querySelector('.pw-browser:not([hidden]) .browser-pause').title"),
    "Resume the AI in the pane");
  await app.click(".pw-browser:not([hidden]) .browser-pause");
  await app.driver.wait(async () => !(await app.visible(".pw-browser:not([hidden]) .cu-pause")), 5000);
  await app.send("Go on");
  await app.driver.wait(async () => /The garden page works\./.test(await app.transcript()), 20000);
  await app.waitIdle();
  const read2 = JSON.parse(toolResults(app.provider.requests[4]).read2);
  assert.match(read2.text, /Watered/);
  assert.match(read2.text, /planted basil/);
});

test("design mode picks two elements in the pane; the request carries both pictures; Stop takes the edit back", async () => {
  const styleSheet = path.join(ctx.app.home.home, "garden", "style.css");
  await ctx.app.click(".pw-browser:not([hidden]) .browser-design");
  await sleep(500);
  const stage = await rectOf(STAGE);
  // Real clicks of the user, through the X server: shift+click the heading and the note, then click the note.
  const heading = [stage.x + 8 + 60, stage.y + 40 + 25];
  const note = [stage.x + 8 + 60, stage.y + 130 + 20];
  ctx.app.clickInWindow(...heading, ["shift"]);
  ctx.app.clickInWindow(...note, ["shift"]);
  ctx.app.clickInWindow(...note);
  await ctx.app.driver.wait(async () => ctx.app.visible(".design-modal"), 10000);
  const shots = await ctx.app.driver.wait(async () => {
    const sizes = await ctx.app.driver.executeScript(
      "return [...document.querySelectorAll('.design-modal .design-shot')].map((i) => [i.naturalWidth, i.naturalHeight]);",
    );
    return sizes.length === 2 && sizes.every(([w, h]) => w > 100 && h > 30) ? sizes : null;
  }, 10000);
  assert.equal(shots.length, 2);
  await ctx.app.screenshot("road-design");
  const input = await ctx.app.driver.findElement({ css: ".design-input" });
  await input.sendKeys("make these blue");
  await ctx.app.click(".design-modal .btn.primary");

  // The message carries both pictures; the model's edit changes the style sheet while the run goes on.
  await waitFor("the edited style sheet", () => fs.readFileSync(styleSheet, "utf8") === "h1, p { color: blue; }\n", { timeout: 15000 });
  await ctx.app.driver.wait(async () => /Making both blue\./.test(await ctx.app.transcript()), 10000);
  assert.deepEqual(await ctx.app.texts(".chat-column .msg-user .attach-name"), ["design-1.png", "design-2.png"]);
  const prompt = JSON.stringify(JSON.parse(ctx.app.provider.requests.at(-2).body).messages.filter((m) => m.role === "user").at(-1));
  assert.match(prompt, /make these blue/);
  assert.equal(prompt.match(/data:image\/png;base64,/g)?.length, 2, prompt.slice(0, 400));
  const saved = path.join(ctx.app.home.home, "garden", ".tessarivolta", "attachments");
  assert.equal(fs.readdirSync(saved).filter((f) => f.endsWith(".png")).length, 2);

  await ctx.app.click(".chat .btn-stop");
  await ctx.app.waitIdle(10000);
  assert.equal(fs.readFileSync(styleSheet, "utf8"), STYLE);
});
