// The update check and prompt against a fake core under a controlled clock: when checks run, what the
// prompt shows, "Not now" and the pill, the progress drawing, a failed or cancelled download and a
// failed restart.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, emit, startBench, waitFor } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench();
});
after(async () => {
  await bench.close();
});

const CHECK = "plugin:updater|check";
const INSTALL = "plugin:updater|download_and_install";
const offer = (version, body = null) => ({ rid: 1, version, currentVersion: "0.1.21", body, date: null });

async function openWithUpdates(found) {
  const core = new FakeCore({ [CHECK]: () => found() });
  const page = await bench.open({ core, clock: Date.now() });
  await waitFor(() => core.count(CHECK) === 1);
  return { core, page };
}

const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event("focus")));
const gateShown = async (page) => (await page.locator(".update-gate").count()) === 1;

test("checks run at most every 15 s on focus, on the 2-minute timer, and never while the prompt is open", async () => {
  let found = null;
  const { core, page } = await openWithUpdates(() => found);
  await page.clock.runFor(5_000);
  await focus(page);
  await page.clock.runFor(5_000);
  await focus(page);
  assert.equal(core.count(CHECK), 1, "focus events 5 s apart after the first check");
  await page.clock.runFor(6_000);
  await focus(page);
  await waitFor(() => core.count(CHECK) === 2);
  await page.clock.runFor(104_500);
  assert.equal(core.count(CHECK), 3, "the 120 s timer");

  found = offer("0.2.0");
  await page.clock.runFor(120_000);
  await waitFor(() => gateShown(page));
  assert.equal(core.count(CHECK), 4);
  await page.clock.runFor(130_000);
  await focus(page);
  assert.equal(core.count(CHECK), 4, "no check while the prompt is open");
  await page.close();
});

test("a check that fails is silent and does not stop later ones; a check under way is never overlapped", async () => {
  let answer = () => {
    throw "could not fetch the update feed: timed out";
  };
  const { core, page } = await openWithUpdates(() => answer());
  await page.clock.runFor(16_000);
  await focus(page);
  await waitFor(() => core.count(CHECK) === 2);
  assert.equal(await gateShown(page), false);

  // The next check hangs: neither focus nor the 2-minute timer starts another until it answers.
  let release;
  answer = () => new Promise((resolve) => (release = resolve));
  await page.clock.runFor(16_000);
  await focus(page);
  await waitFor(() => core.count(CHECK) === 3);
  await page.clock.runFor(240_000);
  await focus(page);
  assert.equal(core.count(CHECK), 3, "no check while one is under way");
  release(offer("0.2.0"));
  await waitFor(() => gateShown(page));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("after \"Not now\" the same version shows only the pill, a newer one opens the prompt again", async () => {
  let found = offer("0.2.0");
  const { core, page } = await openWithUpdates(() => found);
  await waitFor(() => gateShown(page));
  assert.equal(await page.isVisible(".update-pill"), true);
  assert.equal(await page.getAttribute(".update-pill", "title"), "Update to v0.2.0");
  await page.click(".update-actions .update-later");
  assert.equal(await gateShown(page), false);

  await page.clock.runFor(120_000);
  await waitFor(() => core.count(CHECK) === 2);
  await page.waitForTimeout(100);
  assert.equal(await gateShown(page), false, "the version put off does not reopen by itself");
  assert.equal(await page.isVisible(".update-pill"), true);
  await page.click(".update-pill");
  assert.equal(await page.textContent(".update-title"), "TESSARIVOLTA v0.2.0 is ready", "the pill reopens it");
  await page.click(".update-actions .update-later");

  found = offer("0.2.1");
  await page.clock.runFor(120_000);
  await waitFor(() => gateShown(page));
  assert.equal(await page.textContent(".update-title"), "TESSARIVOLTA v0.2.1 is ready");
  assert.equal(await page.getAttribute(".update-pill", "title"), "Update to v0.2.1");
  await page.close();
});

test("the prompt shows the versions and the release notes without their list marks", async () => {
  const cases = [
    { body: "- Faster start\n\n* Fewer crashes \n•  New icons", notes: ["Faster start", "Fewer crashes", "New icons"] },
    { body: "\n   \n", notes: null },
    { body: null, notes: null },
  ];
  for (const { body, notes } of cases) {
    const { page } = await openWithUpdates(() => offer("0.2.0", body));
    await waitFor(() => gateShown(page));
    const card = await page.$$eval(".update-card > *", (nodes) => nodes.map((n) => n.className));
    assert.deepEqual(card.slice(0, 3), ["update-kicker", "update-title", "update-versions"]);
    assert.equal(await page.textContent(".update-kicker"), "Update available");
    assert.equal(await page.textContent(".update-versions"), "You have v0.1.21.");
    if (notes) {
      assert.equal(await page.textContent(".update-notes-head"), "What's new");
      assert.deepEqual(await page.$$eval(".update-notes li", (li) => li.map((n) => n.textContent)), notes);
    } else {
      assert.equal(await page.locator(".update-notes").count(), 0, JSON.stringify(body));
    }
    assert.equal(await page.isVisible(".update-status"), false);
    assert.equal(await page.isVisible(".update-retry"), false);
    await page.close();
  }
});

// A page whose prompt is open and whose "Update" was clicked; the install's progress is sent by the test
// step by step (`run.send`) and `run.finish(ok)` ends it.
async function startInstall() {
  const core = new FakeCore({ [CHECK]: () => offer("0.2.0") });
  const run = { calls: [], page: null };
  core.on(INSTALL, (args) => {
    run.calls.push(args);
    return new Promise((resolve, reject) => {
      run.send = (message) => emit(run.page, `channel:${args.onEvent}`, message);
      run.finish = (ok) => (ok ? resolve(null) : reject("the update package was cut short"));
    });
  });
  core.on("plugin:process|restart", () => null);
  core.on("plugin:updater|cancel", () => {
    run.finish(false);
    return null;
  });
  const page = await bench.open({ core, clock: Date.now() });
  run.page = page;
  await waitFor(() => gateShown(page));
  await page.click(".update-btn");
  await waitFor(() => run.calls.length === 1);
  return { core, page, run };
}

test("the download draws its progress, then installs and restarts", async () => {
  const { core, page, run } = await startInstall();
  assert.equal(run.calls[0].rid, 1);
  assert.equal(await page.isVisible(".update-actions"), false);
  assert.equal(await page.textContent(".update-status"), "Downloading the newest version...");

  await run.send({ event: "Started", data: { contentLength: 10_485_760 } });
  await run.send({ event: "Progress", data: { chunkLength: 4_194_304 } });
  await run.send({ event: "Progress", data: { chunkLength: 1_048_576 } });
  await waitFor(async () => (await page.textContent(".update-percent")) === "50% - 5.0 MB of 10.0 MB");
  assert.equal(await page.$eval(".update-fill", (n) => n.style.transform), "scaleX(0.5)");
  assert.equal(await page.locator(".update-track.indeterminate").count(), 0);

  await run.send({ event: "Finished" });
  await waitFor(async () => (await page.textContent(".update-percent")) === "100%");
  assert.equal(await page.textContent(".update-status"), "Finishing up... the app will close and reopen.");
  assert.equal(core.count("plugin:process|restart"), 0, "no restart before the install has finished");
  run.finish(true);
  await waitFor(() => core.count("plugin:process|restart") === 1);
  assert.equal(await page.textContent(".update-status"), "Restarting...");
  await page.close();
});

test("a download of unknown size moves the bar; a failed one offers \"Try again\" and \"Not now\"", async () => {
  const { core, page, run } = await startInstall();
  await run.send({ event: "Started", data: { contentLength: null } });
  await run.send({ event: "Progress", data: { chunkLength: 5_242_880 } });
  await waitFor(async () => (await page.textContent(".update-percent")) === "5.0 MB");
  assert.equal(await page.locator(".update-track.indeterminate").count(), 1);
  const bar = await page.locator(".update-fill").boundingBox();
  assert.ok(bar.width > 0, "the moving bar is drawn");

  run.finish(false);
  await waitFor(async () => (await page.textContent(".update-status")) ===
    "The download did not finish. Check your connection, then try again.");
  assert.equal(await page.locator(".update-track.indeterminate").count(), 0);
  assert.equal(await page.textContent(".update-percent"), "");
  assert.equal(await page.$eval(".update-fill", (n) => n.style.transform), "scaleX(0)");
  assert.equal(await page.isEnabled(".update-retry"), true);
  // The failed state shows no empty bar, and its buttons keep their own width.
  assert.equal(await page.isVisible(".update-track"), false);
  const [card, retry] = await Promise.all([".update-card", ".update-retry"].map((s) => page.locator(s).boundingBox()));
  assert.ok(retry.width < card.width / 2, `retry ${retry.width} px wide in a ${card.width} px card`);
  assert.equal(core.count("plugin:process|restart"), 0);

  await page.click(".update-retry");
  await waitFor(() => run.calls.length === 2);
  assert.equal(await page.isVisible(".update-retry"), false);
  assert.equal(await page.isVisible(".update-track"), true);
  assert.equal(await page.textContent(".update-status"), "Downloading the newest version...");
  run.finish(false);
  await waitFor(() => page.isVisible(".update-retry"));
  await page.click(".update-card > .update-later");
  assert.equal(await gateShown(page), false);
  assert.equal(await page.isVisible(".update-pill"), true);
  await page.close();
});

test("\"Cancel\" ends the download, which then offers \"Try again\"; it is gone once the package is in", async () => {
  const { core, page, run } = await startInstall();
  assert.equal(await page.isVisible(".update-cancel"), true);
  // Not before the download has started: the core would forget a cancel that came before it.
  assert.equal(await page.isEnabled(".update-cancel"), false);
  await run.send({ event: "Started", data: { contentLength: 10_485_760 } });
  await page.click(".update-cancel");
  await waitFor(() => page.isVisible(".update-retry"));
  assert.equal(core.count("plugin:updater|cancel"), 1);
  assert.equal(await page.textContent(".update-status"),
    "The download did not finish. Check your connection, then try again.");
  assert.equal(await page.isVisible(".update-cancel"), false);

  await page.click(".update-retry");
  await waitFor(() => run.calls.length === 2);
  await run.send({ event: "Started", data: { contentLength: 10_485_760 } });
  assert.equal(await page.isEnabled(".update-cancel"), true, "the new download can be cancelled again");
  await run.send({ event: "Finished" });
  await waitFor(async () => (await page.textContent(".update-percent")) === "100%");
  assert.equal(await page.isVisible(".update-cancel"), false, "the install itself is not cancelled");
  run.finish(true);
  await waitFor(() => core.count("plugin:process|restart") === 1);
  await page.close();
});

test("a restart that fails shows the failure with \"Try again\"", async () => {
  const { core, page, run } = await startInstall();
  core.on("plugin:process|restart", () => {
    throw "could not restart";
  });
  await run.send({ event: "Finished" });
  run.finish(true);
  await waitFor(() => core.count("plugin:process|restart") === 1);
  await waitFor(async () => (await page.textContent(".update-status")) ===
    "The download did not finish. Check your connection, then try again.");
  assert.equal(await page.isEnabled(".update-retry"), true);
  assert.equal(await page.textContent(".update-percent"), "");
  await page.close();
});
