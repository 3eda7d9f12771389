// Self-update in the real window: the program (a copy installed in a folder of its own) finds a newer version
// on the loopback HTTPS feed its test build trusts, offers it with its notes, refuses a package that does not
// match its signature, then downloads the right one with progress, installs it over itself and restarts into
// it, and the header shows the new version. The package is the next version's archive, signed by minisign.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { APP, BIN, Group, freePort, serving, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const ROOT = path.resolve(import.meta.dirname, "../..");
const UPDATES = process.env.TESSA_E2E_UPDATES;
const NEXT = process.env.TESSA_APP_NEXT;
const FAILED = "The download did not finish. Check your connection, then try again.";

const work = fs.mkdtempSync(path.join(process.env.TESSA_E2E_TMP ?? "/tmp", "update-"));
const installed = path.join(work, "install", "tessarivolta");
const downloads = path.join(work, "www", "downloads");
let feedServer;
let packageFile;
let currentVersion;
let nextVersion;

function nextPatch(version) {
  const [major, minor, patch] = version.split(".").map(Number);
  return `${major}.${minor}.${patch + 1}`;
}

// Made before the program starts (useApp's `prepare`).
async function startFeed() {
  fs.mkdirSync(path.dirname(installed), { recursive: true });
  fs.copyFileSync(APP, installed);
  fs.chmodSync(installed, 0o755);
  fs.mkdirSync(downloads, { recursive: true });
  const cache = fs.readFileSync(path.join(BIN, "..", "CMakeCache.txt"), "utf8");
  currentVersion = cache.match(/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m)[1];
  nextVersion = nextPatch(currentVersion);
  // The feed listens first, on a port of its own; the program, started afterwards, is told its address.
  feedServer = new Group("node", [path.join(ROOT, "tests/fixtures/feed_server.mjs"), "--root", path.join(work, "www"),
    "--cert", path.join(UPDATES, "cert.pem"), "--key", path.join(UPDATES, "key.pem"), "--slow"],
  { stdio: ["ignore", "pipe", "ignore"] });
  // It writes {"port":P} on its first line once it listens.
  let first = "";
  feedServer.child.stdout.on("data", (chunk) => {
    first += chunk.toString();
  });
  await waitFor("the feed server", () => first.includes("\n") || !feedServer.alive(), { timeout: 15000 });
  if (!first.includes("\n")) throw new Error("the feed server did not start");
  const port = JSON.parse(first.slice(0, first.indexOf("\n"))).port;
  programEnv.TESSA_TEST_UPDATE_URL = `https://127.0.0.1:${port}/downloads/latest.json`;
  const name = `tessarivolta-${nextVersion}-linux-x86_64.tar.gz`;
  packageFile = path.join(downloads, name);
  // The copy one version on is a test build too (its feed is this test's): package.sh packs it only when told.
  execFileSync("bash", [path.join(ROOT, "scripts/package.sh"), path.join(BIN, ".."), NEXT, packageFile],
    { stdio: "ignore", env: { ...process.env, TESSA_PACKAGE_TEST_BUILD: "1" } });
  assert.throws(() => execFileSync("bash", [path.join(ROOT, "scripts/package.sh"), path.join(BIN, ".."), NEXT,
    `${packageFile}.refused`], { stdio: "ignore" }), "a test build is not packaged unless the caller says so");
  execFileSync("bash", [path.join(ROOT, "scripts/publish-update.sh"), "-k", path.join(UPDATES, "minisign.key"),
    "-p", packageFile, "-u", `https://127.0.0.1:${port}/downloads/${name}`, "-n", "- Faster start\n\n* New icons"],
  { stdio: "ignore" });
  // The package first served does not match its signature: one byte changed.
  fs.copyFileSync(packageFile, `${packageFile}.good`);
  const bytes = fs.readFileSync(packageFile);
  bytes[bytes.length - 9] ^= 0xff;
  fs.writeFileSync(packageFile, bytes);
}

// The program's variables besides its home's: the feed's address, set by startFeed before the program starts.
const programEnv = {};
const ctx = useApp({}, "update", { binary: installed, env: programEnv, prepare: startFeed });

after(async () => {
  if (feedServer) await feedServer.stop();
  if (!process.env.TESSA_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
});

const sameFile = (a, b) => fs.readFileSync(a).equals(fs.readFileSync(b));

test("a newer version on the feed opens the prompt with its notes; \"Not now\" leaves the pill", async () => {
  const app = ctx.app;
  await app.driver.wait(() => app.visible(".update-gate"), 20000);
  assert.equal(await app.text(".update-title"), `TESSARIVOLTA v${nextVersion} is ready`);
  assert.equal(await app.text(".update-versions"), `You have v${currentVersion}.`);
  assert.deepEqual(await app.texts(".update-notes li"), ["Faster start", "New icons"]);
  await app.click(".update-actions .update-later");
  await app.driver.wait(async () => !(await app.visible(".update-gate")), 5000);
  assert.equal(await app.visible(".update-pill"), true);
  assert.equal(await app.driver.executeScript("return document.querySelector('.update-pill').title"),
    `Update to v${nextVersion}`);
});

test("a package that does not match its signature installs nothing and offers \"Try again\"", async () => {
  const app = ctx.app;
  await app.click(".update-pill");
  await app.click(".update-btn");
  await app.driver.wait(async () => (await app.text(".update-status")) === FAILED, 20000);
  assert.equal(await app.visible(".update-retry"), true);
  assert.equal(sameFile(installed, APP), true, "the installed program is unchanged");
  assert.deepEqual(fs.readdirSync(path.dirname(installed)), ["tessarivolta"]);
});

test("\"Try again\" with the signed package shows progress, installs it and restarts into the new version", async () => {
  const app = ctx.app;
  fs.copyFileSync(`${packageFile}.good`, packageFile);
  const pid = app.pid;
  const target = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")
    .find((v) => v.startsWith("WEBKIT_INSPECTOR_SERVER="))?.slice("WEBKIT_INSPECTOR_SERVER=".length);
  assert.ok(target, "the program was started for automation");
  await app.click(".update-retry");
  await app.driver.wait(async () => /^\d+% - \d+\.\d MB of \d+\.\d MB$/.test(await app.text(".update-percent")), 20000);

  // The program replaces its file and runs it in its own process.
  await waitFor("the new program in place", () => sameFile(installed, NEXT), { timeout: 30000 });
  app.driver = null; // that session ends with the old program
  await waitFor("the restart", () => fs.statSync(`/proc/${pid}/exe`).ino === fs.statSync(installed).ino, { timeout: 30000 });

  // A second driver attaches to the restarted program's automation server.
  const port = await freePort();
  const driver2 = new Group("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", `--target=${target}`],
    { env: app.env, log: path.join(app.home.logs, "driver-after-restart.log") });
  try {
    const url = `http://127.0.0.1:${port}`;
    await waitFor("the second driver", () => serving(url, driver2));
    const caps = new Capabilities({ "webkitgtk:browserOptions": { binary: installed, args: ["--automation"] } });
    const session = await waitFor("a session with the restarted program", () =>
      WebDriver.createSession(new Executor(new HttpClient(url)), caps), { timeout: 30000, step: 500 });
    app.adopt(session);
    await waitFor("the new version in the header", async () => (await app.text(".app-version-text")) === `v${nextVersion}`, { timeout: 20000 });
    await app.screenshot("road-update");
    // The restarted program ends with its window, and everything it started with it.
    await app.closeApp();
  } finally {
    await driver2.stop();
  }
});
