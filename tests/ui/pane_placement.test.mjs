// The native pane follows its stage in the frame that lays the stage out anew: a pane placed one frame later
// shows, for that frame, at its old place beside the new layout (a strip of the stage bare beside it).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, openChat, panelSettled, startBench, waitFor } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

test("a single change of the panel's width sends the pane's new rectangle before the next frame", async () => {
  const core = new FakeCore();
  core.on("pane_browser_open", () => null);
  for (const cmd of ["pane_browser_bounds", "pane_browser_visible", "pane_browser_navigate", "pane_browser_paused",
    "pane_browser_overlay", "pane_design_set"]) core.on(cmd, () => null);
  core.on("pane_browser_state", () => ({ ready: true, url: "", title: "" }));
  const page = await openChat(bench, core);
  await page.keyboard.press("Control+t");
  await panelSettled(page);
  await page.fill(".browser-url:visible", "localhost:5173");
  await page.press(".browser-url:visible", "Enter");
  await waitFor(() => core.count("pane_browser_bounds") > 0);
  await panelSettled(page);

  const sent = await page.evaluate(async () => {
    const widths = [];
    const post = window.postMessage.bind(window);
    window.postMessage = (message, origin) => {
      if (message && message.tessa === "invoke" && message.cmd === "pane_browser_bounds") widths.push(message.args.width);
      return post(message, origin);
    };
    // More than the 150 ms after which the next size change counts as a single one, placed at once.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const panel = document.querySelector(".preview-window");
    const stage = document.querySelector(".pw-browser:not([hidden]) .browser-stage");
    return new Promise((resolve) => {
      requestAnimationFrame(() => {
        // The width a drag step sets (no easing), in this frame; the next frame's first callback looks at
        // what was sent meanwhile.
        panel.classList.add("resizing");
        panel.style.setProperty("--pw-width", `${Math.round(panel.getBoundingClientRect().width) + 60}px`);
        const wanted = stage.getBoundingClientRect().width - 8;
        requestAnimationFrame(() => resolve({ wanted, widths: widths.slice() }));
      });
    });
  });
  assert.deepEqual(sent.widths, [sent.wanted], "the pane's rectangle for the new width went out with the frame that laid it out");
  assert.deepEqual(page.errors, []);
  await page.close();
});
