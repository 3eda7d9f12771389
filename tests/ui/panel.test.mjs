// The side panel against a fake core: opening, width and resizing, tabs, side chats with their runs and Stop,
// browser tabs laying the native pane over the stage, and the hand-over of the browser between agent and user.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, agentEvents, emit, panelSettled, sendPrompt, signedIn, startBench, waitFor, openChat as openChatOn } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const openChat = (core, options) => openChatOn(bench, core, options);
const panelWidth = (page) => page.locator(".preview-window").evaluate((n) => Math.round(n.getBoundingClientRect().width));
const labels = (page) => page.locator(".pw-tab .pw-tab-label").allTextContents();
const settle = panelSettled;
const calls = (core, cmd) => core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

test("the panel: header button and shortcuts, the default and chosen width, drag, double click, a stored width", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  assert.equal(await panelWidth(page), 0);
  assert.deepEqual(await labels(page), ["Side chat", "New tab"]);
  const toggle = page.locator(".panel-toggle");
  await toggle.click();
  await settle(page);
  // 34 % of 1200 px is 408 px, inside the default's 360..480.
  assert.equal(await panelWidth(page), 408);
  assert.equal(await toggle.getAttribute("title"), "Hide the panel");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "Side chat");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".pw-side") !== null), true);

  // Dragging the strip left widens the panel; the width is stored when the drag ends.
  const strip = await page.locator(".pw-resize").boundingBox();
  await page.mouse.move(strip.x + 4, strip.y + 200);
  await page.mouse.down();
  await page.mouse.move(strip.x - 96, strip.y + 200, { steps: 4 });
  assert.equal(await page.locator(".preview-window.resizing").count(), 1);
  await page.mouse.up();
  assert.equal(await panelWidth(page), 508);
  assert.equal(await page.evaluate(() => localStorage.getItem("tessarivolta.panel.width")), "508");
  // Too narrow is held at 300 px.
  const strip2 = await page.locator(".pw-resize").boundingBox();
  await page.mouse.move(strip2.x + 4, strip2.y + 200);
  await page.mouse.down();
  await page.mouse.move(strip2.x + 500, strip2.y + 200, { steps: 3 });
  await page.mouse.up();
  assert.equal(await panelWidth(page), 300);
  await page.locator(".pw-resize").dblclick();
  await settle(page);
  assert.equal(await panelWidth(page), 408);
  assert.equal(await page.evaluate(() => localStorage.getItem("tessarivolta.panel.width")), null);

  await toggle.click();
  await settle(page);
  assert.equal(await panelWidth(page), 0);
  assert.equal(await toggle.getAttribute("title"), "Show the panel");
  // Ctrl+T opens the newest browser tab, Ctrl+Alt+S the newest side chat.
  await page.locator(".pw-add").evaluate((b) => b.click());
  await page.locator(".pw-add-item", { hasText: "Browser" }).evaluate((b) => b.click());
  await page.locator(".panel-toggle").click();
  await page.keyboard.press("Control+t");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "New tab 2");
  assert.equal(await page.evaluate(() => document.activeElement.className), "browser-url");
  await page.keyboard.press("Control+Alt+s");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "Side chat");
  assert.equal(await toggle.getAttribute("title"), "Hide the panel");
  assert.deepEqual(page.errors, []);
  await page.close();

  // Stored widths: 200 is raised to 300; 2000 is held to what the main area leaves beside the sidebar.
  for (const [stored, expected] of [["200", 300], ["2000", 1200 - 260], ["wide", 408]]) {
    const p = await openChat(new FakeCore(), { storage: { ...signedIn, "tessarivolta.panel.width": stored } });
    await p.locator(".panel-toggle").click();
    await settle(p);
    assert.equal(await panelWidth(p), expected, `stored ${stored}`);
    await p.close();
  }
});

test("tabs: unique labels, closing picks the neighbour, the last tab closes the panel", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  await page.locator(".panel-toggle").click();
  const add = async (kind) => {
    await page.locator(".pw-add").click();
    await page.locator(".pw-add-item", { hasText: kind }).click();
  };
  await add("Side chat");
  await add("Side chat");
  assert.deepEqual(await labels(page), ["Side chat", "New tab", "Side chat 2", "Side chat 3"]);
  assert.equal(await page.locator(".pw-add-menu.hidden").count(), 1);
  // Closing the active last tab activates the one before it; closing a middle one its right neighbour.
  await page.locator(".pw-tab").nth(3).locator(".pw-tab-x").click();
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "Side chat 2");
  await page.locator(".pw-tab").nth(0).click();
  await page.locator(".pw-tab").nth(0).locator(".pw-tab-x").click();
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "New tab");
  // Once a side chat is named by its prompt, a new one takes the plain label again.
  await page.locator(".pw-tab").nth(1).click();
  await page.fill(".pw-side:not([hidden]) .composer-input", "Twenty-five characters!!!");
  await page.press(".pw-side:not([hidden]) .composer-input", "Enter");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "Twenty-five charact...");
  assert.equal(await page.locator(".pw-tab.active").getAttribute("title"), "Twenty-five characters!!!");
  await add("Side chat");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "Side chat");
  while ((await page.locator(".pw-tab").count()) > 0) await page.locator(".pw-tab .pw-tab-x").first().click();
  await settle(page);
  assert.equal(await panelWidth(page), 0);
  assert.equal(await page.locator(".panel-toggle").getAttribute("title"), "Show the panel");
  // Reopened without tabs, the area is empty until a shortcut asks for a kind.
  await page.locator(".panel-toggle").click();
  assert.equal(await page.locator(".pw-pane:not([hidden])").count(), 0);
  await page.keyboard.press("Control+Alt+s");
  assert.deepEqual(await labels(page), ["Side chat"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("side chats: the run's arguments, events, Stop, a send while running, closing a running one, signed out", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  await page.keyboard.press("Control+Alt+s");
  const input = ".pw-side:not([hidden]) .composer-input";
  await page.fill(input, "First question");
  await page.press(input, "Enter");
  await waitFor(() => core.count("run_agent_cmd") === 1);
  const first = core.last("run_agent_cmd").args.args;
  assert.match(first.sessionId, /^side-[0-9a-f-]{36}$/);
  assert.deepEqual(Object.keys(first), ["sessionId", "prompt", "history", "profile", "attachments", "provider", "model"]);
  assert.deepEqual(first.history, []);
  assert.equal(first.model, "deepseek/deepseek-v4.1-flash");
  assert.equal(await page.locator(".pw-model").first().textContent(), "DeepSeek V4.1 Flash");

  const send = agentEvents(page, first.sessionId);
  await send({ kind: "assistant_chunk", text: "Side answer", parent_id: null });
  await send({ kind: "completed", summary: "" });
  await page.locator(".pw-side", { hasText: "Side answer" }).waitFor();
  // The side chat's events never reach the main chat, and it is never saved.
  assert.equal(await page.locator(".chat-column .msg-assistant").count(), 0);
  assert.equal(core.count("save_thread"), 0);

  await page.fill(input, "Second");
  await page.press(input, "Enter");
  await waitFor(() => core.count("run_agent_cmd") === 2);
  const second = core.last("run_agent_cmd").args.args;
  assert.equal(second.sessionId, first.sessionId);
  assert.deepEqual(second.history.map((h) => [h.role, h.content]), [["user", "First question"], ["assistant", "Side answer"]]);
  // A send while it runs starts nothing and keeps the text; Stop stops this side chat's run only.
  await page.fill(input, "Third");
  await page.press(input, "Enter");
  assert.equal(core.count("run_agent_cmd"), 2);
  assert.equal(await page.inputValue(input), "Third");
  await page.locator(".pw-side:not([hidden]) .btn-stop").click();
  await waitFor(() => core.count("stop_agent") === 1);
  assert.equal(core.last("stop_agent").args.sessionId, first.sessionId);
  await send({ kind: "cancelled" });
  await waitFor(async () => (await page.locator(".pw-side:not([hidden]) .btn-stop").isVisible()) === false);

  // Closing a side chat whose run goes on stops that run.
  await page.fill(input, "Fourth");
  await page.press(input, "Enter");
  await waitFor(() => core.count("run_agent_cmd") === 3);
  await page.locator(".pw-tab.active .pw-tab-x").click();
  await waitFor(() => core.count("stop_agent") === 2);
  assert.equal(core.last("stop_agent").args.sessionId, first.sessionId);
  await send({ kind: "assistant_chunk", text: "late", parent_id: null });
  assert.equal(await page.locator(".chat-column .msg-assistant").count(), 0);

  // A failing start ends the side chat's answer with the core's text.
  core.on("run_agent_cmd", () => {
    throw "the engine is busy";
  });
  await page.keyboard.press("Control+Alt+s");
  await page.fill(input, "Will fail");
  await page.press(input, "Enter");
  await page.locator(".pw-side:not([hidden])", { hasText: "the engine is busy" }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a signed-out side chat ends at once with the sign-in message", async () => {
  const core = new FakeCore();
  const page = await bench.open({ core });
  await waitFor(() => core.count("plugin:window|set_focus"));
  await page.keyboard.press("Control+Alt+s");
  await page.fill(".pw-side:not([hidden]) .composer-input", "hello");
  await page.press(".pw-side:not([hidden]) .composer-input", "Enter");
  await page.locator(".pw-side", { hasText: "Log in to use AI models - the account panel sits at the bottom of the sidebar." }).waitFor();
  assert.equal(core.count("run_agent_cmd"), 0);
  await page.close();
});

// A core whose pane opens and reports where it is.
function paneCore() {
  const core = new FakeCore();
  core.on("pane_browser_open", () => null);
  for (const cmd of ["pane_browser_bounds", "pane_browser_visible", "pane_browser_navigate", "pane_browser_history",
    "pane_browser_overlay", "pane_design_set"]) core.on(cmd, () => null);
  core.on("pane_browser_state", () => ({ ready: true, url: "", title: "" }));
  return core;
}

const stageBox = (page) =>
  page.locator(".pw-browser:not([hidden]) .browser-stage").evaluate((s) => {
    const r = s.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });

// A page whose new browser tab has opened localhost:5173 in the pane.
async function paneTabPage(core) {
  const page = await openChat(core);
  await page.keyboard.press("Control+t");
  await settle(page);
  await page.fill(".browser-url:visible", "localhost:5173");
  await page.press(".browser-url:visible", "Enter");
  await waitFor(() => core.count("pane_browser_bounds") > 0);
  return page;
}

test("a browser tab lays the pane over its stage and keeps it there while the panel moves", async () => {
  const core = paneCore();
  const page = await paneTabPage(core);
  const open = core.last("pane_browser_open").args;
  const stage = await stageBox(page);
  assert.deepEqual(open, { url: "http://localhost:5173", ...stage });
  assert.deepEqual(core.last("pane_browser_bounds").args, { x: stage.x + 8, y: stage.y, width: stage.width - 8, height: stage.height });
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "localhost:5173");
  assert.equal(await page.locator(".browser-hint:visible").count(), 0);

  // A drag hides the pane while it goes on, then shows it again at the stage's new place.
  const strip = await page.locator(".pw-resize").boundingBox();
  const visibleBefore = core.count("pane_browser_visible");
  await page.mouse.move(strip.x + 4, strip.y + 300);
  await page.mouse.down();
  for (let i = 1; i <= 6; i += 1) {
    await page.mouse.move(strip.x + 4 - i * 20, strip.y + 300);
    await page.waitForTimeout(30);
  }
  await page.mouse.up();
  await waitFor(() => calls(core, "pane_browser_visible").slice(visibleBefore).some((a) => a.visible === false));
  assert.equal(await page.locator(".preview-window.pane-resizing").count(), 1);
  await waitFor(() => core.last("pane_browser_visible").args.visible === true);
  await settle(page);
  const moved = await stageBox(page);
  assert.deepEqual(core.last("pane_browser_bounds").args, { x: moved.x + 8, y: moved.y, width: moved.width - 8, height: moved.height });
  assert.equal(await page.locator(".preview-window.pane-resizing").count(), 0);

  // A page dialog and the lightbox hide the pane; when they go it shows again.
  await page.evaluate(() => {
    const o = document.createElement("div");
    o.className = "modal-overlay";
    o.id = "dialog";
    document.body.append(o);
  });
  await waitFor(() => core.last("pane_browser_visible").args.visible === false);
  await page.evaluate(() => document.getElementById("dialog").remove());
  await waitFor(() => core.last("pane_browser_visible").args.visible === true);
  // A side chat tab hides it; closing the panel hides it and gives the browser to the user, with no return.
  await page.locator(".pw-tab").first().click();
  await waitFor(() => core.last("pane_browser_visible").args.visible === false);
  await page.locator(".pw-tab").nth(1).click();
  await waitFor(() => core.last("pane_browser_visible").args.visible === true);
  await page.locator(".pw-close").click();
  await waitFor(() => core.last("pane_browser_paused")?.args.paused === true);
  await waitFor(() => core.last("pane_browser_visible").args.visible === false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("pane history, two native tabs sharing the pane, navigation reports, and the frame when the pane fails", async () => {
  const core = paneCore();
  const page = await openChat(core);
  await page.keyboard.press("Control+t");
  await page.fill(".browser-url:visible", "example.org/docs");
  await page.press(".browser-url:visible", "Enter");
  await waitFor(() => core.count("pane_browser_bounds") > 0);
  assert.equal(core.last("pane_browser_open").args.url, "https://example.org/docs");
  // The pane reports a redirect: the tab follows it.
  await emit(page, "pane-browser-nav", "https://www.example.org/docs/");
  await waitFor(async () => (await page.inputValue(".browser-url:visible")) === "https://www.example.org/docs/");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "www.example.org");
  await page.locator(".browser-back:visible").click();
  await waitFor(() => core.count("pane_browser_history") === 1);
  assert.equal(core.last("pane_browser_history").args.action, "back");

  await page.locator(".pw-add").click();
  await page.locator(".pw-add-item", { hasText: "Browser" }).click();
  await page.fill(".browser-url:visible", "news");
  await page.press(".browser-url:visible", "Enter");
  await waitFor(() => core.last("pane_browser_open").args.url === "https://news.com");
  // Back to the first tab: the one pane goes to that tab's page.
  await page.locator(".pw-tab").nth(1).click();
  await waitFor(() => core.count("pane_browser_navigate") === 1);
  assert.equal(core.last("pane_browser_navigate").args.url, "https://www.example.org/docs/");

  // A pane that cannot open: the page shows the frame with the hint and its button.
  core.on("pane_browser_open", () => {
    throw "the browser pane could not start: no display";
  });
  await page.locator(".pw-tab").nth(2).click();
  const away = bench.origin + "/not-here";
  await page.fill(".browser-url:visible", away);
  await page.press(".browser-url:visible", "Enter");
  await page.locator(".browser-hint:visible").waitFor();
  assert.equal(
    await page.locator(".browser-hint-text:visible").textContent(),
    "If this page stays blank, the site blocks embedding - open it in your browser instead.",
  );
  assert.equal(await page.locator(".pw-browser:not([hidden]) .browser-frame").getAttribute("src"), away);
  assert.ok(calls(core, "debug_log").some((a) => a.message === "native browser view failed: the browser pane could not start: no display"));
  await waitFor(() => core.last("pane_browser_visible").args.visible === false);
  // The frame tab walks its own history: Back is enabled, Forward not.
  assert.equal(await page.locator(".browser-back:visible").isDisabled(), false);
  assert.equal(await page.locator(".browser-forward:visible").isDisabled(), true);
  core.on("open_external", () => null);
  await page.locator(".browser-hint-open:visible").click();
  await waitFor(() => core.count("open_external") === 1);
  assert.equal(core.last("open_external").args.url, away);
  // A page still loading is not yet the tab's page: its history takes it once the load is done.
  core.on("pane_browser_open", () => new Promise((_, reject) => setTimeout(() => reject("no display"), 600)));
  await page.fill(".browser-url:visible", bench.origin + "/later");
  await page.press(".browser-url:visible", "Enter");
  await page.locator(".browser-external:visible").click();
  await waitFor(() => core.count("open_external") === 2);
  assert.equal(core.last("open_external").args.url, away);
  const frameSrc = () => page.locator(".pw-browser:not([hidden]) .browser-frame").getAttribute("src");
  await waitFor(async () => (await frameSrc()) === bench.origin + "/later");
  await page.locator(".browser-external:visible").click();
  await waitFor(() => core.count("open_external") === 3);
  assert.equal(core.last("open_external").args.url, bench.origin + "/later");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("driving look, takeover with the automatic return, Resume, and a send that gives the browser back", async () => {
  const core = paneCore();
  const page = await openChat(core, { clock: Date.now() });
  await emit(page, "pane-browser-driving", { on: true });
  // The panel opens, keeping its active tab (the side chat) and leaving the focus in the main composer; the
  // look shows on every browser tab.
  await waitFor(async () => (await page.locator(".preview-window.open").count()) === 1);
  assert.equal(await page.evaluate(() => document.activeElement.closest(".chat-column") !== null), true);
  await page.locator(".pw-tab").nth(1).click();
  assert.equal(await page.locator(".browser-status:visible").textContent(), "Using browser");
  assert.equal(await page.locator(".cu-shield:visible").count(), 1);
  await page.clock.runFor(1600);
  assert.equal(await page.locator(".browser-status:visible").count(), 0);

  await emit(page, "pane-browser-takeover", null);
  await page.locator(".cu-pause:visible").waitFor();
  assert.equal(await page.locator(".browser-status:visible").textContent(), "Paused");
  assert.equal(await page.locator(".browser-pause:visible").getAttribute("title"), "Resume the AI in the pane");
  assert.equal(core.last("pane_browser_paused").args.paused, true);
  assert.equal(core.last("pane_browser_overlay").args.visible, false);
  await page.clock.runFor(8100);
  await waitFor(() => core.last("pane_browser_paused").args.paused === false);
  // The bar goes once the core has answered.
  await waitFor(async () => (await page.locator(".cu-pause:visible").count()) === 0);

  // The pause button pauses without a return; Resume gives it back. Glow and cursor fade in and out; while
  // the user has control the agent's cursor still shows what it does, the glow does not.
  const stage = page.locator(".pw-browser:not([hidden]) .browser-stage");
  const look = () => stage.evaluate((s) => [".cu-glow", ".cu-cursor"].map((c) => s.querySelector(c).classList.contains("on")));
  // Once earlier fades are over, the next one on the part is awaited in full.
  const armFade = (part) =>
    stage.evaluate(async (s, part) => {
      await Promise.all(s.getAnimations({ subtree: true }).map((a) => a.finished));
      const node = s.querySelector(part);
      window.fade = new Promise((resolve) =>
        node.addEventListener("transitionend", (e) => resolve(`${e.propertyName} ${e.elapsedTime}`), { once: true }));
    }, part);
  const faded = () =>
    Promise.race([page.evaluate(() => window.fade), new Promise((resolve) => setTimeout(resolve, 3000, "no fade"))]);
  await armFade(".cu-glow");
  await emit(page, "pane-browser-driving", { on: true });
  assert.equal(await faded(), "opacity 0.32");
  assert.deepEqual(await look(), [true, true]);
  await armFade(".cu-cursor");
  await page.locator(".browser-pause:visible").click();
  assert.equal(await faded(), "opacity 0.24");
  assert.deepEqual(await look(), [false, false]);
  await emit(page, "pane-browser-driving", { on: true });
  await waitFor(async () => (await look())[1]);
  assert.deepEqual(await look(), [false, true]);
  await page.clock.runFor(9000);
  assert.equal(core.last("pane_browser_paused").args.paused, true);
  await page.locator(".cu-resume:visible").click();
  await waitFor(() => core.last("pane_browser_paused").args.paused === false);
  // A press on the shield while the agent drives pauses; a message in the main chat gives it back.
  await emit(page, "pane-browser-driving", { on: true });
  await page.locator(".cu-shield:visible").click();
  await waitFor(() => core.last("pane_browser_paused").args.paused === true);
  await page.locator(".cu-pause:visible").waitFor();
  await page.fill(".chat-column .composer-input", "go on");
  await page.press(".chat-column .composer-input", "Enter");
  await waitFor(() => core.last("pane_browser_paused").args.paused === false);
  // The stop button of the bar stops every run.
  await emit(page, "pane-browser-driving", { on: true });
  await page.locator(".browser-stop:visible").click();
  await waitFor(() => core.count("stop_agent") === 1);
  assert.equal(core.last("stop_agent").args.sessionId, null);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the pane makes room for the pause bar and a toast, and the agent's pointer goes when a run ends", async () => {
  const core = paneCore();
  const page = await paneTabPage(core);
  const stage = await stageBox(page);
  const bounds = () => core.last("pane_browser_bounds").args;
  const boxOf = (css) => page.locator(css).evaluate((n) => {
    const r = n.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  });
  assert.equal(bounds().y, stage.y);

  // The user has the browser: the pane's top moves below the pause bar, whose Resume stays in reach.
  await emit(page, "pane-browser-takeover", null);
  await page.locator(".cu-pause:visible").waitFor();
  const bar = await boxOf(".pw-browser:not([hidden]) .cu-pause");
  await waitFor(() => bounds().y >= bar.bottom);
  assert.equal(bounds().y + bounds().height, stage.y + stage.height);
  await page.locator(".cu-resume:visible").click();
  await waitFor(() => bounds().y === stage.y && bounds().height === stage.height);

  // A toast over the stage: the pane's bottom stays above it until it goes.
  await page.locator(".browser-design:visible").click();
  const toast = await page.locator(".app-toast").evaluate((n) => {
    const r = n.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  });
  await waitFor(() => bounds().y + bounds().height <= toast.top);
  await waitFor(() => bounds().height === stage.height, { timeout: 6000 });
  // A taller toast that takes the place of another moves the pane's bottom above itself.
  core.on("pane_design_set", (a) => {
    if (a.on) throw "the design script did not start: " + "the page refused it. ".repeat(20);
    return null;
  });
  await page.locator(".browser-design.active:visible").click();
  await page.locator(".browser-design:visible").click();
  await page.locator(".app-toast.error").waitFor();
  const tall = await boxOf(".app-toast");
  await waitFor(() => bounds().y + bounds().height <= tall.top);
  await waitFor(() => bounds().height === stage.height, { timeout: 6000 });

  // The agent drives; its run ends: the stage's pointer goes and the pane is told to hide its own.
  const sessionId = await sendPrompt(page, core, "check the page");
  await emit(page, "pane-browser-driving", { on: true });
  await page.locator(".pw-browser:not([hidden]) .cu-cursor.on").waitFor();
  const hidden = calls(core, "pane_browser_overlay").filter((a) => a.visible === false).length;
  await agentEvents(page, sessionId)({ kind: "completed", summary: "" });
  await waitFor(async () => (await page.locator(".cu-cursor.on").count()) === 0);
  await waitFor(() => calls(core, "pane_browser_overlay").filter((a) => a.visible === false).length === hidden + 1);
  assert.equal(await page.locator(".browser-status:visible").count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
