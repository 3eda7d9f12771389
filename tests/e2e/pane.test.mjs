// The browser pane in the real program, driven the way the page drives it: its commands and the
// "pane-browser-nav" events through the page's own bridge, pages from a loopback server, and what the X
// server shows of the window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { once } from "node:events";
import { sleep, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const OFF_THE_WEB = "that is not an address a browser can open: only http and https addresses open in the browser pane";

// "/one" leaves for a file address by itself when its address ends in "#leave".
const PAGES = {
  "/one": `<!doctype html><title>One</title><body style="margin:0;background:#f0f">one<script>
    if (location.hash === "#leave") setTimeout(() => { location.href = "file:///etc/hostname"; }, 100);
  </script>`,
  "/two": "<!doctype html><title>Two</title><body>two",
};

let server;
let base;
before(async () => {
  server = http.createServer((req, res) => {
    const page = PAGES[new URL(req.url, "http://x").pathname];
    res.writeHead(page ? 200 : 404, { "Content-Type": "text/html", "Cache-Control": "no-store" });
    res.end(page ?? "none");
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

const ctx = useApp({}, "pane");

// Calls a command the way the page's client does and answers {ok, value}.
const invoke = (cmd, args = {}) => ctx.app.invoke(cmd, args);

async function value(cmd, args) {
  const answer = await invoke(cmd, args);
  assert.ok(answer.ok, `${cmd} failed: ${answer.value}`);
  return answer.value;
}

// Collects the page's "pane-browser-nav" events in window.paneNav.
async function watchNavigation() {
  await ctx.app.driver.executeScript(`
    window.paneNav = [];
    if (!window.paneNavWatched) {
      window.paneNavWatched = true;
      window.addEventListener("message", (e) => {
        if (e.source === window && e.data && e.data.tessa === "event" && e.data.event === "pane-browser-nav") paneNav.push(e.data.payload);
      });
    }`);
  await value("plugin:event|listen", { event: "pane-browser-nav" });
}

const navigations = () => ctx.app.driver.executeScript("return window.paneNav");

async function paneShows(url) {
  return waitFor(`the pane to show ${url}`, async () => {
    const state = await invoke("pane_browser_state");
    return state.ok && state.value.ready && state.value.url === url ? state.value : null;
  }, { timeout: 15000, step: 100 });
}

const windowPicture = () => ctx.app.windowPicture();

// Whether the magenta page "/one" fills exactly the rectangle: inside its corners, not just outside them.
function paneAt(x, y, width, height) {
  const picture = windowPicture();
  if (!picture) return false;
  const magenta = (px, py) => picture.at(px, py).join() === "255,0,255";
  const inside = [[x + 2, y + 2], [x + width - 3, y + 2], [x + 2, y + height - 3], [x + width - 3, y + height - 3]];
  const outside = [[x - 3, y + 2], [x + width + 2, y + 2], [x + 2, y - 3], [x + 2, y + height + 2]];
  return inside.every(([px, py]) => magenta(px, py)) && !outside.some(([px, py]) => magenta(px, py));
}

function nothingMagentaAt(x, y, width, height) {
  const picture = windowPicture();
  return !!picture && picture.at(x + width / 2, y + height / 2).join() !== "255,0,255";
}

test("the pane opens at its bounds, hides and shows with its page, goes back and forth, and closes", async () => {
  await watchNavigation();
  const one = `${base}/one`;
  const two = `${base}/two`;
  assert.equal(await value("pane_browser_open", { url: ` ${one}\n`, x: 40, y: 60, width: 400, height: 300 }), null);
  assert.deepEqual(await paneShows(one), { ready: true, title: "One", url: one });
  await waitFor("the pane at its bounds", () => paneAt(40, 60, 400, 300));

  // Window "main" is still found: its picture is taken while the pane is open.
  const shot = await value("capture_pane_png");
  assert.match(shot, /^data:image\/png;base64,iVBORw0KGgo/);

  assert.equal(await value("pane_browser_visible", { visible: false }), null);
  await waitFor("the pane to be hidden", () => nothingMagentaAt(40, 60, 400, 300));
  assert.equal(await value("pane_browser_bounds", { x: 10, y: 20, width: 300, height: 200 }), null);
  assert.equal(await value("pane_browser_visible", { visible: true }), null);
  await waitFor("the pane shown at its new bounds with its page", () => paneAt(10, 20, 300, 200));

  assert.equal(await value("pane_browser_navigate", { url: two }), null);
  await paneShows(two);
  assert.equal(await value("pane_browser_history", { action: "back" }), null);
  await paneShows(one);
  assert.equal(await value("pane_browser_history", { action: "forward" }), null);
  assert.deepEqual(await paneShows(two), { ready: true, title: "Two", url: two });
  assert.deepEqual(await navigations(), [one, two, one, two]);

  assert.equal(await value("pane_browser_close"), null);
  assert.deepEqual(await invoke("pane_browser_state"), { ok: false, value: "the browser pane is not open" });
  assert.match(await value("capture_pane_png"), /^data:image\/png;base64,/);
});

test("addresses off the web are refused, whether asked for or started by the page", async () => {
  await watchNavigation();
  const open = (url) => invoke("pane_browser_open", { url, x: 0, y: 0, width: 200, height: 200 });
  for (const url of ["file:///etc/hostname", "javascript:alert(1)"]) {
    assert.deepEqual(await open(url), { ok: false, value: OFF_THE_WEB }, url);
  }
  assert.deepEqual(await open("example.com"), {
    ok: false,
    value: "that is not an address a browser can open: relative URL without a base",
  });
  const leaving = `${base}/one#leave`;
  assert.equal((await open(leaving)).ok, true);
  await paneShows(leaving);
  assert.deepEqual(await invoke("pane_browser_navigate", { url: "file:///etc/hostname" }), { ok: false, value: OFF_THE_WEB });
  await sleep(800);
  assert.deepEqual(await paneShows(leaving), { ready: true, title: "One", url: leaving }, "the page stayed");
  assert.deepEqual(await navigations(), [leaving]);
});

test("a reload of the app's page closes the pane", async () => {
  assert.equal((await invoke("pane_browser_open", { url: `${base}/two`, x: 0, y: 0, width: 200, height: 200 })).ok, true);
  await paneShows(`${base}/two`);
  await ctx.app.driver.navigate().refresh();
  await ctx.app.waitForPage();
  await waitFor("the pane to close", async () => (await invoke("pane_browser_state")).value === "the browser pane is not open");
});
