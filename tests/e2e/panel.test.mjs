// The side panel in the real program: the project's preview in a browser tab with the native pane laid over
// it, the pane following a resize of the panel, and design mode picking a heading in the pane and sending
// the request, with the heading's picture, to the chat.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, Origin } from "selenium-webdriver";
import { sleep, sse, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const tool = (id, name, args) => ({ sse: [sse.tool(id, name, args), sse.finish("tool_calls")] });
const ctx = useApp(
  [
    // A message asks the model to water the garden: it clicks the page's button in the pane, then reads it.
    tool("click1", "browser_click", { text: "Water" }),
    tool("read1", "browser_read", { max: 20 }),
    { sse: [sse.text("Watered."), sse.finish("stop")] },
    // The design request.
    { sse: [sse.text("Noted: the heading will be bigger."), sse.finish("stop")] },
  ],
  "panel",
);

const PAGE = `<!doctype html><title>Garden</title>
<body style="margin:0;background:#f0f;font:28px sans-serif"><h1 id="head" style="margin:40px;background:#ff0">Garden notes</h1>
<button id="water" style="margin:0 40px;font:inherit" onclick="this.textContent = 'Watered'">Water</button></body>`;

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
  const strip = await ctx.app.driver.findElement({ css: ".pw-resize" });
  await ctx.app.driver.actions({ async: true }).move({ origin: strip }).press().move({ origin: Origin.POINTER, x: -100, y: 0 })
    .move({ origin: Origin.POINTER, x: -100, y: 0 }).release().perform();
  await waitFor("the pane over the wider stage", async () => {
    const wider = await paneOverStage();
    return wider && wider.width > stage.width + 150;
  }, { timeout: 10000, step: 100 });
  await ctx.app.screenshot("panel-resized");
});

test("a model's click acts in the pane over the browser tab", async () => {
  await ctx.app.send("Water the garden");
  await ctx.app.waitIdle(30000);
  const results = {};
  for (const m of JSON.parse(ctx.app.provider.requests.at(-1).body).messages) if (m.role === "tool") results[m.tool_call_id] = m.content;
  assert.equal(JSON.parse(results.click1).clicked, 'button "Water"');
  assert.match(JSON.parse(results.read1).text, /Watered/);
  assert.match(await ctx.app.transcript(), /Watered\./);
  await ctx.app.screenshot("panel-model-click");
});

test("design mode picks the heading in the pane and the chat's message carries its picture", async () => {
  await ctx.app.click(".pw-browser:not([hidden]) .browser-design");
  await sleep(500);
  const stage = await rectOf(STAGE);
  // The heading sits 40 px into the page; a real click of the user, through the X server.
  ctx.app.clickInWindow(stage.x + 8 + 60, stage.y + 40 + 15);
  await ctx.app.driver.wait(async () => ctx.app.visible(".design-modal"), 10000);
  assert.equal(await ctx.app.text(".design-modal h2"), "Ask AI to change this");
  const shot = await ctx.app.driver.executeScript(
    "const i = document.querySelector('.design-shot'); return i ? [i.naturalWidth, i.naturalHeight] : null;",
  );
  assert.ok(shot && shot[0] > 100 && shot[1] > 30, `picture ${JSON.stringify(shot)}`);
  await ctx.app.screenshot("panel-design-form");
  const input = await ctx.app.driver.findElement({ css: ".design-input" });
  await input.sendKeys("Make this heading bigger");
  await ctx.app.click(".design-modal .btn.primary");
  await ctx.app.driver.wait(async () => /Noted: the heading will be bigger\./.test(await ctx.app.transcript()), 15000);
  assert.deepEqual(await ctx.app.texts(".chat-column .msg-user .attach-name"), ["design-1.png"]);
  const saved = path.join(ctx.app.home.home, "garden", ".tessarivolta", "attachments");
  const files = fs.existsSync(saved) ? fs.readdirSync(saved) : [];
  assert.ok(files.some((f) => f.endsWith(".png")), `attachments: ${files}`);
  await ctx.app.screenshot("panel-design-sent");
});
