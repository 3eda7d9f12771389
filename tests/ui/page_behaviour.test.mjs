// The page behaviour the agent's browser actions share, as one table run two ways over the same fixture pages:
// through the pane (the scripts as the core builds and runs them, in Chromium) and through a browser tab's
// frame (the page's own bridge, answering browser requests). The core's side of the pane (the max clamp,
// what it makes of the answers) is pinned by the pane executor's tests.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { actionCore, browserTabPage, builtPageScript, startBench } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const NOTHING = "nothing matched; call browser_read first and click by the selector it lists, or give text or x/y";

const FIXTURE = `<title>Table</title>
<style>body{margin:0;font:14px sans-serif} input,textarea,button{display:block;width:200px;height:22px}</style>
<form>
<input name="plain" value="hello">
<input type="email" name="mail" value="a@b.c">
<input type="password" name="pw" value="hunter2">
<input type="PASSWORD" name="pw2" value="hunter2">
<input name="card" autocomplete="cc-number" value="4111111111111111">
<input name="billing" autocomplete="billing cc-number" value="4111111111111111">
<input name="section" autocomplete="section-pay shipping cc-csc" value="123">
<input name="upper" autocomplete="CC-EXP" value="12/30">
<input name="otp" autocomplete="one-time-code" value="987654">
<input name="otp2" autocomplete="  one-time-code " value="987654">
<textarea name="note" autocomplete="billing one-time-code">777</textarea>
<input name="who" autocomplete="billing name" value="Ada">
<input name="nick" autocomplete="nickname" value="cc-x">
</form>
<button id="9lives" name="nine">Nine</button>
<div id="4"><button>Deep</button></div>
<input name='say "hi"' placeholder="Greeting">
<ul><li><a href="#a">First</a></li><li><a href="#b">Second item</a></li></ul>`;

// What reading the fixture lists, by the fields both roads share (the position depends on the viewport).
const RECORDS = [
  ['input[name="plain"]', "input[text]", "hello"],
  ['input[name="mail"]', "input[email]", "a@b.c"],
  ['input[name="pw"]', "input[password]", undefined],
  ['input[name="pw2"]', "input[PASSWORD]", undefined],
  ['input[name="card"]', "input[text]", undefined],
  ['input[name="billing"]', "input[text]", undefined],
  ['input[name="section"]', "input[text]", undefined],
  ['input[name="upper"]', "input[text]", undefined],
  ['input[name="otp"]', "input[text]", undefined],
  ['input[name="otp2"]', "input[text]", undefined],
  ['textarea[name="note"]', "textarea", undefined],
  ['input[name="who"]', "input[text]", "Ada"],
  ['input[name="nick"]', "input[text]", "cc-x"],
  ['button[name="nine"]', "button", undefined],
  ["body > div > button", "button", undefined],
  ['input[name="say \\"hi\\""]', "input[text]", undefined],
  ["body > ul > li:nth-of-type(1) > a", "a", undefined],
  ["body > ul > li:nth-of-type(2) > a", "a", undefined],
];

// Lookups: the arguments, then what the pane's lookup answers ({selector, tag} or {error}) and what the
// frame's click answers (its selector, or its error).
const LOOKUPS = [
  [{ selector: "input[name=plain]" }, { selector: 'input[name="plain"]', tag: "input" }, 'input[name="plain"]'],
  [{ selector: "input[name=mail]" }, { selector: 'input[name="mail"]', tag: "input[email]" }, 'input[name="mail"]'],
  [{ name: 'say "hi"' }, { selector: 'input[name="say \\"hi\\""]', tag: "input" }, 'input[name="say \\"hi\\""]'],
  [{ name: "nine" }, { selector: 'button[name="nine"]', tag: "button" }, 'button[name="nine"]'],
  [{ text: "  SECOND " }, { selector: "body > ul > li:nth-of-type(2) > a", tag: "a" }, "body > ul > li:nth-of-type(2) > a"],
  [{ text: "deep" }, { selector: "body > div > button", tag: "button" }, "body > div > button"],
  [{ selector: "[[", x: 5, y: 5 }, { error: '"[[" is not a valid CSS selector' }, 'Error: "[[" is not a valid CSS selector'],
  [{ selector: "#missing" }, { error: NOTHING }, "Error: " + NOTHING],
  [{ x: -50, y: -40 }, { selector: "", label: "", tag: "point", x: -50, y: -40, editable: false }, "Error: " + NOTHING],
];

const LONG = `<title>Long</title><body><p>${"x".repeat(7000)}</p></body>`;
const CROWD = `<title>Crowd</title><body>${"<i></i>".repeat(8000)}<button id="needle">Needle</button></body>`;
const LINKS = `<title>Links</title>${Array.from({ length: 450 }, (_, i) => `<a href="#${i}">L${i}</a>`).join("")}`;

// The pane's road: the core's own script texts run in a page of their own. `max` is given as the core
// clamps it (10..400, truncated).
async function paneRoad(html) {
  const page = await bench.browser.newPage({ viewport: { width: 800, height: 600 } });
  await page.setContent(html);
  const run = (name, arg) => page.evaluate(([s, a]) => (0, eval)("(" + s + ")")(a), [builtPageScript(name), arg]);
  const clamp = (max) => (typeof max === "number" ? Math.trunc(Math.min(Math.max(max, 10), 400)) : 120);
  return {
    read: (max) => run("browser_read", clamp(max)),
    lookup: (args) => run("target_lookup", { name: null, selector: null, text: null, x: null, y: null, ...args }),
    close: () => page.close(),
  };
}

// The frame's road: browser requests carried out by the page on its browser tab.
async function frameRoad(core, html) {
  const page = await browserTabPage(bench, core, html);
  const answer = async (action, args) => {
    const a = await page.request(action, args);
    return a.ok ? a.result : a.error;
  };
  return { read: (max) => answer("read", { max }), click: (args) => answer("click", args), close: () => page.close() };
}

const shared = (e) => [e.selector, e.tag, e.value];

test("the fixture's records: secrets by every autocomplete form, digit ids, quoted names, input types, paths", async () => {
  const pane = await paneRoad(FIXTURE);
  const frame = await frameRoad(actionCore(), FIXTURE);
  for (const [road, read] of [["pane", await pane.read()], ["frame", await frame.read()]]) {
    assert.deepEqual(read.elements.map(shared), RECORDS, road);
    assert.equal(read.title, "Table", road);
    assert.ok(!JSON.stringify(read).includes("4111"), road);
    assert.equal(read.elements.find((e) => e.name === 'say "hi"').label, "Greeting", road);
  }
  await Promise.all([pane.close(), frame.close()]);
});

test("lookups: selector, name, text, an invalid selector, nothing, and a bare point", async () => {
  const pane = await paneRoad(FIXTURE);
  const frame = await frameRoad(actionCore(), FIXTURE);
  for (const [args, paneWant, frameWant] of LOOKUPS) {
    const found = await pane.lookup(args);
    const paneGot = "error" in found || found.tag === "point" ? found : { selector: found.selector, tag: found.tag };
    assert.deepEqual(paneGot, paneWant, "pane " + JSON.stringify(args));
    const clicked = await frame.click(args);
    assert.equal(typeof clicked === "string" ? clicked : clicked.selector, frameWant, "frame " + JSON.stringify(args));
  }
  await Promise.all([pane.close(), frame.close()]);
});

test("the 6000-character cut, the 8000-element give-up of the text search, and the max clamp", async () => {
  const core = actionCore();
  const roads = async (html) => [["pane", await paneRoad(html)], ["frame", await frameRoad(core, html)]];
  for (const [name, road] of await roads(LONG)) {
    assert.equal((await road.read()).text, "x".repeat(6000) + "\n...(truncated)", name);
    await road.close();
  }
  for (const [name, road] of await roads(CROWD)) {
    const byText = name === "pane" ? await road.lookup({ text: "needle" }) : await road.click({ text: "needle" });
    assert.deepEqual(byText, name === "pane" ? { error: NOTHING } : "Error: " + NOTHING, name);
    await road.close();
  }
  for (const [name, road] of await roads(LINKS)) {
    for (const [max, count] of [[3, 10], [1000, 400], [50.9, 50], [undefined, 120]]) {
      assert.equal((await road.read(max)).elements.length, count, `${name} max ${max}`);
    }
    await road.close();
  }
});
