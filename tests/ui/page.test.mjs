// The page's frame against a fake core: start-up order and log lines, the window shown once, the theme and its
// setting, failures at start-up, answer rendering of hostile text, links, toasts and the image menu.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { FakeCore, SCREENS, agentEvents, emit, sendPrompt, signedIn, startBench, waitFor } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

// The start-up's own commands (the account's key hand-over runs beside it).
const commandsOf = (core) =>
  core.calls.map((c) => c.cmd).filter((c) => c !== "debug_log" && c !== "set_runtime_key" && !c.startsWith("plugin:event"));
const logLines = (core) => core.calls.filter((c) => c.cmd === "debug_log").map((c) => c.args.message);

test("start-up runs in order, applies the settings and shows the window once", async () => {
  const core = new FakeCore();
  core.settings.theme = "dark";
  core.settings.agentMode = "plan";
  core.settings.recentProjects = ["/home/u/site", "/home/u/other"];
  core.on("current_project", () => "/home/u/site");
  const page = await bench.open({ core, clock: Date.now() });
  await waitFor(() => core.count("plugin:window|set_focus") === 1);
  await page.clock.runFor(6000);
  // The side panel keeps the pane's design mode in step with its tabs (pane_design_set) as it builds them.
  assert.deepEqual(commandsOf(core).filter((c) => c !== "plugin:app|version" && c !== "pane_design_set"), [
    "pane_browser_close",
    "preview_server_url",
    "get_settings",
    "current_project",
    "list_threads",
    "plugin:updater|check",
    "plugin:window|show",
    "plugin:window|set_focus",
  ]);
  assert.equal(core.count("plugin:window|show"), 1);
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await page.getAttribute(".theme-toggle", "title"), "Switch to light");
  assert.equal(await page.textContent(".app-version-text"), "v0.1.21");
  assert.equal(await page.textContent(".mode-pill-label"), "Plan");
  assert.equal(await page.textContent(".model-pill-label"), "DeepSeek V4.1 Flash");
  assert.equal(await page.textContent(".sidebar-current"), "site");
  assert.deepEqual(await page.$$eval(".sidebar-recent", (b) => b.map((x) => x.title)), ["/home/u/other"]);
  assert.equal(await page.locator(".chat-column > .chat").count(), 1);
  assert.equal(await page.locator(".chat-column .model-pill").count(), 1);

  const lines = logLines(core).map((l) => l.replace(/\d+ms$/, "Nms"));
  const steps = lines.filter((l) => !l.startsWith("hb "));
  assert.deepEqual(steps, [
    "js: module start @Nms",
    "js: module ready @Nms",
    "ipc getSettings took Nms",
    "ipc currentProject took Nms",
    "ipc listThreads took Nms",
    "js: init done @Nms",
  ]);
  await page.clock.runFor(10000);
  const beats = logLines(core).filter((l) => l.startsWith("hb "));
  assert.equal(beats.length, 40);
  assert.match(beats[39], /^hb 40 @\d+ms$/);
  assert.deepEqual(page.errors, []);
});

test("a failed get_settings still shows the window, light, without a chat; new chat then works", async () => {
  const core = new FakeCore({
    get_settings: () => {
      throw "settings unreadable";
    },
  });
  const page = await bench.open({ core, clock: Date.now(), storage: signedIn });
  await page.clock.runFor(5100);
  await waitFor(() => core.count("plugin:window|set_focus") === 1);
  assert.equal(core.count("plugin:window|show"), 1);
  assert.equal(await page.getAttribute("html", "data-theme"), null);
  assert.equal(core.count("current_project"), 0);
  assert.equal(await page.locator(".chat-column > .chat").count(), 0);
  // The theme button works but saves nothing without settings.
  await page.click(".theme-toggle");
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  assert.equal(core.count("save_settings"), 0);
  await page.click(".sidebar-action >> text=New chat");
  assert.equal(await page.locator(".chat-column > .chat .welcome h1").textContent(), "TESSARIVOLTA");
});

test("the theme button saves the theme with the held settings; a failed save keeps the new theme", async () => {
  const core = new FakeCore();
  const page = await bench.open({ core });
  await waitFor(() => core.count("plugin:window|set_focus"));
  await page.click(".theme-toggle");
  await waitFor(() => core.count("save_settings") === 1);
  assert.equal(
    JSON.stringify(core.last("save_settings").args),
    '{"provider":"zevuvozered","model":"deepseek/deepseek-v4.1-flash","baseUrl":null,"maxIterations":100,"theme":"dark"}',
  );
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  core.on("save_settings", () => {
    throw "disk full";
  });
  await page.click(".theme-toggle");
  await waitFor(() => core.count("save_settings") === 2);
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.getAttribute(".theme-toggle", "title"), "Switch to dark");
});

test("hostile answer text renders as text; links open through open_external only for http(s)", async () => {
  const core = new FakeCore({ open_external: () => null });
  const page = await bench.open({ core, storage: signedIn });
  await waitFor(() => core.count("plugin:window|set_focus"));
  const id = await sendPrompt(page, core, "hello");
  const hostile = [
    "# Report",
    "<script>window.__pwned = 1</script>",
    '<img src=x onerror="window.__pwned = 2">',
    "[click](javascript:window.__pwned=3) and [site](https://example.com/x)",
    "| a | b |",
    "|---|---|",
    "| `c` | **d** |",
  ].join("\n");
  await emit(page, "agent-event", { kind: "assistant_chunk", session_id: id, text: hostile });
  await emit(page, "agent-event", { kind: "completed", session_id: id, summary: "" });
  const answer = page.locator(".assistant-text").last();
  await waitFor(async () => (await answer.locator("table").count()) === 1);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.equal(await answer.locator("script, img").count(), 0);
  assert.match(await answer.textContent(), /<script>window.__pwned = 1<\/script>/);
  assert.equal(await answer.locator("a").count(), 1);
  await answer.locator("a").click();
  await waitFor(() => core.count("open_external"));
  assert.deepEqual(core.last("open_external").args, { url: "https://example.com/x" });
  await answer.locator("a").click({ button: "middle" });
  await waitFor(() => core.count("open_external") === 2);
  assert.equal(page.url(), bench.origin + "/");
  assert.equal(page.context().pages().length, 1, "no other window was opened");
});

test("toasts replace each other; the image menu stays inside the window", async () => {
  const core = new FakeCore({
    copy_image_to_clipboard: () => {
      throw "no clipboard owner";
    },
    save_image_as: () => "/home/u/Pictures/shot.png",
    read_image_data_url: () =>
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  });
  const page = await bench.open({ core, storage: signedIn });
  await waitFor(() => core.count("plugin:window|set_focus"));
  const id = await sendPrompt(page, core, "shoot");
  await emit(page, "agent-event", { kind: "tool_call", session_id: id, id: "t1", name: "take_screenshot", arguments: {} });
  await emit(page, "agent-event", {
    kind: "tool_result", session_id: id, id: "t1", ok: true, summary: "captured",
    detail: JSON.stringify({ path: "/home/u/p/.tessarivolta/screenshots/a.png" }),
  });
  const img = page.locator(".chat-image");
  await img.waitFor({ state: "visible" });
  const vp = page.viewportSize();
  const rightClick = (x, y) =>
    img.evaluate((n, [x, y]) => n.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 })), [x, y]);
  await rightClick(vp.width - 2, vp.height - 2);
  const box = await page.locator(".image-menu").boundingBox();
  assert.equal(Math.round(box.x + box.width), vp.width - 8);
  assert.equal(Math.round(box.y + box.height), vp.height - 8);
  assert.deepEqual(await page.$$eval(".image-menu-item", (b) => b.map((x) => x.textContent)), [
    "Copy Image",
    "Save Image As...",
    "Open Image",
  ]);
  await page.click(".image-menu-item >> text=Copy Image");
  await page.locator(".app-toast.error").waitFor();
  assert.equal(await page.textContent(".app-toast"), "Could not copy image: no clipboard owner");
  await rightClick(100, 100);
  await page.click(".image-menu-item >> text=Save Image As...");
  await waitFor(async () => (await page.textContent(".app-toast")) === "Saved to /home/u/Pictures/shot.png");
  assert.equal(await page.locator(".app-toast").count(), 1);
  assert.deepEqual(core.last("save_image_as").args, {
    source: "/home/u/p/.tessarivolta/screenshots/a.png",
    suggestedName: "a.png",
  });
  await img.click();
  await page.locator(".image-lightbox").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".image-lightbox").count(), 0);
});

test("a second toast within 2.6 s replaces the first and gets its full time", async () => {
  const core = new FakeCore();
  const page = await bench.open({ core, clock: Date.now() });
  await waitFor(() => core.count("plugin:window|set_focus"));
  // A signed-out send shows the refusal toast.
  await page.fill(".composer-input", "one");
  await page.press(".composer-input", "Enter");
  await page.clock.runFor(2000);
  await page.fill(".composer-input", "two");
  await page.press(".composer-input", "Enter");
  assert.equal(await page.locator(".app-toast").count(), 1);
  await page.clock.runFor(2000);
  assert.equal(await page.textContent(".app-toast"), "Log in to use AI models");
  await page.clock.runFor(700);
  assert.equal(await page.locator(".app-toast").count(), 0);
  // The refused text stays in the composer.
  assert.equal(await page.inputValue(".composer-input"), "two");
  assert.equal(core.count("run_agent_cmd"), 0);
});

test("both themes, as a user sees them", async () => {
  const core = new FakeCore();
  core.on("current_project", () => "/home/u/site");
  core.settings.recentProjects = ["/home/u/site", "/home/u/blog"];
  const now = Date.now();
  core.threads.set("a1", { id: "a1", title: "Fix the build", updatedMs: now, provider: "zevuvozered", model: "gpt-5.6-sol", messages: [] });
  core.threads.set("a2", { id: "a2", title: "Write the README", updatedMs: now - 1000, messages: [] });
  const page = await bench.open({ core, storage: signedIn });
  await waitFor(() => core.count("plugin:window|set_focus"));
  const id = await sendPrompt(page, core, "Add a dark theme toggle to the settings page");
  const ev = agentEvents(page, id);
  await ev({ kind: "reasoning_chunk", text: "The settings page lives in src/settings.ts; I will read it first." });
  await ev({ kind: "tool_call", id: "t1", name: "read_file", arguments: { path: "src/settings.ts" } });
  await ev({ kind: "tool_result", id: "t1", ok: true, summary: "120 lines" });
  await ev({ kind: "tool_call", id: "t2", name: "edit_file", arguments: { path: "src/settings.ts" } });
  await ev({ kind: "tool_result", id: "t2", ok: true, summary: "1 replacement" });
  await ev({
    kind: "assistant_chunk",
    text: "Added a **theme toggle** to the settings page:\n\n- `src/settings.ts`: new switch\n- stored under `theme`\n\n```ts\ntoggle.onclick = () => flip();\n```",
  });
  await ev({ kind: "context_tokens", tokens: 42000, model: "deepseek/deepseek-v4.1-flash" });
  await ev({ kind: "completed", summary: "" });
  await page.locator(".run-thought").waitFor();
  if (existsSync(SCREENS)) {
    await page.screenshot({ path: path.join(SCREENS, "page-light.png") });
    await page.click(".theme-toggle");
    await page.click(".model-pill");
    await page.screenshot({ path: path.join(SCREENS, "page-dark.png") });
    await page.keyboard.press("Escape");
  }
  // Every themed colour follows the attribute without a reload.
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
  const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const scheme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
  const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.deepEqual([dark, scheme, light], ["rgb(19, 19, 22)", "dark", "rgb(255, 255, 255)"]);
  // The interface's and the code's fonts are families the machine has (one it lacks is searched for by
  // fontconfig during the first layout), each with the generic family behind it.
  const stacks = await page.evaluate(() => {
    const code = document.body.appendChild(document.createElement("code"));
    const out = [getComputedStyle(document.body).fontFamily, getComputedStyle(code).fontFamily];
    code.remove();
    return out;
  });
  const installed = new Set(
    execFileSync("fc-list", [":", "family"], { encoding: "utf8" })
      .split("\n")
      .flatMap((l) => l.split(",")),
  );
  for (const [stack, generic] of [[stacks[0], "sans-serif"], [stacks[1], "monospace"]]) {
    const families = stack.split(",").map((f) => f.trim().replace(/^"|"$/g, ""));
    assert.ok(installed.has(families[0]), `${families[0]} is not installed`);
    assert.equal(families.at(-1), generic);
  }
});

test("layout rules: a collapsed sidebar takes no space; narrow windows shrink the sidebar and the pill", async () => {
  const core = new FakeCore();
  core.settings.model = "claude-opus-4-8-with-a-very-long-custom-model-name-for-width";
  const page = await bench.open({ core });
  await waitFor(() => core.count("plugin:window|set_focus"));
  const chatWidth = () => page.locator(".chat-column").evaluate((n) => n.getBoundingClientRect().width);
  const wide = await chatWidth();
  await page.click(".app-header .icon-btn >> nth=0");
  assert.equal(await page.locator(".sidebar").isVisible(), false);
  assert.equal(Math.round((await chatWidth()) - wide), 260);
  assert.equal(await page.getAttribute(".app-header .icon-btn >> nth=0", "class"), "icon-btn active");
  await page.click(".app-header .icon-btn >> nth=0");
  await page.setViewportSize({ width: 980, height: 700 });
  assert.ok((await page.locator(".model-pill").evaluate((n) => n.getBoundingClientRect().width)) <= 240);
  await page.setViewportSize({ width: 720, height: 700 });
  assert.equal(await page.locator(".sidebar").evaluate((n) => n.getBoundingClientRect().width), 220);
  assert.ok((await page.locator(".model-pill").evaluate((n) => n.getBoundingClientRect().width)) <= 180);
});
