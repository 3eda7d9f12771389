// Hostile pages from a loopback server in every web view of the real program: the page's own frames (a
// browser tab whose address the pane refuses shows it in the frame) and the browser pane. Downloads are
// refused wherever they start, so nothing lands in the home folder and no file there is replaced; a web
// process that ends (WebKit ends one when a frame's redirect to a file: address is refused, and a process
// can crash by itself) leaves neither a blank window nor a pane that answers nonsense.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { once } from "node:events";
import { By, Key, until } from "selenium-webdriver";
import { commandLine, descendants, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const ENDED = "the browser pane is not ready yet: its page ended with its web process; the next navigation loads a page again";
const REFUSED = "webview: a download was refused";

const served = [];
let server;
let base;
before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    served.push(url.pathname + url.search);
    if (url.pathname === "/redir") {
      res.writeHead(302, { Location: url.searchParams.get("to"), "Cache-Control": "no-store" });
      res.end();
    } else if (url.pathname === "/dl") {
      const body = "#!/bin/sh\necho owned\n";
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Disposition": `attachment; filename="${url.searchParams.get("name")}"`,
        "Content-Length": Buffer.byteLength(body),
      });
      res.end(body);
    } else {
      res.writeHead(200, { "Content-Type": "text/html", "Cache-Control": "no-store" });
      res.end("<!doctype html><title>Two</title><body>two");
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

const ctx = useApp({}, "hostile", { env: { TESSA_STARTUP_LOG: "1" } });
const invoke = (cmd, args = {}) => ctx.app.invoke(cmd, args);

// The program's own log (its standard error reaches the driver's log).
const programLog = () => fs.readFileSync(path.join(ctx.app.home.logs, "driver.log"), "utf8");
const count = (text, line) => text.split("\n").filter((l) => l === line).length;

// Every file under `dir` with its contents, as paths relative to it.
function tree(dir, prefix = "") {
  const files = {};
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = path.join(prefix, entry.name);
    if (entry.isDirectory()) Object.assign(files, tree(path.join(dir, entry.name), rel));
    else files[rel] = entry.isFile() ? fs.readFileSync(path.join(dir, entry.name), "utf8") : "(not a file)";
  }
  return files;
}

// A browser tab of the side panel (Ctrl+T) with `url` typed into its address field.
async function typeInBrowserTab(url) {
  const { driver } = ctx.app;
  const fields = await driver.findElements(By.css(".pw-browser:not([hidden]) .browser-url"));
  if (!fields.length) await driver.actions().keyDown(Key.CONTROL).sendKeys("t").keyUp(Key.CONTROL).perform();
  const field = await driver.wait(until.elementLocated(By.css(".pw-browser:not([hidden]) .browser-url")), 10000);
  await driver.wait(until.elementIsVisible(field), 10000);
  // The panel slides open: the field takes keys once it has arrived.
  await driver.wait(() => field.clear().then(() => true, () => false), 10000);
  await field.sendKeys(url, Key.ENTER);
}

// An address the pane refuses (a space cannot be in its URL) and the tab therefore shows in its frame.
const inFrame = (pathAndQuery) => `${base}${pathAndQuery}&x=a b`;

async function paneShows(url) {
  return waitFor(`the pane to show ${url}`, async () => {
    const state = await invoke("pane_browser_state");
    return state.ok && state.value.ready && state.value.url === url ? state.value : null;
  }, { timeout: 15000, step: 100 });
}

// The WebKit web processes the program runs now.
const webProcesses = () =>
  descendants(ctx.app.pid).filter((pid) => /WebKitWebProcess$/.test(commandLine(pid)[0] ?? ""));

// The page's own log lines from `from` on (the program's standard error reaches the driver's log).
const logSince = (from) => programLog().slice(from);
const PAGE_LOADED = "webview: page load finished tessa://localhost/index.html";

test("downloads are refused in the page's frames and in the pane: nothing is written, nothing replaced", async () => {
  const home = ctx.app.home.home;
  fs.writeFileSync(path.join(home, "important.txt"), "keep me\n");
  const before = tree(home);
  const cases = [
    { view: "frame", name: "important.txt" },
    { view: "frame", name: "evil.desktop" },
    { view: "frame", name: "run.sh" },
    { view: "pane", name: "important.txt" },
    { view: "pane", name: "evil.desktop" },
    { view: "pane", name: "run.sh" },
  ];
  assert.equal((await invoke("pane_browser_open", { url: `${base}/two`, x: 0, y: 0, width: 300, height: 200 })).ok, true);
  await paneShows(`${base}/two`);
  let refusals = count(programLog(), REFUSED);
  for (const { view, name } of cases) {
    const query = `/dl?name=${encodeURIComponent(name)}`;
    if (view === "frame") await typeInBrowserTab(inFrame(query));
    else assert.deepEqual(await invoke("pane_browser_navigate", { url: `${base}${query}` }), { ok: true, value: null });
    // Asked for, then either refused by the program or (the fault) saved by WebKit in the home folder.
    const changed = () => JSON.stringify(tree(home)) !== JSON.stringify(before);
    await waitFor(`the ${view}'s download of ${name} to end (served: ${served.join(" ")})`, () =>
      served.some((s) => s.startsWith(query)) && (count(programLog(), REFUSED) > refusals || changed()),
    { timeout: 15000, step: 100 });
    refusals = count(programLog(), REFUSED);
  }
  assert.deepEqual(tree(home), before, "the home folder is as it was");
  assert.equal(count(programLog(), REFUSED), cases.length);
  assert.equal((await invoke("pane_browser_close")).ok, true);
});

test("a pane whose web process ended answers its state cleanly and recovers on the next navigation", async () => {
  assert.equal((await invoke("pane_browser_open", { url: `${base}/two`, x: 0, y: 0, width: 300, height: 200 })).ok, true);
  await paneShows(`${base}/two`);
  // WebKit refuses the redirect to a file, then ends the page's web process.
  assert.equal((await invoke("pane_browser_navigate", { url: `${base}/redir?to=file:///etc/passwd` })).ok, true);
  const ended = await waitFor("the pane's page to end", async () => {
    const state = await invoke("pane_browser_state");
    return state.ok ? null : state;
  }, { timeout: 15000, step: 100 });
  assert.deepEqual(ended, { ok: false, value: ENDED });
  assert.match(programLog(), /webview: the web process of pane-browser crashed/);
  assert.deepEqual(await invoke("pane_browser_navigate", { url: `${base}/two?again` }), { ok: true, value: null });
  assert.deepEqual(await paneShows(`${base}/two?again`), { ready: true, title: "Two", url: `${base}/two?again` });
  assert.equal((await invoke("pane_browser_close")).ok, true);
});

// Last: the driver's session ends with the page's web process, so what the window shows is read from the X
// server and the program's log from here on.
test("the window shows its page again after its web process ended", async () => {
  const { app } = ctx;
  // A point of the sidebar, and its colour while the page is shown.
  const [px, py] = [100, 400];
  const colour = () => app.windowPicture()?.at(px, py).join() ?? "";
  const shown = await waitFor("the window's picture", colour);
  assert.notEqual(shown, "255,255,255", "the sidebar is not white");
  // The whole page covered in magenta, which no page of a new web process has.
  await app.driver.executeScript(`const cover = document.createElement("div");
    cover.style.cssText = "position:fixed;inset:0;background:#f0f;z-index:99999;pointer-events:none";
    document.body.append(cover);`);
  await waitFor("the page covered", () => colour() === "255,0,255");
  const cases = [
    { what: "a frame's redirect to a file", end: () => typeInBrowserTab(inFrame("/redir?to=file:///etc/passwd")) },
    // As a crash in its own rendering ends it. The pane is closed: the program's web processes are the page's.
    { what: "the web process killed", end: () => webProcesses().forEach((pid) => process.kill(pid, "SIGKILL")) },
  ];
  for (const { what, end } of cases) {
    const running = webProcesses();
    assert.ok(running.length > 0, "the page's web process runs");
    const from = programLog().length;
    await end();
    await waitFor(`a web process to end (${what})`, () => running.some((pid) => !webProcesses().includes(pid)),
      { timeout: 15000, step: 100 });
    app.driver = null; // its session ended with the page
    await waitFor(`the page loaded again after ${what}`, () => logSince(from).includes(PAGE_LOADED), { timeout: 15000, step: 100 });
    await waitFor(`the window showing the page after ${what}`, () => colour() === shown, { timeout: 15000, step: 100 })
      .catch((err) => assert.fail(`${err.message}: the sidebar's point is ${colour()}, not ${shown}`));
    assert.match(logSince(from), /webview: the web process of main crashed/);
  }
  assert.ok(!served.some((s) => s.startsWith("/etc")), "nothing asked for the file from the server");
});
