// The agent's browser requests carried out by the page against a fake core: every action on a document of the
// page's own origin (the tab's blank frame, filled by the test), the refusals, project pages with and without
// the preview server, and the answers' shapes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { actionCore, browserTabPage, emit, startBench, waitFor } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const USER_HAS_CONTROL =
  "Error: the user is using the browser pane right now, so that action was not sent. Tell them what you were about to do and wait for their go-ahead - they can hand the page back by pressing Resume in the pane or sending you a message; looking at the page still works meanwhile";
const OTHER_SITE =
  "Error: this page comes from another site, so the app cannot script it. Open a project page with browser_open, or use browser_screenshot for this one";

const FIXTURE = `<title>Fixture page</title>
<style>body{margin:0;font:16px sans-serif} .tall{height:3000px} [role=button]{position:absolute;left:40px;top:200px;width:80px;height:30px}</style>
<h1 id="title">Welcome   to
 the fixture</h1>
<form id="f"><input name="q" placeholder="Search here" value="old">
<input type="password" name="pw" value="secret">
<input name="card" autocomplete="cc-number" value="4111">
<button type="button" id="save">Save changes</button>
<button type="button" disabled>Off</button></form>
<a href="/elsewhere">Next page</a>
<div id="spot" role="button">Spot</div>
<span name='a"b\\c'>Odd name</span>
<p style="display:none"><button>Hidden</button></p>
<div class="tall"></div>`;

const actionPage = (core, html = FIXTURE) => browserTabPage(bench, core, html);

const ok = (answer) => {
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.error, null);
  return answer.result;
};

test("refusals: no action, unknown actions, bad arguments, a bad selector, and acting while the user has control", async () => {
  const core = actionCore();
  const page = await actionPage(core);
  const cases = [
    ["", {}, "Error: the browser request named no action"],
    ["hover", {}, 'Error: the browser pane cannot "hover"'],
    ["Drag", {}, 'Error: the browser pane cannot "drag"'],
    ["open", { url: "  " }, "Error: browser_open needs a url or a project path"],
    ["click", { selector: "#missing" }, "Error: nothing matched; call browser_read first and click by the selector it lists, or give text or x/y"],
    ["click", { selector: "[[" }, 'Error: "[[" is not a valid CSS selector'],
    ["type", { text: "" }, "Error: browser_type needs text to type"],
    ["press", { key: " " }, "Error: browser_press needs a key such as Enter or ArrowRight"],
    ["inspect", {}, "Error: no image to inspect"],
    ["inspect", { png: "bm90IGFuIGltYWdl" }, "Error: the app window could not be read as an image"],
  ];
  for (const [action, args, error] of cases) {
    const answer = await page.request(action, args);
    assert.deepEqual([answer.ok, answer.result, answer.error], [false, null, error], `${action} ${JSON.stringify(args)}`);
  }
  // While the user has control, acting is refused and looking still works.
  await emit(page, "pane-browser-takeover", null);
  await page.locator(".cu-pause:visible").waitFor();
  for (const action of ["open", "click", "type", "press", "scroll", "hover", "drag"]) {
    assert.equal((await page.request(action, { text: "x", key: "a", url: "x" })).error, USER_HAS_CONTROL, action);
  }
  assert.equal(ok(await page.request("read", {})).title, "Fixture page");
  assert.equal(ok(await page.request("current", {})).title, "Fixture page");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("read: title, squeezed text, interactive elements with their records, secrets left out, the element limit", async () => {
  const core = actionCore();
  const page = await actionPage(core);
  const read = ok(await page.request("read", {}));
  assert.deepEqual(Object.keys(read), ["url", "path", "title", "text", "elements", "hint"]);
  assert.equal(read.title, "Fixture page");
  assert.match(read.text, /^Welcome to the fixture\n/);
  assert.equal(read.hint, "Pass an element's selector to browser_click or browser_type; text and x/y also work for clicking.");
  const bySelector = Object.fromEntries(read.elements.map((e) => [e.selector, e]));
  assert.deepEqual(bySelector['input[name="q"]'], {
    selector: 'input[name="q"]', tag: "input[text]", label: "Search here", visible: true,
    x: bySelector['input[name="q"]'].x, y: bySelector['input[name="q"]'].y, name: "q", value: "old",
  });
  assert.equal("value" in bySelector['input[name="pw"]'], false);
  assert.equal(bySelector['input[name="pw"]'].tag, "input[password]");
  assert.equal("value" in bySelector['input[name="card"]'], false);
  assert.equal(bySelector["#save"].label, "Save changes");
  assert.equal(bySelector["#f > button:nth-of-type(2)"].disabled, true);
  assert.equal(bySelector["#spot"].x, 80);
  assert.equal(bySelector["#spot"].y, 215);
  assert.equal(bySelector["body > p > button"].visible, false);
  assert.equal(bySelector["body > a"].label, "Next page");

  // Cuts count UTF-16 code units but keep surrogate pairs whole: half an emoji would make the answer
  // unreadable for the core.
  const odd = "x" + "\u{1F600}".repeat(7000);
  const emoji = await actionPage(core, `<title>E</title><button id="b">${odd}</button><input name="e" value="${odd}">`);
  const cut = (n) => "x" + "\u{1F600}".repeat((n - 2) / 2);
  const emojiRead = ok(await emoji.request("read", {}));
  assert.equal(emojiRead.text, cut(6000) + "\n...(truncated)");
  assert.deepEqual(emojiRead.elements.map((e) => [e.label, e.value]), [[cut(80), undefined], ["", cut(60)]]);
  assert.equal(ok(await emoji.request("click", { selector: "#b" })).clicked, `button "${cut(60)}"`);
  await emoji.close();

  const links = `<title>Links</title>${Array.from({ length: 450 }, (_, i) => `<a href="#${i}">L${i}</a>`).join("")}`;
  const many = await actionPage(core, links);
  for (const [max, count] of [[5, 10], [1000, 400], ["lots", 120], [undefined, 120], [37, 37]]) {
    assert.equal(ok(await many.request("read", { max })).elements.length, count, `max ${max}`);
  }
  await Promise.all([page.close(), many.close()]);
});

test("click by selector, text and point, a link followed, and the agent's pointer", async () => {
  const core = actionCore();
  const page = await actionPage(core);
  const bySelector = ok(await page.request("click", { selector: "#save" }));
  assert.equal(bySelector.clicked, 'button "Save changes"');
  assert.equal(bySelector.selector, "#save");
  assert.deepEqual(
    (await page.frameLog()).map((e) => e.slice(0, 2)),
    [["mousedown", "save"], ["mouseup", "save"], ["click", "save"]],
  );
  assert.equal(await page.locator(".cu-cursor.on:visible").count(), 1);

  const byText = ok(await page.request("click", { text: "  save CHANGES " }));
  assert.equal(byText.selector, "#save");
  const partial = ok(await page.request("click", { text: "spo" }));
  assert.equal(partial.selector, "#spot");
  // A point alone clicks what lies there and answers that point.
  const byPoint = ok(await page.request("click", { x: 45.4, y: 205.6 }));
  assert.deepEqual([byPoint.selector, byPoint.at], ["#spot", { x: 45, y: 206 }]);
  // A name finds the element by its name attribute.
  assert.equal(ok(await page.request("click", { name: "q" })).selector, 'input[name="q"]');
  assert.equal(ok(await page.request("click", { name: 'a"b\\c' })).clicked, 'span "Odd name"');

  // A link's click moves the tab there (the pane here fails, so the frame takes it).
  const link = ok(await page.request("click", { text: "Next page" }));
  assert.equal(link.clicked, 'a "Next page"');
  await waitFor(() => core.calls.some((c) => c.cmd === "pane_browser_open" && c.args.url === bench.origin + "/elsewhere"));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("type, press and scroll: the key events, the typed value, submit, and the scroll answer", async () => {
  const core = actionCore();
  const page = await actionPage(core);
  const typed = ok(await page.request("type", { selector: 'input[name="q"]', text: "abc" }));
  assert.deepEqual(typed, { typed: "abc", into: 'input "Search here"' });
  const log = await page.frameLog();
  assert.deepEqual(
    log.filter((e) => e[0] !== "mousedown"),
    ["a", "b", "c"].flatMap((ch, i) => [
      ["keydown", "q", ch, "Key" + ch.toUpperCase(), 65 + i],
      ["keypress", "q", ch, "Key" + ch.toUpperCase(), 65 + i],
      ["input", "q", null, null, null],
      ["keyup", "q", ch, "Key" + ch.toUpperCase(), 65 + i],
    ]),
  );
  const frameValue = () =>
    page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((f) => f.contentDocument.querySelector("[name=q]").value);
  assert.equal(await frameValue(), "oldabc");
  // A selector that matches nothing types into the focused element; long text is cut in the answer.
  const long = "x".repeat(70);
  const intoFocused = ok(await page.request("type", { selector: "#nothing", text: long }));
  assert.deepEqual(intoFocused, { typed: "x".repeat(60) + "...", into: 'input "Search here"' });
  assert.equal(await frameValue(), "oldabc" + long);
  // With a point as well, it types at the point.
  const atPoint = ok(await page.request("type", { selector: "#nothing", x: 60, y: 210, text: "z" }));
  assert.deepEqual(atPoint, { typed: "z", into: 'div "Spot"' });
  await page.frameLog();
  // Submit presses Enter and submits the field's form.
  await page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((f) => {
    const w = f.contentWindow;
    f.contentDocument.getElementById("f").addEventListener("submit", (e) => {
      e.preventDefault();
      w.__log.push(["submit"]);
    });
  });
  ok(await page.request("type", { name: "q", text: "!", submit: true }));
  assert.deepEqual((await page.frameLog()).map((e) => e[0]).slice(-3), ["keydown", "keyup", "submit"]);

  for (const [key, code, keyCode, key2] of [["Enter", "Enter", 13, "Enter"], ["Space", "Space", 32, " "], ["F5", "F5", 0, "F5"], ["?", "", 63, "?"]]) {
    assert.deepEqual(ok(await page.request("press", { key: ` ${key} ` })), { pressed: key });
    const events = await page.frameLog();
    assert.deepEqual(events[0], ["keydown", "q", key2, code, keyCode], key);
    assert.equal(events.some((e) => e[0] === "keypress"), [...key2].length === 1, key);
  }

  assert.deepEqual(ok(await page.request("scroll", { dy: 0 })), { scrolled: 0, y: 0 });
  assert.deepEqual(ok(await page.request("scroll", {})), { scrolled: 400, y: 400 });
  assert.deepEqual(ok(await page.request("scroll", { dy: -1000 })), { scrolled: -400, y: 0 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("screenshot and inspect: the tab's part of the window picture and its colours; the driving look", async () => {
  const core = actionCore();
  const page = await actionPage(core, "<body style='margin:0;background:rgb(255,0,0)'></body>");
  core.on("capture_pane_png", async () => "data:image/png;base64," + (await page.screenshot()).toString("base64"));
  const shot = ok(await page.request("screenshot", {}));
  const frame = await page.locator(".pw-browser:not([hidden]) .browser-frame").boundingBox();
  assert.deepEqual([shot.width, shot.height], [Math.round(frame.width), Math.round(frame.height)]);
  assert.deepEqual([shot.uniform, shot.colors, shot.url], [true, 1, ""]);
  assert.equal(Buffer.from(shot.png, "base64").subarray(1, 4).toString(), "PNG");
  // A window picture that holds only the top strip of the window: its start is stretched over the frame's size.
  core.on("capture_pane_png", async () =>
    "data:image/png;base64," + (await page.screenshot({ clip: { x: 0, y: 0, width: 1200, height: 40 } })).toString("base64"));
  const strip = ok(await page.request("screenshot", {}));
  assert.deepEqual([strip.width, strip.height], [Math.round(frame.width), Math.round(frame.height)]);
  assert.equal(await page.locator(".browser-status:visible").textContent(), "Using browser");
  await waitFor(async () => (await page.locator(".browser-status:visible").count()) === 0, { timeout: 4000 });

  const window = ok(await page.request("inspect", { png: (await page.screenshot()).toString("base64") }));
  assert.deepEqual([window.uniform, window.colors > 1, window.width, window.height], [false, true, 1200, 800]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("open: project pages served or inline, web pages, the current page, and a failing project read", async () => {
  const core = actionCore();
  core.on("pane_browser_open", () => null);
  core.on("pane_browser_state", () => ({ ready: true, url: "", title: "" }));
  core.on("preview_server_url", () => "http://127.0.0.1:4567");
  core.on("read_file_preview", (a) => {
    if (a.path === "missing.html") throw "file does not exist";
    return "<title>Doc</title><h1>Docs</h1>";
  });
  const page = await actionPage(core);
  for (const path of ["docs/index.html", "./docs/index.html", "/docs/index.html"]) {
    const served = ok(await page.request("open", { path }));
    assert.deepEqual(served, { path: "docs/index.html", url: "", kind: "project file" }, path);
  }
  assert.equal(core.last("pane_browser_open").args.url, "http://127.0.0.1:4567/docs/index.html");
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "index.html");
  // A read of a tab whose page is in the pane reads its empty frame.
  const read = ok(await page.request("read", {}));
  assert.deepEqual([read.url, read.text, read.elements, read.path], ["http://127.0.0.1:4567/docs/index.html", "", [], "docs/index.html"]);

  const web = ok(await page.request("open", { url: "localhost:3000/app?b" }));
  assert.deepEqual(web, { url: "http://localhost:3000/app?b", path: "", kind: "website" });
  assert.deepEqual(ok(await page.request("current", {})), { url: "http://localhost:3000/app?b", path: "", title: "" });
  const failed = await page.request("open", { path: "missing.html" });
  assert.deepEqual([failed.ok, failed.error], [false, "file does not exist"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("without a preview server a project page is shown inline, sandboxed away from the page", async () => {
  const core = actionCore();
  core.on("read_file_preview", () => "<title>Home</title><h1>Home page</h1><script>parent.document.title='reached'</script>");
  const page = await actionPage(core);
  // Two requests at once: each is answered under its own id.
  const [opened, current] = await Promise.all([page.request("open", { path: "index.html" }), page.request("current", {})]);
  assert.deepEqual(ok(opened), { path: "index.html", url: "", kind: "project file" });
  assert.equal(current.ok, true);
  assert.equal(await page.locator(".pw-tab.active .pw-tab-label").textContent(), "index.html");
  assert.equal(await page.inputValue(".browser-url:visible"), "index.html");
  const frame = page.locator(".pw-browser:not([hidden]) .browser-frame");
  assert.equal(await frame.getAttribute("sandbox"), "allow-scripts allow-forms allow-popups allow-modals allow-downloads");
  assert.notEqual(await page.title(), "reached");
  assert.equal((await page.request("read", {})).error, OTHER_SITE);
  assert.equal((await page.request("click", { text: "Home" })).error, OTHER_SITE);
  assert.deepEqual(ok(await page.request("current", {})), { url: "", path: "index.html", title: "" });
  // The design button refuses such a page.
  await page.locator(".browser-design:visible").click();
  await page.locator(".app-toast.error", { hasText: "This page cannot be inspected. Open a project page, or load the site in the pane." }).waitFor();
  assert.equal(await page.locator(".browser-design.active").count(), 0);
  await page.close();
});

test("an open whose tab is closed while the pane's page loads stops asking whether it is ready", async () => {
  const core = actionCore();
  core.on("pane_browser_open", () => null);
  core.on("pane_browser_state", () => ({ ready: false, url: "", title: "" }));
  const page = await actionPage(core);
  const answer = page.request("open", { url: "localhost:3000" });
  await waitFor(() => core.count("pane_browser_state") > 0);
  await page.locator(".pw-tab.active .pw-tab-x").click();
  const asked = core.count("pane_browser_state");
  assert.equal((await answer).ok, true);
  assert.ok(core.count("pane_browser_state") <= asked + 1, `asked ${core.count("pane_browser_state")} times`);
  assert.deepEqual(page.errors, []);
  await page.close();
});
