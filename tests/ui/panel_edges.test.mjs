// The side panel at its edges, against a fake core: the chosen width when the room around it changes, a resize
// drag that ends without a release, the add menu's ways of going away, where design mode's chip sits beside the
// hovered element, and the agent's browser requests that are under way when the user closes their tab or the
// panel.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, actionCore, browserTabPage, emit, panelSettled, signedIn, startBench, waitFor, openChat as openChatOn } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const WIDTH_KEY = "tessarivolta.panel.width";
const openChat = (core, options) => openChatOn(bench, core, options);
const panelWidth = (page) => page.locator(".preview-window").evaluate((n) => Math.round(n.getBoundingClientRect().width));
const storedWidth = (page) => page.evaluate((key) => localStorage.getItem(key), WIDTH_KEY);
const USER_HAS_CONTROL =
  "Error: the user is using the browser pane right now, so that action was not sent. Tell them what you were about to do and wait for their go-ahead - they can hand the page back by pressing Resume in the pane or sending you a message; looking at the page still works meanwhile";

// Drags the resize strip by `dx` pixels (negative: wider) and lets go.
async function dragStrip(page, dx) {
  const strip = await page.locator(".pw-resize").boundingBox();
  await page.mouse.move(strip.x + 4, strip.y + 200);
  await page.mouse.down();
  await page.mouse.move(strip.x + 4 + dx, strip.y + 200, { steps: 4 });
  await page.mouse.up();
}

test("the chosen width shrinks to the room a narrower window or the shown sidebar leaves, and more room gives none back", async () => {
  const page = await openChat(new FakeCore(), { storage: { ...signedIn, [WIDTH_KEY]: "900" } });
  await page.locator(".panel-toggle").click();
  await panelSettled(page);
  assert.equal(await panelWidth(page), 900);
  const sidebarButton = page.locator('.app-header .icon-btn[title="Collapse or show the sidebar"]');
  // Each step, then the width the panel has and keeps in storage. The sidebar is 260 px wide.
  const steps = [
    ["a window 1000 px wide", () => page.setViewportSize({ width: 1000, height: 800 }), 740],
    ["the window wide again", () => page.setViewportSize({ width: 1200, height: 800 }), 740],
    ["the sidebar collapsed", () => sidebarButton.click(), 740],
    ["a drag into the room it left", () => dragStrip(page, -360), 1100],
    ["the sidebar shown again", () => sidebarButton.click(), 940],
  ];
  for (const [step, act, width] of steps) {
    await act();
    await panelSettled(page);
    assert.deepEqual([await panelWidth(page), await storedWidth(page)], [width, String(width)], step);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a resize drag ends when the pointer is cancelled or the window loses focus, and keeps the width it reached", async () => {
  const page = await openChat(new FakeCore());
  await page.locator(".panel-toggle").click();
  await panelSettled(page);
  const endings = [
    ["a cancelled pointer", () => window.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1 }))],
    ["the window losing focus", () => window.dispatchEvent(new Event("blur"))],
  ];
  for (const [ending, end] of endings) {
    const start = await panelWidth(page);
    const strip = await page.locator(".pw-resize").boundingBox();
    await page.mouse.move(strip.x + 4, strip.y + 200);
    await page.mouse.down();
    await page.mouse.move(strip.x - 56, strip.y + 200, { steps: 3 });
    assert.equal(await panelWidth(page), start + 60, ending);
    await page.evaluate(end);
    assert.equal(await page.locator(".preview-window.resizing").count(), 0, ending);
    assert.equal(await storedWidth(page), String(start + 60), ending);
    // The pointer goes on moving with its button down: the drag is over, the width stays.
    await page.mouse.move(strip.x - 156, strip.y + 200, { steps: 3 });
    await page.mouse.up();
    assert.equal(await panelWidth(page), start + 60, ending);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the add menu stays up on the click that opens it and goes on Escape or a click anywhere else", async () => {
  const page = await openChat(new FakeCore());
  await page.locator(".panel-toggle").click();
  await panelSettled(page);
  const menuShown = () => page.locator(".pw-add-menu:not(.hidden)").count();
  const ways = [
    ["Escape", () => page.keyboard.press("Escape")],
    ["a click in the main chat", () => page.locator(".chat-column .composer-input").click()],
    ["a click on a tab of the panel", () => page.locator(".pw-tab").first().click()],
  ];
  for (const [way, act] of ways) {
    await page.locator(".pw-add").click();
    assert.equal(await menuShown(), 1, way);
    await act();
    assert.equal(await menuShown(), 0, way);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Elements at known places of the frame: near the top, low, at the left edge and at the right edge.
const PLACES = `<style>body{margin:0} div{position:absolute;width:60px;height:30px;background:#ddd}
#top{left:40px;top:20px} #low{left:40px;top:300px} #edge{left:0;top:200px} #right{right:0;top:200px}</style>
<div id="top">t</div><div id="low">l</div><div id="edge">e</div><div id="right">r</div>`;

test("design mode's chip sits below an element near the top, above a lower one, and inside the stage at either edge", async () => {
  const core = actionCore();
  const page = await browserTabPage(bench, core, PLACES);
  await page.locator(".browser-design:visible").click();
  const frame = page.locator(".pw-browser:not([hidden]) .browser-frame");
  // Where the element, the chip and the stage are on the page, in whole pixels.
  const layout = (selector) =>
    frame.evaluate((f, selector) => {
      const round = (r) => ({ left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) });
      const o = f.getBoundingClientRect();
      const r = f.contentDocument.querySelector(selector).getBoundingClientRect();
      const stage = f.closest(".browser-stage");
      return {
        element: round({ left: o.left + r.left, top: o.top + r.top, right: o.left + r.right, bottom: o.top + r.bottom }),
        chip: round(stage.querySelector(".design-chip").getBoundingClientRect()),
        stage: round(stage.getBoundingClientRect()),
      };
    }, selector);
  // Each element, then the chip's distance to it or to the stage's edge, as the layout gives it.
  const cases = [
    ["#top", "below the element, at its left", (l) => [l.chip.top - l.element.bottom, l.chip.left - l.element.left], [10, 0]],
    ["#low", "above the element, at its left", (l) => [l.element.top - l.chip.bottom, l.chip.left - l.element.left], [8, 0]],
    ["#edge", "8 px from the stage's left", (l) => [l.chip.left - l.stage.left, l.element.top - l.chip.bottom], [8, 8]],
    ["#right", "8 px from the stage's right", (l) => [l.stage.right - l.chip.right, l.element.top - l.chip.bottom], [8, 8]],
  ];
  for (const [selector, where, measure, expected] of cases) {
    const before = await layout(selector);
    await page.mouse.move((before.element.left + before.element.right) / 2, (before.element.top + before.element.bottom) / 2);
    await waitFor(async () => (await page.locator(".design-chip:visible").textContent()).startsWith(selector + "\n"));
    assert.deepEqual(measure(await layout(selector)), expected, `${selector}: ${where}`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a request under way when the user closes its tab, or the panel, is answered once; the next one finds its way", async () => {
  const core = actionCore();
  const page = await browserTabPage(bench, core, `<input id="f">`);
  const answers = (id) => core.calls.filter((c) => c.cmd === "browser_result" && c.args.id === id).map((c) => c.args);
  // A request that takes a while (60 characters typed one by one), and the moment its typing has begun.
  const startTyping = async (id) => {
    await emit(page, "browser-request", { id, action: "type", args: { selector: "#f", text: "x".repeat(60) } });
    await waitFor(async () => (await page.frameLog()).some((e) => e[0] === "keydown"));
  };

  await startTyping("closing-tab");
  await page.locator(".pw-tab.active .pw-tab-x").click();
  await waitFor(() => answers("closing-tab").length === 1);
  // The next request makes a browser tab of its own and is carried out there.
  const read = await page.request("read", {});
  assert.equal(read.ok, true, read.error);
  assert.deepEqual(read.result.elements, []);
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "New tab");

  await page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((frame) => {
    frame.contentDocument.body.innerHTML = `<input id="f">`;
    const log = (frame.contentWindow.__log = []);
    frame.contentDocument.addEventListener("keydown", (e) => log.push(["keydown", e.key]), true);
  });
  await startTyping("closing-panel");
  await page.locator(".pw-close").click();
  await waitFor(() => answers("closing-panel").length === 1);
  assert.equal(answers("closing-panel")[0].ok, true, answers("closing-panel")[0].error);
  // The panel closed while the agent was acting: the browser is the user's until they give it back.
  assert.equal(core.last("pane_browser_paused")?.args.paused, true);
  const click = await page.request("click", { selector: "#f" });
  assert.deepEqual([click.ok, click.error], [false, USER_HAS_CONTROL]);
  const looked = await page.request("read", {});
  assert.equal(looked.ok, true, looked.error);
  await waitFor(() => answers("closing-tab").length + answers("closing-panel").length === 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});
