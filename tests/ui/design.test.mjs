// Design mode against a fake core: hovering and picking in a frame page (one pick, shift-picks), picks polled
// from the native pane, the form with the element pictures, and the message it sends to the visible chat.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, emit, panelSettled, startBench, waitFor, openChat as openChatOn } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const PAGE = `<style>body{margin:0;font:16px sans-serif} h1,p{margin:20px}</style>
<h1 id="head">Big heading</h1><p>First paragraph</p><p>Second paragraph</p><p>Third paragraph</p>`;

function designCore() {
  const core = new FakeCore();
  for (const cmd of ["pane_browser_bounds", "pane_browser_visible", "pane_browser_navigate", "pane_design_set",
    "pane_browser_overlay"]) core.on(cmd, () => null);
  core.on("pane_browser_open", () => {
    throw "no pane here";
  });
  let saved = 0;
  core.on("save_attachment", (a) => ({
    path: `/data/attachments/${a.name}`, name: a.name, kind: "image", mime: "image/png",
    size: Buffer.from(a.dataBase64, "base64").length, previewDataUrl: null, n: ++saved,
  }));
  return core;
}

// A new browser tab whose blank frame shows `html`; its frame.
async function newTabShowing(page, html) {
  await page.keyboard.press("Control+t");
  await panelSettled(page);
  const frame = page.locator(".pw-browser:not([hidden]) .browser-frame");
  await frame.evaluate((f, html) => {
    f.contentDocument.open();
    f.contentDocument.write(html);
    f.contentDocument.close();
  }, html);
  return frame;
}

// A page whose first browser tab shows the fixture in its blank frame; `at(selector)` is a point on an element.
async function designPage(core, open = () => openChatOn(bench, core)) {
  const page = await open();
  core.on("capture_pane_png", async () => "data:image/png;base64," + (await page.screenshot()).toString("base64"));
  const frame = await newTabShowing(page, PAGE);
  page.at = (selector) =>
    frame.evaluate((f, selector) => {
      const o = f.getBoundingClientRect();
      const r = f.contentDocument.querySelector(selector).getBoundingClientRect();
      return { x: o.left + r.left + 5, y: o.top + r.top + 5 };
    }, selector);
  page.clickAt = async (selector, modifiers = []) => {
    const p = await page.at(selector);
    for (const m of modifiers) await page.keyboard.down(m);
    await page.mouse.click(p.x, p.y);
    for (const m of modifiers) await page.keyboard.up(m);
  };
  return page;
}

// The same, its tab's page then moved into the native pane.
async function nativeDesignPage(core) {
  core.on("pane_browser_open", () => null);
  core.on("pane_browser_state", () => ({ ready: true, url: "", title: "" }));
  const page = await designPage(core);
  await page.fill(".browser-url:visible", "localhost:8080");
  await page.press(".browser-url:visible", "Enter");
  await waitFor(() => core.count("pane_browser_bounds") > 0);
  return page;
}

const formTitle = (page) => page.locator(".design-modal h2").textContent();
const shots = (page) => page.locator(".design-shot").evaluateAll((imgs) => imgs.map((i) => [i.alt, i.naturalWidth, i.naturalHeight]));

test("a frame page: hover box and chip, shift-picks with numbered marks, the form for three, the message with pictures", async () => {
  const core = designCore();
  const page = await designPage(core);
  await page.locator(".browser-design:visible").click();
  await page.locator(".app-toast", { hasText: "Design mode: hover an element and click it, or shift+click to select several." }).waitFor();
  assert.equal(await page.locator(".browser-design:visible").getAttribute("title"), "Design mode is on: click an element, shift+click to select several");
  const head = await page.at("#head");
  await page.mouse.move(head.x, head.y);
  await page.locator(".design-box:visible").waitFor();
  assert.match(await page.locator(".design-chip:visible").textContent(), /^#head\n<h1 id="head">Big heading<\/h1>$/);

  // Shift-click three, shift-click the second again (out), and in again: marks 1..3 in pick order.
  await page.clickAt("p:nth-of-type(1)", ["Shift"]);
  await page.clickAt("p:nth-of-type(2)", ["Shift"]);
  await page.clickAt("p:nth-of-type(2)", ["Shift"]);
  await page.clickAt("#head", ["Shift"]);
  await page.clickAt("p:nth-of-type(3)", ["Shift"]);
  assert.deepEqual(await page.locator(".design-mark:visible").evaluateAll((m) => m.map((x) => x.dataset.n)), ["1", "2", "3"]);
  assert.equal(await page.locator(".design-modal:visible").count(), 0);
  // A plain click on a picked element opens the form for all three, in pick order.
  await page.clickAt("#head");
  await page.locator(".design-modal:visible").waitFor();
  assert.equal(await formTitle(page), "Ask AI to change these 3 elements");
  assert.equal(await page.locator(".design-where").textContent(), "the preview pane");
  const pictures = await shots(page);
  assert.deepEqual(pictures.map((s) => s[0]), ["Selected element 1", "Selected element 2", "Selected element 3"]);
  // Each picture is the element's box with 10 px around it.
  const headBox = await page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((f) => {
    const r = f.contentDocument.getElementById("head").getBoundingClientRect();
    return [Math.round(r.width) + 20, Math.round(r.height) + 20];
  });
  assert.deepEqual(pictures[1].slice(1), headBox);
  assert.equal(await page.locator(".design-mark:visible").count(), 0);

  const send = page.locator(".design-modal .btn.primary");
  assert.equal(await send.isDisabled(), true);
  await page.fill(".design-input", "   ");
  assert.equal(await send.isDisabled(), true);
  await page.fill(".design-input", "Make these bigger");
  await page.press(".design-input", "Control+Enter");
  await waitFor(() => core.count("run_agent_cmd") === 1);
  assert.deepEqual(core.calls.filter((c) => c.cmd === "save_attachment").map((c) => c.args.name), ["design-1.png", "design-2.png", "design-3.png"]);
  const run = core.last("run_agent_cmd").args.args;
  assert.equal(run.prompt, "Make these bigger");
  assert.deepEqual(run.attachments.map((a) => a.name), ["design-1.png", "design-2.png", "design-3.png"]);
  await page.locator(".app-toast", { hasText: "Sent to the chat: the AI will take it from here." }).waitFor();
  assert.equal(await page.locator(".design-modal:visible").count(), 0);
  assert.equal(await page.locator(".chat-column .msg-user", { hasText: "Make these bigger" }).count(), 1);
  // The send ends design mode: no chip, box or mark is left over the page.
  assert.equal(await page.locator(".browser-design.active").count(), 0);
  assert.equal(await page.locator(".design-box:visible, .design-chip:visible, .design-mark:visible").count(), 0);
  await page.mouse.move(head.x, head.y + 1);
  assert.equal(await page.locator(".design-box:visible").count(), 0);

  // While that chat runs, the next request waits in its queue. A click on an element not picked, while two
  // are, asks about that element alone.
  await page.locator(".browser-design:visible").click();
  await page.clickAt("p:nth-of-type(1)", ["Shift"]);
  await page.clickAt("p:nth-of-type(2)", ["Shift"]);
  await page.clickAt("p:nth-of-type(3)");
  await page.locator(".design-modal:visible").waitFor();
  assert.equal(await formTitle(page), "Ask AI to change this");
  assert.equal((await shots(page)).length, 1);
  await page.fill(".design-input", "And this one");
  await page.locator(".design-modal .btn.primary").click();
  await page.locator(".chat-column .queue-panel:visible").waitFor();
  assert.equal(core.count("run_agent_cmd"), 1);
  // Switching design mode off takes the box, the chip and the marks away.
  await page.locator(".browser-design:visible").click();
  await page.clickAt("p:nth-of-type(1)", ["Shift"]);
  await page.locator(".design-mark:visible").waitFor();
  await page.locator(".browser-design:visible").click();
  assert.equal(await page.locator(".design-box:visible, .design-chip:visible, .design-mark:visible").count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the native pane: polls while wanted, six pictures asked for eight picks, a failed one left out, Escape resumes", async () => {
  const core = designCore();
  const page = await nativeDesignPage(core);
  const picks = Array.from({ length: 8 }, (_, i) => ({
    selector: `#e${i}`, tag: "div", label: `E${i}`, html: `<div id="e${i}">E${i}</div>`,
    x: 10, y: 20 * i, width: 50, height: 18, pageX: 10, pageY: 1000 + 20 * i,
  }));
  let pending = null;
  core.on("pane_design_poll", () => {
    const report = { hover: null, picked: pending };
    pending = null;
    return report;
  });
  core.on("pane_design_shot", (a) => {
    if (a.y === 1000) throw "the browser pane returned an empty screenshot";
    return { png: "data:image/png;base64," + PNG_1x1 };
  });
  await page.locator(".browser-design:visible").click();
  await waitFor(() => core.count("pane_design_poll") >= 3);
  assert.equal(core.last("pane_design_set").args.on, true);

  // Another tab stops the polls; coming back starts them again.
  await page.locator(".pw-tab").first().click();
  await waitFor(() => core.last("pane_design_set").args.on === false);
  const stopped = core.count("pane_design_poll");
  await page.waitForTimeout(400);
  assert.ok(core.count("pane_design_poll") <= stopped + 1);
  await page.locator(".pw-tab").nth(1).click();
  await waitFor(() => core.count("pane_design_poll") >= stopped + 3);

  pending = picks;
  await page.locator(".design-modal:visible").waitFor();
  assert.equal(await formTitle(page), "Ask AI to change these 8 elements");
  const asked = core.calls.filter((c) => c.cmd === "pane_design_shot").map((c) => c.args);
  assert.deepEqual(asked.slice(0, 6), picks.slice(0, 6).map((p) => ({ x: p.pageX, y: p.pageY, width: p.width, height: p.height })));
  // One more picture: the pane's viewport (where the first pick tells it lies), shown in the stage while the
  // form hides the pane.
  const stage = await page.locator(".pw-browser:not([hidden]) .browser-stage").boundingBox();
  assert.deepEqual(asked.slice(6), [{ x: 10, y: 1010, width: Math.round(stage.width) - 28, height: Math.round(stage.height) - 20 }]);
  assert.equal(await page.locator(".pw-browser:not([hidden]) .browser-still").count(), 1);
  assert.deepEqual((await shots(page)).map((s) => s[0]), [2, 3, 4, 5, 6].map((n) => `Selected element ${n}`));
  assert.equal(await page.locator(".design-where").textContent(), "http://localhost:8080");
  // The form counts as a dialog: the pane hides and the polls pause.
  await waitFor(() => core.last("pane_browser_visible").args.visible === false);
  const paused = core.count("pane_design_poll");
  await page.waitForTimeout(400);
  assert.equal(core.count("pane_design_poll"), paused);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".design-modal:visible").count(), 0);
  assert.equal(await page.locator(".browser-still").count(), 0);
  await waitFor(() => core.last("pane_browser_visible").args.visible === true);
  await waitFor(() => core.count("pane_design_poll") > paused + 1);

  // A design script that cannot start: the toast, and design mode off again.
  await page.locator(".browser-design:visible").click();
  core.on("pane_design_set", () => {
    throw "could not reach the browser pane: gone";
  });
  await page.locator(".browser-design:visible").click();
  await page.locator(".app-toast.error", { hasText: "Design mode could not start: could not reach the browser pane: gone" }).waitFor();
  assert.equal(await page.locator(".browser-design.active").count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("design mode follows a tab's page from the frame into the pane, by a load or by a navigation report", async () => {
  const core = designCore();
  core.on("pane_browser_open", () => null);
  core.on("pane_browser_state", () => ({ ready: true, url: "", title: "" }));
  core.on("pane_design_poll", () => ({ hover: null, picked: null }));
  const page = await designPage(core);
  const polls = () => core.count("pane_design_poll");
  const designOn = async () => {
    await page.locator(".browser-design:visible").click();
    await page.locator(".browser-design.active:visible").waitFor();
  };
  await designOn();
  await page.fill(".browser-url:visible", "localhost:8080");
  await page.press(".browser-url:visible", "Enter");
  await waitFor(() => polls() >= 2);
  assert.equal(core.last("pane_design_set").args.on, true);
  // A new tab takes the polls away; once a navigation report moves its page into the pane, they come back.
  await page.locator(".pw-add").click();
  await page.locator(".pw-add-item", { hasText: "Browser" }).click();
  await waitFor(() => core.last("pane_design_set").args.on === false);
  await designOn();
  const before = polls();
  await emit(page, "pane-browser-nav", "http://localhost:8080/next");
  await waitFor(() => polls() >= before + 2);
  assert.equal(core.last("pane_design_set").args.on, true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("pane polls: never two under way at once, and they go on while the pictures are taken", async () => {
  const core = designCore();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let underWay = 0;
  let most = 0;
  let pending = null;
  core.on("pane_design_poll", async () => {
    most = Math.max(most, ++underWay);
    await sleep(250);
    underWay -= 1;
    const report = { hover: null, picked: pending };
    pending = null;
    return report;
  });
  let shooting = false;
  core.on("pane_design_shot", async () => {
    shooting = true;
    await sleep(1000);
    shooting = false;
    return { png: "data:image/png;base64," + PNG_1x1 };
  });
  const page = await nativeDesignPage(core);
  await page.locator(".browser-design:visible").click();
  await waitFor(() => core.count("pane_design_poll") >= 1);
  // Leaving the tab and coming back while a poll is under way starts no second one.
  for (let i = 0; i < 3; i += 1) {
    await page.locator(".pw-tab").first().click();
    await page.locator(".pw-tab").nth(1).click();
    await page.waitForTimeout(150);
  }
  await waitFor(() => core.count("pane_design_poll") >= 4);
  assert.equal(most, 1);
  const pick = (id) => ({ selector: `#${id}`, tag: "div", label: id, html: `<div id="${id}"></div>`, x: 1, y: 1, width: 9, height: 9, pageX: 1, pageY: 1 });
  pending = [pick("a")];
  await waitFor(() => shooting);
  const polled = core.count("pane_design_poll");
  // A batch that comes while the pictures are taken is dropped.
  pending = [pick("b"), pick("c")];
  await page.locator(".design-modal:visible").waitFor();
  assert.ok(core.count("pane_design_poll") > polled);
  assert.equal(pending, null);
  assert.equal(await formTitle(page), "Ask AI to change this");
  // The pick's picture and the stage's.
  assert.equal(core.count("pane_design_shot"), 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a failed picture and a failed save are left out; numbering counts what was saved", async () => {
  const core = designCore();
  let captures = 0;
  const page = await designPage(core);
  core.on("capture_pane_png", async () => {
    captures += 1;
    if (captures === 1) throw "the app window is not available";
    return "data:image/png;base64," + (await page.screenshot()).toString("base64");
  });
  const save = core.handlers.save_attachment;
  let saves = 0;
  core.on("save_attachment", (a) => {
    saves += 1;
    if (saves === 1) throw "disk full";
    return save(a);
  });
  await page.locator(".browser-design:visible").click();
  for (const n of [1, 2, 3]) await page.clickAt(`p:nth-of-type(${n})`, ["Shift"]);
  await waitFor(async () => (await page.locator(".design-mark:visible").count()) === 3);
  await page.clickAt("p:nth-of-type(1)");
  await page.locator(".design-modal:visible").waitFor();
  assert.deepEqual((await shots(page)).map((s) => s[0]), ["Selected element 2", "Selected element 3"]);
  await page.fill(".design-input", "Fix the spacing");
  await page.locator(".design-modal .btn.primary").click();
  await waitFor(() => core.count("run_agent_cmd") === 1);
  assert.deepEqual(core.calls.filter((c) => c.cmd === "save_attachment").map((c) => c.args.name), ["design-1.png", "design-1.png"]);
  assert.deepEqual(core.last("run_agent_cmd").args.args.attachments.map((a) => a.name), ["design-1.png"]);
  const logged = core.calls.filter((c) => c.cmd === "debug_log").map((c) => c.args.message);
  assert.ok(logged.includes("design screenshot failed: the app window is not available"));
  assert.ok(logged.includes("design attachment failed: disk full"));
  await page.close();
});

test("with no chat to take it, the request is not lost: an error toast, and the form keeps its text", async () => {
  const core = designCore();
  core.on("get_settings", () => {
    throw "settings unreadable";
  });
  const page = await designPage(core, async () => {
    const p = await bench.open({ core });
    await waitFor(() => core.count("plugin:window|set_focus"));
    return p;
  });
  await page.locator(".browser-design:visible").click();
  const box = await page.locator(".pw-browser:not([hidden]) .browser-frame").boundingBox();
  await page.mouse.click(box.x + 30, box.y + 30);
  await page.locator(".design-modal:visible").waitFor();
  await page.fill(".design-input", "Keep me");
  await page.locator(".design-modal .btn.primary").click();
  await page.locator(".app-toast.error").waitFor();
  assert.equal(await page.locator(".design-modal:visible").count(), 1);
  assert.equal(await page.inputValue(".design-input"), "Keep me");
  assert.equal(core.count("run_agent_cmd"), 0);
  await page.close();
});

test("a send is taken once: a second Ctrl+Enter while the pictures save sends nothing more, a Cancel meanwhile drops it", async () => {
  const slowCore = () => {
    const core = designCore();
    const save = core.handlers.save_attachment;
    core.on("save_attachment", async (a) => {
      await new Promise((resolve) => setTimeout(resolve, 400));
      return save(a);
    });
    return core;
  };
  const askAbout = async (page, text) => {
    await page.locator(".browser-design:visible").click();
    await page.clickAt("#head");
    await page.locator(".design-modal:visible").waitFor();
    await page.fill(".design-input", text);
    await page.keyboard.press("Control+Enter");
  };

  let core = slowCore();
  let page = await designPage(core);
  await askAbout(page, "Make it blue");
  await page.keyboard.press("Control+Enter");
  await waitFor(() => core.count("run_agent_cmd") === 1);
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(core.count("run_agent_cmd"), 1);
  assert.equal(core.count("save_attachment"), 1);
  await page.close();

  core = slowCore();
  page = await designPage(core);
  await askAbout(page, "Never mind");
  await waitFor(() => core.count("save_attachment") === 1);
  await page.keyboard.press("Escape");
  await new Promise((resolve) => setTimeout(resolve, 800));
  assert.equal(core.count("run_agent_cmd"), 0);
  assert.equal(await page.locator(".design-modal:visible").count(), 0);
  await page.close();
});

test("one modal layer: Escape and a press outside reach only the top dialog; an engine question waits under the form", async () => {
  const core = designCore();
  core.on("pi_ui_response", () => null);
  const page = await designPage(core);
  const answers = () => core.calls.filter((c) => c.cmd === "pi_ui_response").map((c) => c.args);
  const formOpen = async () => (await page.locator(".design-modal:visible").count()) === 1;
  const asking = async () => (await page.locator(".ask-modal").count()) === 1;
  // A pick made in the page (a script's click: the question's overlay covers the stage).
  const pickHeading = () =>
    page.locator(".pw-browser:not([hidden]) .browser-frame").evaluate((f) => f.contentDocument.getElementById("head").click());
  await page.locator(".browser-design:visible").click();

  // The form opens over a waiting question: Escape closes the form alone; the question is answered by the user.
  await emit(page, "pi-ui-request", { id: "q1", method: "input", title: "Name?", message: null, options: null,
    placeholder: null, prefill: null, timeoutMs: null });
  await page.locator(".ask-modal").waitFor();
  await pickHeading();
  await page.locator(".design-modal:visible").waitFor();
  await page.keyboard.press("Escape");
  await waitFor(async () => !(await formOpen()));
  assert.equal(await asking(), true);
  assert.deepEqual(answers(), []);
  await page.fill(".ask-input", "basil");
  await page.locator(".ask-modal").getByRole("button", { name: "Send", exact: true }).click();
  await waitFor(() => answers().length === 1);
  assert.deepEqual(answers()[0], { id: "q1", answer: { value: "basil" } });

  // A question that comes while the form is open lies over it. A drag from its field to its overlay keeps it
  // open with the typed text; a press that starts and ends on the overlay cancels it, and the form stays.
  await pickHeading();
  await page.locator(".design-modal:visible").waitFor();
  await page.fill(".design-input", "Keep this");
  await emit(page, "pi-ui-request", { id: "q2", method: "input", title: "Name?", message: null, options: null,
    placeholder: null, prefill: null, timeoutMs: null });
  await page.locator(".ask-modal").waitFor();
  const overlays = await page.evaluate(() => [...document.querySelectorAll(".modal-overlay:not(.hidden):not([hidden])")].map((o) => o.firstChild.className));
  assert.deepEqual(overlays, ["modal design-modal", "modal ask-modal"], "the newest dialog lies on top");
  await page.fill(".ask-input", "typed");
  const field = await page.locator(".ask-input").boundingBox();
  await page.mouse.move(field.x + 10, field.y + field.height / 2);
  await page.mouse.down();
  await page.mouse.move(6, 6, { steps: 4 });
  await page.mouse.up();
  assert.equal(await asking(), true);
  assert.equal(await page.inputValue(".ask-input"), "typed");
  // A press on the question's dialog that ends on the overlay does not count either.
  const title = await page.locator(".ask-title").boundingBox();
  await page.mouse.move(title.x + 5, title.y + 5);
  await page.mouse.down();
  await page.mouse.move(6, 6, { steps: 4 });
  await page.mouse.up();
  assert.equal(await asking(), true);
  await page.mouse.click(6, 6);
  await waitFor(() => answers().length === 2);
  assert.deepEqual(answers()[1], { id: "q2", answer: { cancelled: true } });
  assert.equal(await formOpen(), true);
  assert.equal(await page.inputValue(".design-input"), "Keep this");
  await page.keyboard.press("Escape");
  await waitFor(async () => !(await formOpen()));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a tab closed while its pictures are taken opens no form; the next pick's form opens for its own tab", async () => {
  const core = designCore();
  const page = await designPage(core);
  const shoot = core.handlers.capture_pane_png;
  let release = null;
  core.on("capture_pane_png", async () => {
    await new Promise((resolve) => (release = resolve));
    return shoot();
  });
  await page.locator(".browser-design:visible").click();
  await page.clickAt("#head");
  await waitFor(() => release !== null);
  // The browser tab goes while its picture is being taken.
  await page.locator(".pw-tab", { hasText: "New tab" }).locator(".pw-tab-x").click();
  release();
  await waitFor(() => core.calls.filter((c) => c.cmd === "capture_pane_png").length === 1);
  // A new tab's pick: its form is the one that opens, with its own single picture.
  core.on("capture_pane_png", shoot);
  const frame = await newTabShowing(page, PAGE.replace("Big heading", "Second tab"));
  await page.locator(".browser-design:visible").click();
  await frame.evaluate((f) => f.contentDocument.querySelector("p").click());
  await page.locator(".design-modal:visible").waitFor();
  assert.equal(await page.locator(".design-where").textContent(), "the preview pane");
  assert.equal((await shots(page)).length, 1);
  assert.equal(core.count("capture_pane_png"), 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A 1x1 white PNG.
const PNG_1x1 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";
