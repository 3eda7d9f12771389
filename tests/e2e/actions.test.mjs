// The agent's hands in the browser pane of the real program: a scripted model reads and operates a small
// shop page served by the preview server from the open project, through the pane's DevTools bridge, and
// the user's own click in the pane (real X input) takes the pane back until they resume.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { sse, toolCalls, toolResults, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const SITE = path.resolve(import.meta.dirname, "../fixtures/site");
const PANE = { x: 320, y: 80, width: 820, height: 600 };
const TAKEN = "the user is using the browser pane right now, so that action was not sent.";

const answer = (text) => ({ sse: [sse.text(text), sse.finish("stop")] });

const ORDER = "[actions:order]";
const TAKEN_PANE = "[actions:taken]";
const RESUMED = "[actions:resumed]";
const replies = {
  // First message: every action word on the shop page, a missing target, a capture, then Enter submits.
  [ORDER]: [toolCalls(
    ["read1", "browser_read", { max: 60 }],
    ["type1", "browser_type", { selector: "#name", text: "Ada" }],
    ["click1", "browser_click", { text: "Count me" }],
    ["hover1", "browser_hover", { selector: "#hover-me" }],
    ["drag1", "browser_drag", { selector: "#chip", toX: 300, toY: 320 }],
    ["miss1", "browser_click", { selector: "#no-such-thing" }],
    ["shot1", "browser_screenshot", { label: "shop" }],
    ["read2", "browser_read", { max: 60 }],
    ["scroll1", "browser_scroll", { dy: 300 }],
    ["type2", "browser_type", { selector: "#name", text: "!", submit: false }],
    ["press1", "browser_press", { key: "Enter" }],
  ),
  // The next step is held until the order's page has loaded in the pane.
  { hold: "order-sent", ...toolCalls(["read3", "browser_read", {}]) },
  answer("The order is sent.")],
  // Second message: the model takes its time, the user clicks into the pane meanwhile (its next step is held
  // until the pane is theirs); acting is then refused and looking still works.
  [TAKEN_PANE]: [
    { hold: "user-clicked", ...toolCalls(["click2", "browser_click", { selector: "#nothing" }], ["read4", "browser_read", { max: 10 }]) },
    answer("Waiting for you."),
  ],
  // Third message, after the user resumed: the agent acts again, and a pressed character is typed.
  [RESUMED]: [
    toolCalls(["click3", "browser_click", { selector: "#note" }], ["press2", "browser_press", { key: "a" }], ["read5", "browser_read", { max: 10 }]),
    answer("Back at it."),
  ],
};

const ctx = useApp(replies, "actions");

const invoke = (cmd, args = {}) => ctx.app.invoke(cmd, args);
async function value(cmd, args) {
  const reply = await invoke(cmd, args);
  assert.ok(reply.ok, `${cmd} failed: ${reply.value}`);
  return reply.value;
}

// The tool results the model received, by call id, in the last request of the message marked `marker`.
const lastResults = (marker) => toolResults(ctx.app.provider.marked(marker).at(-1));
const parsed = (text) => JSON.parse(text);

let project;

test("the shop page opens in the pane from the project's preview", async () => {
  project = path.join(ctx.app.home.home, "shop");
  fs.cpSync(SITE, project, { recursive: true });
  await value("open_project", { path: project });
  const base = await value("preview_server_url");
  await value("pane_browser_open", { url: `${base}/index.html`, ...PANE });
  await waitFor("the shop page in the pane", async () => {
    const state = await invoke("pane_browser_state");
    return state.ok && state.value.ready && state.value.title === "Fixture shop";
  }, { timeout: 15000, step: 100 });
});

test("a run reads and operates the page and the model gets what each action did", async () => {
  await ctx.app.send(`${ORDER} Order something in the shop`);
  await waitFor("the order's page in the pane", async () => {
    const state = await invoke("pane_browser_state");
    return state.ok && state.value.ready && state.value.title === "Order sent";
  }, { timeout: 60000, step: 100 });
  ctx.app.provider.release("order-sent");
  await ctx.app.waitIdle(60000);
  const r = lastResults(ORDER);
  const read1 = parsed(r.read1);
  assert.equal(read1.title, "Fixture shop");
  const byId = Object.fromEntries(read1.elements.map((e) => [e.selector, e]));
  assert.equal(byId["#city"].value, "Lisbon");
  for (const secret of ["#pw", "#card", "#otp"]) assert.equal(byId[secret].value, undefined, secret);
  assert.ok(!/hunter2|4111111111111111|424242/.test(r.read1), "no secret value reaches the model");
  assert.equal(byId["#pw"].tag, "input[password]");
  assert.deepEqual(read1.viewport.width > 0, true);

  assert.deepEqual(parsed(r.type1), { into: 'input "Your name"', typed: "Ada" });
  assert.equal(parsed(r.click1).clicked, 'button "Count me"');
  assert.equal(parsed(r.hover1).hovered, 'span "Hover here"');
  assert.deepEqual(parsed(r.drag1), { dragged: "div", to: { x: 300, y: 320 } });
  assert.equal(r.miss1, "ERROR: nothing matched; call browser_read first and click by the selector it lists, or give text or x/y");
  const shot = parsed(r.shot1);
  assert.equal(shot.scope, "browser-pane");
  assert.ok(shot.width > 100 && shot.height > 100, `${shot.width} x ${shot.height}`);
  assert.match(shot.captured, /\/index\.html$/);
  assert.ok(fs.existsSync(shot.path) && path.basename(shot.path).startsWith("shop-"));

  const after = parsed(r.read2).text;
  assert.match(after, /clicked 1/);
  assert.match(after, /hovered/);
  assert.match(after, /dropped at/);
  assert.equal(parsed(r.scroll1).scrolled, 300, r.scroll1);
  assert.deepEqual(parsed(r.press1), { pressed: "Enter" });
  assert.ok(!r.read3.startsWith("ERROR"), r.read3);
  const read3 = parsed(r.read3);
  assert.equal(read3.title, "Order sent");
  assert.match(read3.text, /name=Ada!/);
});

// Sending a message hands the pane back to the agent, so the user takes it while the run goes on.
test("the user's click in the pane pauses the agent until they resume", async () => {
  const window = ctx.x.visibleWindow("TESSARIVOLTA");
  assert.ok(window, "window main on screen");
  // The page is told when the user takes the pane.
  await ctx.app.driver.executeScript(`window.takeovers = 0;
    window.addEventListener("message", (e) => {
      if (e.source === window && e.data && e.data.tessa === "event" && e.data.event === "pane-browser-takeover") takeovers++;
    });`);
  await ctx.app.send(`${TAKEN_PANE} Click the thing`);
  await waitFor("the model asked", () => ctx.app.provider.marked(TAKEN_PANE).length > 0, { timeout: 10000 });
  execFileSync("xdotool", ["mousemove", "--window", window.id, String(PANE.x + 400), String(PANE.y + 300), "click", "1"], {
    env: { ...process.env, DISPLAY: ctx.x.display },
  });
  await waitFor("the pane to be the user's", async () => (await ctx.app.driver.executeScript("return window.takeovers")) > 0,
    { timeout: 10000 });
  ctx.app.provider.release("user-clicked");
  await ctx.app.waitIdle(30000);
  const r = lastResults(TAKEN_PANE);
  assert.ok(r.click2.startsWith(`ERROR: ${TAKEN}`), r.click2);
  assert.equal(parsed(r.read4).title, "Order sent");

  await value("pane_browser_paused", { paused: false });
  await ctx.app.send(`${RESUMED} Go on`);
  await ctx.app.waitIdle(30000);
  const r2 = lastResults(RESUMED);
  assert.deepEqual(parsed(r2.press2), { pressed: "a" });
  const note = parsed(r2.read5).elements.find((e) => e.selector === "#note");
  assert.equal(note.value, "a");
});
