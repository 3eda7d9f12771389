// The chat at the widths a user gives it: a wide side panel squeezes the main column to a few hundred pixels,
// and the side chat is narrow by nature. Nothing may wrap where one line is meant, be cut where there is room,
// or overflow sideways; each case is measured in the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, agentEvents, panelSettled, sendPrompt, signedIn, startBench, openChat } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

// What overflows or wraps in the chats of the page, as numbers.
function measure(page) {
  return page.evaluate(() => {
    const box = (sel, root = document) => root.querySelector(sel);
    const lines = (n) => Math.round(n.getBoundingClientRect().height / parseFloat(getComputedStyle(n).lineHeight || "16"));
    const input = box(".chat-column .composer-input");
    const label = box(".chat-column .model-pill-label");
    const groupLabel = box(".chat-column .tool-group-label");
    const row = box(".chat-column .tool-card.status-error");
    const rowIcon = row.querySelector(".tool-head > svg").getBoundingClientRect();
    const side = box(".preview-window").getBoundingClientRect().width > 0 ? box(".pw-side .transcript") : null;
    return {
      column: Math.round(box(".chat-column").getBoundingClientRect().width),
      inputOverflow: input.scrollHeight - input.clientHeight,
      inputHeight: Math.round(input.getBoundingClientRect().height),
      labelCut: label.scrollWidth - label.clientWidth,
      groupLabelLines: groupLabel.getClientRects().length,
      groupHead: Math.round(box(".chat-column .tool-group > summary").getBoundingClientRect().height),
      errorIcon: Math.round(rowIcon.width),
      mainSideways: box(".chat-column .transcript").scrollWidth - box(".chat-column .transcript").clientWidth,
      sideSideways: side ? side.scrollWidth - side.clientWidth : 0,
    };
  });
}

test("narrow chats keep one-line heads, an uncut model name and no sideways overflow", async () => {
  const results = [];
  for (const [viewport, panel] of [[1400, 0], [1024, 408], [1400, 608], [1920, 1300]]) {
    const core = new FakeCore();
    const storage = { ...signedIn };
    if (panel) storage["tessarivolta.panel.width"] = String(panel);
    const page = await openChat(bench, core, { storage });
    await page.setViewportSize({ width: viewport, height: 800 });
    if (panel) {
      await page.locator(".panel-toggle").click();
      await panelSettled(page);
    }
    const send = agentEvents(page, await sendPrompt(page, core, "check the page"));
    await send({ kind: "assistant_chunk", text: "I will click the buttons on the page now." });
    for (const [i, ok] of [[0, true], [1, false], [2, true]]) {
      await send({ kind: "tool_call", id: `c${i}`, name: "browser_click", arguments: { selector: `#b${i}` }, depth: 0, parent_id: null });
      await send({
        kind: "tool_result", id: `c${i}`, ok, detail: null,
        summary: ok ? "browser_click" : "browser_click failed: the user is using the browser pane right now, so that action was not sent.",
      });
    }
    await page.locator(".chat-column .tool-card.status-error").waitFor();
    results.push({ viewport, panel, ...(await measure(page)) });
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  const wide = results[0];
  for (const r of results) {
    const at = `${r.viewport} px window, panel ${r.panel} px (column ${r.column} px)`;
    assert.ok(r.inputOverflow <= 0, `${at}: the composer's hint needs ${r.inputOverflow} px more`);
    assert.equal(r.inputHeight, wide.inputHeight, `${at}: the empty composer is one line high`);
    assert.ok(r.labelCut <= 0, `${at}: the model's name is cut by ${r.labelCut} px`);
    assert.equal(r.groupLabelLines, 1, `${at}: the tool group's head wraps`);
    assert.equal(r.groupHead, wide.groupHead, `${at}: the tool group's head grows`);
    assert.equal(r.errorIcon, wide.errorIcon, `${at}: a failed step's icon shrinks`);
    assert.ok(r.mainSideways <= 0, `${at}: the transcript overflows sideways by ${r.mainSideways} px`);
    assert.ok(r.sideSideways <= 0, `${at}: the side chat overflows sideways by ${r.sideSideways} px`);
  }
});
