// The chat and the browser tab at the widths a user gives them: a wide side panel squeezes the main column to a
// few hundred pixels, and the side panel itself is narrow by nature. Nothing may wrap where one line is meant,
// be cut where there is room, or overflow sideways; each case is measured in the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, agentEvents, emit, panelSettled, sendPrompt, signedIn, startBench, openChat, waitFor } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

// A page of `viewport` px with the side panel open at `panel` px (closed when 0) on the tab `shortcut` opens.
async function openAt(viewport, panel, shortcut = null) {
  const core = new FakeCore();
  // The core's own answer to pane_browser_paused (the harness echoes the flag) is what the page shows.
  for (const cmd of ["pane_browser_bounds", "pane_browser_visible", "pane_browser_navigate", "pane_browser_overlay"])
    core.on(cmd, () => null);
  const storage = { ...signedIn };
  if (panel) storage["tessarivolta.panel.width"] = String(panel);
  const page = await openChat(bench, core, { storage });
  await page.setViewportSize({ width: viewport, height: 800 });
  if (panel) {
    await page.keyboard.press(shortcut ?? "Control+Alt+s");
    await panelSettled(page);
  }
  return { core, page };
}

// One run's worth of transcript: answer text, a group of clicks with a refused one, the engine's sub agents
// still spawning and a sub agent at work.
async function playRun(send) {
  await send({ kind: "assistant_chunk", text: "I will click the buttons on the page now.", parent_id: null });
  for (const [i, ok] of [[0, true], [1, false], [2, true]]) {
    await send({ kind: "tool_call", id: `c${i}`, name: "browser_click", arguments: { selector: `#b${i}` }, depth: 0, parent_id: null });
    await send({
      kind: "tool_result", id: `c${i}`, ok, detail: null,
      summary: ok ? "browser_click" : "browser_click failed: the user is using the browser pane right now, so that action was not sent.",
    });
  }
  await send({ kind: "assistant_chunk", text: "Now the sub agents.", parent_id: null });
  await send({ kind: "tool_call", id: "p1", name: "pi_run", arguments: { source: "review the checkout page and its forms" }, depth: 0, parent_id: null });
  await send({ kind: "subagent_start", id: "s1", name: "reviewer", description: "Review the checkout page and report every broken form", depth: 1, parent_id: null });
}

// What overflows or wraps in one chat (the root `.chat` element), as numbers.
function measureChat(chat) {
  return chat.evaluate((root) => {
    const box = (sel) => root.querySelector(sel);
    const height = (sel) => Math.round(box(sel).getBoundingClientRect().height);
    const tallest = (sel) => Math.max(...[...root.querySelectorAll(sel)].map((n) => Math.round(n.getBoundingClientRect().height)));
    const input = box(".composer-input");
    const label = box(".model-pill-label");
    const transcript = box(".transcript");
    return {
      column: Math.round(root.getBoundingClientRect().width),
      inputOverflow: input.scrollHeight - input.clientHeight,
      inputHeight: Math.round(input.getBoundingClientRect().height),
      labelCut: label ? label.scrollWidth - label.clientWidth : 0,
      groupLabelLines: Math.max(...[...root.querySelectorAll(".tool-group-label")].map((n) => n.getClientRects().length)),
      groupHead: tallest(".tool-group > summary"),
      errorIcon: Math.round(box(".tool-card.status-error .tool-head > svg").getBoundingClientRect().width),
      spawningHead: tallest(".tool-card.status-running > summary"),
      cardHead: height(".tool-card.status-ok > summary"),
      subagentHead: height(".subagent-head"),
      sideways: transcript.scrollWidth - transcript.clientWidth,
      // The composer's controls, pills and round buttons, side by side inside the box, none over another.
      controls: (() => {
        const inner = box(".composer-inner").getBoundingClientRect();
        const nodes = [...root.querySelectorAll(".composer-controls :is(.model-pill, .mode-pill, .btn-attach, .btn-send, .btn-stop)")]
          .filter((n) => n.getClientRects().length);
        const parts = nodes.map((n) => n.getBoundingClientRect());
        // A part's content spilling out of it lies over its neighbour too.
        const overlaps = parts.slice(1).filter((r, i) => r.left < parts[i].right - 0.5).length +
          nodes.filter((n) => n.scrollWidth > n.clientWidth + 1).length;
        const outside = parts.filter((r) => r.left < inner.left || r.right > inner.right).length;
        const round = parts.slice(-2).every((r) => Math.abs(r.width - r.height) < 1);
        return { overlaps, outside, round };
      })(),
    };
  });
}

function checkChat(r, wide, at) {
  assert.ok(r.inputOverflow <= 0, `${at}: the composer's hint needs ${r.inputOverflow} px more`);
  assert.equal(r.inputHeight, wide.inputHeight, `${at}: the empty composer is one line high`);
  assert.deepEqual(r.controls, { overlaps: 0, outside: 0, round: true }, `${at}: the composer's controls`);
  if (r.nameWhole !== false) assert.ok(r.labelCut <= 0, `${at}: the model's name is cut by ${r.labelCut} px`);
  assert.equal(r.groupLabelLines, 1, `${at}: a tool group's head wraps`);
  assert.equal(r.groupHead, wide.groupHead, `${at}: a tool group's head grows`);
  assert.equal(r.errorIcon, wide.errorIcon, `${at}: a failed step's icon shrinks`);
  assert.equal(r.spawningHead, r.cardHead, `${at}: the "Spawning sub agents" card's head wraps`);
  assert.equal(r.subagentHead, wide.subagentHead, `${at}: the sub agent's head wraps`);
  assert.ok(r.sideways <= 0, `${at}: the transcript overflows sideways by ${r.sideways} px`);
}

test("narrow main chats keep one-line heads, an uncut model name and no sideways overflow", async () => {
  const results = [];
  // A panel 200 px wider than its default in a 1024 px window leaves the main column about 200 px: there the
  // model's name is cut, but nothing lies over anything else.
  for (const [viewport, panel, nameWhole] of [[1400, 0], [1024, 408], [1400, 608], [1920, 1300], [1024, 560, false]]) {
    const { core, page } = await openAt(viewport, panel);
    await playRun(agentEvents(page, await sendPrompt(page, core, "check the page")));
    await page.locator(".chat-column .subagent-block").waitFor();
    results.push({ viewport, panel, nameWhole, ...(await measureChat(page.locator(".chat-column .chat"))) });
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  for (const r of results) checkChat(r, results[0], `${r.viewport} px window, panel ${r.panel} px (column ${r.column} px)`);
});

test("a side chat at every panel width holds its messages, copy buttons included, without sideways overflow", async () => {
  const results = [];
  for (const panel of [700, 300, 360, 480]) {
    const { core, page } = await openAt(1400, panel);
    const input = ".pw-side:not([hidden]) .composer-input";
    await page.fill(input, "Look at the checkout page, please, and tell me which of its forms are broken");
    await page.press(input, "Enter");
    await waitFor(() => core.count("run_agent_cmd") === 1);
    await playRun(agentEvents(page, core.last("run_agent_cmd").args.args.sessionId));
    const chat = page.locator(".pw-side:not([hidden]) .chat");
    await chat.locator(".subagent-block").waitFor();
    results.push({ panel, ...(await measureChat(chat)) });
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  for (const r of results) checkChat(r, results[0], `side chat in a ${r.panel} px panel`);
});

// The browser tab's bar in each state of the agent: every control whole and inside the bar, the address field's
// hint and a local address whole, Go beside the field, and one bar height whatever the state.
test("a browser tab's bar at every panel width: nothing cut in the empty, driving and paused states", async () => {
  const address = "http://127.0.0.1:5173/";
  for (const panel of [300, 360, 420, 480, 600, 800]) {
    const { page } = await openAt(1600, panel, "Control+t");
    const bar = page.locator(".pw-browser:not([hidden]) .browser-bar");
    const measure = () =>
      bar.evaluate((node) => {
        const r = node.getBoundingClientRect();
        const field = node.querySelector(".browser-url");
        const cs = getComputedStyle(field);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        // The window's engine rounds glyph advances to whole pixels: its texts run up to about 10 px longer.
        const room = field.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 10;
        const f = field.getBoundingClientRect();
        const go = node.querySelector(".browser-go").getBoundingClientRect();
        const outside = [...node.children]
          .filter((c) => c.getClientRects().length)
          .filter((c) => {
            const b = c.getBoundingClientRect();
            return b.left < r.left || b.right > r.right + 0.5 || b.top < r.top || b.bottom > r.bottom + 0.5 || c.scrollWidth > c.clientWidth + 1;
          })
          .map((c) => c.className);
        return {
          height: Math.round(r.height),
          sideways: node.scrollWidth - node.clientWidth,
          outside,
          hintCut: Math.ceil(ctx.measureText(field.placeholder).width - room),
          addressCut: Math.ceil(ctx.measureText(field.value || "").width - room),
          goBeside: Math.abs(go.top - f.top) < 4 && go.left >= f.right,
          // The controls' rows from the top, each read left to right: the bar's own order, whatever wraps.
          rows: [...node.children]
            .filter((c) => c.getClientRects().length)
            .map((c) => ({ role: [...c.classList].find((k) => k !== "browser-btn"), b: c.getBoundingClientRect() }))
            .reduce((rows, { role, b }) => {
              const middle = (b.top + b.bottom) / 2;
              const row = rows.find((r) => Math.abs(r.middle - middle) < 8) ?? rows[rows.push({ middle, items: [] }) - 1];
              row.items.push({ role, left: b.left });
              return rows;
            }, [])
            .sort((a, b) => a.middle - b.middle)
            .map((r) => r.items.sort((a, b) => a.left - b.left).map((i) => i.role)),
        };
      });
    const seen = {};
    seen.empty = await measure();
    await page.fill(".pw-browser:not([hidden]) .browser-url", address);
    await emit(page, "pane-browser-driving", { on: true });
    await page.locator(".browser-status:visible", { hasText: "Using browser" }).waitFor();
    seen.driving = await measure();
    await emit(page, "pane-browser-takeover", null);
    await page.locator(".browser-status:visible", { hasText: "Paused" }).waitFor();
    seen.paused = await measure();
    const order = ["browser-back", "browser-forward", "browser-reload", "browser-url", "browser-go", "browser-external",
      "browser-design", "browser-status", "browser-pause", "browser-stop"];
    for (const [state, m] of Object.entries(seen)) {
      const at = `${panel} px panel, ${state}`;
      const shown = order.slice(0, state === "empty" ? 7 : 10);
      assert.deepEqual(m.rows.flat(), shown, `${at}: the bar's controls out of their order (${JSON.stringify(m.rows)})`);
      // A wide tab keeps the bar one row; a narrow one keeps Back, Forward and Reload together on the first.
      if (panel > 600) assert.equal(m.rows.length, 1, `${at}: a wide bar wraps (${JSON.stringify(m.rows)})`);
      else assert.deepEqual(m.rows[0].slice(0, 3), shown.slice(0, 3), `${at}: the first row (${JSON.stringify(m.rows)})`);
      assert.deepEqual(m.outside, [], `${at}: controls cut or outside the bar`);
      assert.ok(m.sideways <= 0, `${at}: the bar overflows sideways by ${m.sideways} px`);
      assert.ok(m.goBeside, `${at}: Go is not beside the address field`);
      if (state === "empty") assert.ok(m.hintCut <= 0, `${at}: the address field's hint is cut by ${m.hintCut} px`);
      else assert.ok(m.addressCut <= 0, `${at}: the address ${address} is cut by ${m.addressCut} px`);
      assert.equal(m.height, seen.empty.height, `${at}: the bar changes height with the agent's state`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// The rules for narrow columns stay out of the chats at the widths a window and a default panel give them: the
// main chat and the side chat keep their own spacing, and the composer's pills keep their chevrons.
test("chats at ordinary widths keep their own spacing", async () => {
  for (const [viewport, panel] of [[1400, 476], [1920, 480]]) {
    const { core, page } = await openAt(viewport, panel);
    await sendPrompt(page, core, "check the page");
    const side = ".pw-side:not([hidden]) .composer-input";
    await page.fill(side, "and this one");
    await page.press(side, "Enter");
    await page.locator(".pw-side:not([hidden]) .transcript > .msg").first().waitFor();
    const spacing = await page.evaluate(() => {
      const pad = (sel) => getComputedStyle(document.querySelector(sel)).padding;
      const chat = (root) => ({
        transcript: pad(`${root} .transcript`),
        message: pad(`${root} .transcript > .msg`),
        composer: pad(`${root} .composer`),
        chevrons: [...document.querySelectorAll(`${root} :is(.model-pill, .mode-pill) > svg:last-child`)]
          .every((n) => n.getClientRects().length > 0),
      });
      return { main: chat(".chat-column .chat"), side: chat(".pw-side:not([hidden]) .chat") };
    });
    assert.deepEqual(spacing, {
      main: { transcript: "24px 32px 12px", message: "10px 24px", composer: "8px 24px 20px", chevrons: true },
      side: { transcript: "16px 0px 8px", message: "10px 16px", composer: "6px 12px 14px", chevrons: true },
    }, `${viewport} px window, panel ${panel} px`);
    await page.close();
  }
});
