// The browser pane's design script, run in Chromium on pages of its own: selectors, picks and their report,
// the overlay, and switching off.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { builtPageScript, startBench } from "./harness.mjs";

const SCRIPT = builtPageScript("design_script");

let bench;
before(async () => {
  bench = await startBench();
});
after(async () => {
  await bench.close();
});

async function scriptPage(html) {
  const page = await bench.browser.newPage({ viewport: { width: 800, height: 600 } });
  await page.setContent(html);
  page.design = (arg) => page.evaluate(([s, a]) => (0, eval)("(" + s + ")")(a), [SCRIPT, arg]);
  page.poll = () =>
    page.evaluate(([s]) => {
      return JSON.parse((0, eval)("(" + s + ")")({ on: true, report: true }));
    }, [SCRIPT]);
  page.clickOn = async (selector, shift = false) => {
    const box = await page.locator(selector).boundingBox();
    if (shift) await page.keyboard.down("Shift");
    await page.mouse.click(box.x + 3, box.y + 3);
    if (shift) await page.keyboard.up("Shift");
  };
  return page;
}

const FIXTURE = `<body style="margin:0;font:16px sans-serif">
<main id="main"><section><div><div><article><p>one</p><p>two</p><p id="third-p" class="x">three
   lines</p><p>four</p></article></div></div></section></main>
<div id="9lives"><span>deep</span></div>
<input name='say "hi"' placeholder="Greeting">
<button id="go" onclick="window.clicked = (window.clicked || 0) + 1">Go</button>
<div id="big">${"x".repeat(1000)}</div>
<div style="height:2000px"></div></body>`;

test("picks: selectors by the rules, a batch reported once, markup cut, the page never sees the click", async () => {
  const page = await scriptPage(FIXTURE);
  assert.deepEqual(await page.design({ on: true }), { on: true });
  assert.deepEqual(await page.design({ on: true }), { on: true });
  const cases = [
    ["#main", "#main"],
    ["#third-p", "#third-p"],
    ["article p:nth-of-type(4)", "section > div > div > article > p:nth-of-type(4)"],
    ["#\\39 lives span", "body > div:nth-of-type(1) > span"],
    ["input", 'input[name="say \\"hi\\""]'],
  ];
  for (const [css, selector] of cases) {
    await page.locator(css).first().dispatchEvent("click");
    const report = await page.poll();
    assert.equal(report.picked.length, 1, css);
    assert.equal(report.picked[0].selector, selector, css);
    // The next poll has nothing picked.
    assert.equal((await page.poll()).picked, null, css);
  }
  await page.clickOn("#go");
  const go = (await page.poll()).picked[0];
  const box = await page.locator("#go").boundingBox();
  assert.deepEqual(go, {
    selector: "#go", tag: "button", label: "Go",
    html: '<button id="go" onclick="window.clicked = (window.clicked || 0) + 1">Go</button>',
    x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height),
    pageX: Math.round(box.x), pageY: Math.round(box.y),
  });
  assert.equal(await page.evaluate(() => window.clicked), undefined);
  await page.clickOn("#big");
  const big = (await page.poll()).picked[0];
  assert.equal(big.html.length, 703);
  assert.ok(big.html.endsWith("..."));
  await page.clickOn("input");
  assert.equal((await page.poll()).picked[0].label, "Greeting");
  // Cuts count UTF-16 code units but keep surrogate pairs whole: a half emoji would make the report
  // unreadable for the core.
  await page.evaluate(() => {
    const d = document.createElement("div");
    d.id = "e";
    d.textContent = "x" + "\u{1F600}".repeat(800);
    document.body.prepend(d);
  });
  await page.clickOn("#e");
  const emoji = (await page.poll()).picked[0];
  assert.equal(emoji.label, "x" + "\u{1F600}".repeat(39));
  assert.equal(emoji.html, ('<div id="e">x' + "\u{1F600}".repeat(800)).slice(0, 13 + 2 * 343) + "...");
  await page.mouse.move(10, 10);
  assert.ok(await page.evaluate(() => window.__tessa_design.chip.textContent.isWellFormed()));
  await page.evaluate(() => document.getElementById("e").remove());
  // The hover comes with every report.
  await page.mouse.move(box.x + 2, box.y + 2);
  assert.equal((await page.poll()).hover.selector, "#go");
  await page.close();
});

test("selection: shift-clicks add and remove with numbered marks; a plain click on one makes the batch in order", async () => {
  const page = await scriptPage(FIXTURE);
  await page.design({ on: true });
  await page.clickOn("article p:nth-of-type(1)", true);
  await page.clickOn("article p:nth-of-type(1)", true);
  assert.equal((await page.poll()).picked, null);
  for (const n of [2, 1, 4]) await page.clickOn(`article p:nth-of-type(${n})`, true);
  const overlay = () =>
    page.evaluate(() => {
      const s = window.__tessa_design;
      return {
        marks: [...s.marks.children].map((m) => m.textContent),
        pill: s.pill.style.display === "none" ? "" : s.pill.textContent,
      };
    });
  assert.deepEqual(await overlay(), {
    marks: ["1", "2", "3"],
    pill: "3 selected \u00b7 shift+click to add or remove \u00b7 click a selected element to describe the change",
  });
  // The layout moves: the batch carries each element's new geometry with its old markup.
  const before = await page.evaluate(() => window.__tessa_design.selection.map((s) => s.pick.y));
  await page.evaluate(() => {
    const pad = document.createElement("div");
    pad.style.height = "30px";
    document.querySelector("section").prepend(pad);
    document.querySelector("article p:nth-of-type(4)").setAttribute("data-late", "1");
  });
  await page.clickOn("article p:nth-of-type(1)");
  const batch = (await page.poll()).picked;
  // The clicked element is read afresh (its path now counts the new div); the others keep what they had.
  assert.deepEqual(batch.map((p) => p.selector), [
    "section > div > div > article > p:nth-of-type(2)",
    "section > div:nth-of-type(2) > div > article > p:nth-of-type(1)",
    "section > div > div > article > p:nth-of-type(4)",
  ]);
  const moved = batch.map((p, i) => p.y - before[i]);
  assert.ok(moved[0] >= 30 && moved.every((d) => d === moved[0]), String(moved));
  assert.equal(batch[2].html, "<p>four</p>");
  assert.deepEqual(await overlay(), { marks: [], pill: "" });
  await page.close();
});

test("hide, restore, off, and a replaced body", async () => {
  const page = await scriptPage(FIXTURE);
  await page.design({ on: true });
  await page.clickOn("#go", true);
  const marks = () => page.evaluate(() => window.__tessa_design.marks.children.length);
  assert.equal(await marks(), 1);
  assert.deepEqual(await page.design({ on: true, hide: true }), { hidden: true });
  assert.equal(await marks(), 0);
  assert.deepEqual(await page.design({ on: true, restore: true }), { restored: true });
  assert.equal(await marks(), 1);
  // A page that replaces its body loses the overlay: the next poll builds a fresh one.
  await page.evaluate(() => document.body.replaceWith(document.createElement("body")));
  assert.deepEqual(await page.poll(), { hover: null, picked: null });
  assert.equal(await page.evaluate(() => document.querySelectorAll("[data-tessa-design]").length), 1);
  assert.deepEqual(await page.design({ on: false }), { on: false });
  assert.equal(await page.evaluate(() => window.__tessa_design === undefined), true);
  assert.equal(await page.evaluate(() => document.querySelectorAll("[data-tessa-design]").length), 0);
  // Off, clicks reach the page again.
  await page.evaluate(() => {
    document.body.innerHTML = '<button id="b" onclick="window.hit = true">B</button>';
  });
  await page.clickOn("#b");
  assert.equal(await page.evaluate(() => window.hit), true);
  await page.close();
});

test("the chip's markup breaks between words", async () => {
  const page = await scriptPage(`<body style="margin:0;font:16px sans-serif">
<p id="note" style="margin:0;position:absolute;top:120px;left:0;width:300px;height:30px" title="a background of blue">Note</p></body>`);
  await page.design({ on: true });
  const note = await page.locator("#note").boundingBox();
  await page.mouse.move(note.x + 5, note.y + 5);
  const style = await page.evaluate(() => getComputedStyle(window.__tessa_design.chip).wordBreak);
  assert.equal(style, "normal");
  await page.close();
});
