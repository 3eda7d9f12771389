// The account against a fake account service: sign-in, sign-up with its confirmation link, the service's
// errors in the page's wording, the persisted session, sign-out (only the panel's own stops runs), the key
// refresh with its throttle under a controlled clock, and a build without the service's settings.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { FakeCore, emit, realCoreBinary, sendPrompt, startBench, startRealCore, waitFor } from "./harness.mjs";
import { startFakeAccountService } from "../fixtures/fake_account_service.mjs";
import { friendlyAuthError } from "../../ui/src/account_rules.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const WEBSITE = "https://tessarivolta.example";
const RPC = "/rest/v1/rpc/my_api_key";
const STORAGE_KEY = "tessarivolta-account";

// Builds the page with the given account settings into a temporary folder.
function buildPage(settings) {
  const dir = mkdtempSync(path.join(tmpdir(), "tessa-account-page-"));
  const env = { ...process.env, TESSA_ACCOUNT_URL: "", TESSA_ACCOUNT_KEY: "", TESSA_WEBSITE_URL: "", ...settings };
  execFileSync(process.execPath, [path.join(here, "../../ui/build.mjs"), dir], { env, stdio: "ignore" });
  return dir;
}

let service;
let bench;
let dist;
before(async () => {
  service = await startFakeAccountService();
  dist = buildPage({ TESSA_ACCOUNT_URL: service.url, TESSA_ACCOUNT_KEY: service.publishableKey, TESSA_WEBSITE_URL: WEBSITE });
  process.env.PAGE_DIST = dist;
  bench = await startBench();
  service.allowOrigin(bench.origin);
});
after(async () => {
  if (bench) await bench.close();
  if (service) await service.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

let userCount = 0;
function newUser(keys = {}, { confirmed = true } = {}) {
  const email = `user${++userCount}@example.com`;
  service.addUser(email, "secret-pw", { confirmed });
  for (const [provider, answer] of Object.entries(keys)) service.setKey(email, provider, answer);
  return email;
}

// The page, started up with its first chat shown.
async function openPage(core, options = {}) {
  const page = await bench.open({ core, ...options });
  await waitFor(() => core.count("plugin:window|set_focus"));
  await page.locator(".chat-column .composer-input").waitFor();
  return page;
}

const keyCalls = (core) => core.calls.filter((c) => c.cmd === "set_runtime_key").map((c) => [c.args.provider, c.args.key]);
const rpcCount = (provider) => service.count(RPC, (r) => r.body.p_provider === provider);
const visible = (page, selector) => page.locator(selector).isVisible();

async function logIn(page, email, password = "secret-pw") {
  await page.fill(".account-modal input[type=email]", email);
  await page.fill(".account-modal input[type=password]", password);
  await page.click(".account-modal button[type=submit]");
}

const message = (page) => page.textContent(".account-msg");
const messageClass = (page) => page.getAttribute(".account-msg", "class");

test("logging in through the dialog hands both keys to the core; the stored session signs the next start in", async () => {
  const email = newUser({ zevuvozered: "zk-1", opencode: "ok-1" });
  const core = new FakeCore({ set_runtime_key: () => null });
  const page = await openPage(core);

  // Signed out: the panel offers the log-in, the empty chat shows the notice and the composer is gated.
  assert.equal(await visible(page, ".account-login"), true);
  assert.equal(await visible(page, ".account-when-in"), false);
  assert.equal(await visible(page, ".account-panel .account-icon-btn"), false);
  assert.equal(await page.textContent(".chat-column .chat-notice-title"), "Log in to start building");
  assert.match(await page.textContent(".account-panel .account-hint"), /tessarivolta\.example/);
  assert.deepEqual(keyCalls(core), [["zevuvozered", null], ["opencode", null]]);

  await page.click(".account-login");
  assert.equal(await page.textContent(".account-modal h2"), "Log in");
  assert.equal(await page.getAttribute(".account-modal", "role"), "dialog");
  assert.equal(await page.evaluate(() => document.activeElement.type), "email");
  assert.match(await page.textContent(".account-modal > .account-hint"), /tessarivolta\.example.*A new email needs one confirmation click before the first login\.$/);
  await logIn(page, ` ${email} `);
  await waitFor(async () => (await page.locator(".account-modal").count()) === 0);
  await waitFor(() => keyCalls(core).length === 4);
  assert.deepEqual(new Map(keyCalls(core).slice(2)), new Map([["zevuvozered", "zk-1"], ["opencode", "ok-1"]]));
  assert.equal(await page.textContent(".account-email"), email);
  assert.equal(await page.getAttribute(".account-email", "title"), email);
  assert.equal(await page.textContent(".account-status"), "Synced");
  assert.equal(await visible(page, ".account-when-out"), false);
  assert.equal(await visible(page, ".account-panel .account-icon-btn"), true);
  assert.equal(await page.locator(".chat-column .chat-notice").count(), 0);
  const logged = core.calls.filter((c) => c.cmd === "debug_log").map((c) => c.args.message).join("\n");
  assert.ok(!/zk-1|ok-1|secret-pw/.test(logged), "no key or password reaches the debug log");
  const login = service.requests.find((r) => r.query.grant_type === "password");
  assert.equal(login.body.email, email, "the e-mail is sent trimmed");

  // The session lives in local storage under the account key; a new start with it needs no dialog and
  // fetches each key once.
  const stored = await page.evaluate((k) => localStorage.getItem(k), STORAGE_KEY);
  assert.ok(JSON.parse(stored).access_token);
  await page.close();
  const before = [rpcCount("zevuvozered"), rpcCount("opencode")];
  const core2 = new FakeCore({ set_runtime_key: () => null });
  const again = await openPage(core2, { storage: { [STORAGE_KEY]: stored } });
  await waitFor(async () => (await again.textContent(".account-email")) === email);
  await waitFor(() => keyCalls(core2).length === 2);
  await again.waitForTimeout(300);
  assert.deepEqual([rpcCount("zevuvozered") - before[0], rpcCount("opencode") - before[1]], [1, 1]);
  assert.deepEqual(new Map(keyCalls(core2)), new Map([["zevuvozered", "zk-1"], ["opencode", "ok-1"]]));
  assert.equal(await again.locator(".account-modal").count(), 0);
  await again.close();
});

test("the wording of failures the browser bench cannot produce: this web view's network failure, the table's order", () => {
  const cases = [
    ["Load failed", "Can't reach the server - check your connection and try again."],
    ["TypeError: Failed to fetch", "Can't reach the server - check your connection and try again."],
    ["Invalid login credentials (network gateway)", "Email or password is incorrect."],
    ["Email rate limit exceeded", "Too many attempts - please wait a minute and try again."],
    ["Signups not allowed for this instance", "Signups not allowed for this instance"],
  ];
  for (const [message, shows] of cases) assert.equal(friendlyAuthError(message), shows, message);
});

test("signing up sends the confirmation link to the website's page; log-in waits for the click", async () => {
  const core = new FakeCore({ set_runtime_key: () => null });
  const page = await openPage(core);
  await page.click(".account-login");
  await page.click(".account-modal .btn.secondary");
  assert.equal(await page.textContent(".account-modal h2"), "Create an account");
  assert.equal(await page.textContent(".account-modal button[type=submit]"), "Create account");
  assert.equal(await page.textContent(".account-modal .btn.secondary"), "Already have an account? Log in");
  assert.equal(await page.evaluate(() => document.activeElement.type), "email");

  const email = "new-person@example.com";
  await logIn(page, email, "brand-new-pw");
  await waitFor(async () => (await messageClass(page)) === "account-msg good");
  assert.equal(await message(page), `Almost there - we sent a confirmation link to ${email}. Click it, then log in here.`);
  assert.equal(await page.textContent(".account-modal h2"), "Log in");
  assert.equal(await page.textContent(".account-modal button[type=submit]"), "Log in");
  const signup = service.requests.find((r) => r.path === "/auth/v1/signup" && r.body.email === email);
  assert.equal(signup.query.redirect_to, `${WEBSITE}/account.html`);

  await page.click(".account-modal button[type=submit]");
  await waitFor(async () => (await messageClass(page)) === "account-msg bad");
  assert.equal(await message(page), "Please confirm your email first - check your inbox for the link.");
  service.confirm(email);
  // While the log-in is under way the button is busy and a second submit sends nothing.
  const release = service.holdNext("/auth/v1/token");
  const logins = service.count("/auth/v1/token");
  await page.click(".account-modal button[type=submit]");
  await waitFor(async () => (await page.textContent(".account-modal button[type=submit]")) === "Logging in\u2026");
  assert.equal(await page.isDisabled(".account-modal button[type=submit]"), true);
  await page.press(".account-modal input[type=password]", "Enter");
  await page.waitForTimeout(100);
  assert.equal(service.count("/auth/v1/token"), logins + 1);
  release();
  await waitFor(async () => (await page.locator(".account-modal").count()) === 0);
  await waitFor(async () => (await page.textContent(".account-email")) === email);
  await page.close();

  // A service that signs new accounts in at once: the dialog closes signed in.
  service.confirmSignups = false;
  try {
    const page2 = await openPage(new FakeCore({ set_runtime_key: () => null }));
    await page2.click(".account-login");
    await page2.click(".account-modal .btn.secondary");
    await logIn(page2, "instant@example.com", "brand-new-pw");
    await waitFor(async () => (await page2.locator(".account-modal").count()) === 0);
    await waitFor(async () => (await page2.textContent(".account-email")) === "instant@example.com");
    await page2.close();
  } finally {
    service.confirmSignups = true;
  }
});

test("the service's failures are shown in the page's wording and the dialog keeps what was typed", async () => {
  const email = newUser();
  newUser({}, { confirmed: false });
  const unconfirmed = `user${userCount}@example.com`;
  const core = new FakeCore({ set_runtime_key: () => null });
  const page = await openPage(core);
  await page.click(".account-login");
  const token = "/auth/v1/token";
  const cases = [
    { name: "wrong password", mode: "login", email, password: "wrong-pw", shows: "Email or password is incorrect." },
    { name: "not confirmed", mode: "login", email: unconfirmed, shows: "Please confirm your email first - check your inbox for the link." },
    { name: "already registered", mode: "signup", email, shows: "That email already has an account - log in instead." },
    {
      name: "weak password",
      mode: "signup",
      email: "weak@example.com",
      script: ["/auth/v1/signup", { status: 422, body: { code: "weak_password", message: "Password should be at least 8 characters.", weak_password: { reasons: ["length"] } } }],
      shows: "That password is too short - use at least 6 characters.",
    },
    {
      name: "rate limit",
      mode: "login",
      email,
      script: [token, { status: 429, body: { code: "over_request_rate_limit", message: "Request rate limit reached" } }],
      shows: "Too many attempts - please wait a minute and try again.",
    },
    {
      name: "too many",
      mode: "signup",
      email: "many@example.com",
      script: ["/auth/v1/signup", { status: 429, body: { code: "over_email_send_rate_limit", message: "Too many emails sent" } }],
      shows: "Too many attempts - please wait a minute and try again.",
    },
    { name: "no connection", mode: "login", email, script: [token, { drop: true, times: 5 }], shows: "Can't reach the server - check your connection and try again." },
    {
      name: "other",
      mode: "signup",
      email: "closed@example.com",
      script: ["/auth/v1/signup", { status: 403, body: { code: "signup_disabled", message: "Signups not allowed for this instance" } }],
      shows: "Signups not allowed for this instance",
    },
  ];
  let mode = "login";
  for (const c of cases) {
    if (c.mode !== mode) {
      await page.click(".account-modal .btn.secondary");
      mode = c.mode;
    }
    if (c.script) service.failNext(c.script[0], c.script[1]);
    await logIn(page, c.email, c.password ?? "secret-pw");
    await waitFor(async () => (await message(page)) !== "" && (await page.isEnabled(".account-modal button[type=submit]")));
    service.clearScripts();
    assert.equal(await message(page), c.shows, c.name);
    assert.equal(await messageClass(page), "account-msg bad", c.name);
    assert.equal(await page.inputValue(".account-modal input[type=email]"), c.email, c.name);
    assert.equal(await page.textContent(".account-modal button[type=submit]"), mode === "login" ? "Log in" : "Create account");
    // A new attempt starts from an empty message line.
    await page.click(".account-modal .btn.secondary");
    await page.click(".account-modal .btn.secondary");
    assert.equal(await message(page), "");
  }
  assert.equal(await page.locator(".account-when-out").isVisible(), true);
  await page.close();
});

test("the page's own checks refuse a short password or a blank e-mail without a request; Escape leaves signed out", async () => {
  const core = new FakeCore({ set_runtime_key: () => null });
  const page = await openPage(core);
  await page.click(".account-login");
  const sent = service.requests.length;
  // The form is submitted past the browser's own field checks, so the page's check is what refuses.
  const submitRaw = () => page.evaluate(() => document.querySelector(".account-form").dispatchEvent(new Event("submit", { cancelable: true })));
  for (const [email, password] of [["someone@example.com", "12345"], ["   ", "long-enough"]]) {
    await page.fill(".account-modal input[type=email]", email);
    await page.fill(".account-modal input[type=password]", password);
    await page.click(".account-modal button[type=submit]");
    await submitRaw();
    assert.equal(await message(page), "Enter your email and a password of at least 6 characters.");
    assert.equal(await messageClass(page), "account-msg bad");
  }
  assert.equal(service.requests.length, sent, "nothing reached the service");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".account-modal").count(), 0);
  assert.equal(await page.locator(".account-when-out").isVisible(), true);

  // The notice's own button opens the dialog too; a click outside it closes it.
  await page.click(".chat-column .chat-notice-action");
  assert.equal(await page.locator(".account-modal").count(), 1);
  await page.mouse.click(5, 5);
  assert.equal(await page.locator(".account-modal").count(), 0);
  await page.close();
});

test("the panel's sign-out stops every run and clears both keys; a session that ends by itself stops nothing", async () => {
  const email = newUser({ zevuvozered: "zk-2", opencode: "ok-2" });
  const core = new FakeCore({ set_runtime_key: () => null });
  const page = await openPage(core, { clock: Date.now(), storage: { [STORAGE_KEY]: service.storedSession(email) } });
  await waitFor(() => keyCalls(core).length === 2);
  await sendPrompt(page, core, "Build the site");
  // A key fetch still under way at the sign-out hands nothing over once it ends.
  const release = service.holdNext(RPC);
  await page.clock.runFor(6_000);
  await emit(page, "agent-event", { session_id: "any", kind: "reconnecting", attempt: 1 });
  await waitFor(() => keyCalls(core).length === 3);
  // The service cannot be reached: this page is signed out all the same.
  service.failNext("/auth/v1/logout", { drop: true, times: 5 });
  await page.click(".account-panel .account-icon-btn");
  await waitFor(() => core.count("stop_agent") === 1);
  assert.deepEqual(core.last("stop_agent").args, { sessionId: null });
  await waitFor(() => keyCalls(core).length === 5);
  release();
  await page.waitForTimeout(200);
  assert.deepEqual(keyCalls(core).slice(3), [["zevuvozered", null], ["opencode", null]]);
  assert.equal(await page.locator(".account-when-out").isVisible(), true);
  await waitFor(() => service.count("/auth/v1/logout") > 0);
  service.clearScripts();
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), STORAGE_KEY), null);
  await page.close();

  // The service ends the session (tokens revoked, the access token runs out): the client reports the
  // sign-out by itself; the page clears the keys and shows signed out but leaves the run alone.
  service.setExpiresIn(120);
  const stored = service.storedSession(email);
  service.setExpiresIn(3600);
  service.revoke(email);
  const core2 = new FakeCore({ set_runtime_key: () => null });
  const page2 = await openPage(core2, { clock: Date.now(), storage: { [STORAGE_KEY]: stored } });
  await waitFor(async () => (await page2.textContent(".account-email")) === email);
  await sendPrompt(page2, core2, "Keep going");
  // The client looks at the session every 30 s and gives it up once the access token has run out.
  for (let i = 0; i < 10 && !(await page2.locator(".account-when-out").isVisible()); i++) {
    await page2.clock.fastForward(31_000);
    await page2.waitForTimeout(100);
  }
  assert.equal(await page2.locator(".account-when-out").isVisible(), true);
  await waitFor(() => keyCalls(core2).filter(([, key]) => key === null).length === 2);
  assert.equal(core2.count("stop_agent"), 0);
  await page2.close();
});

test("key refresh: one a minute, forced ones 5 s apart, every 5 minutes; rows, lists, blanks and failures", async () => {
  const email = newUser({ zevuvozered: { secret: "  zk-3  " }, opencode: [{ secret: "   " }, { secret: "second-row" }] });
  const core = new FakeCore({ set_runtime_key: () => null });
  const page = await openPage(core, { clock: Date.now(), storage: { [STORAGE_KEY]: service.storedSession(email) } });
  await waitFor(() => keyCalls(core).length === 2);
  assert.deepEqual(new Map(keyCalls(core)), new Map([["zevuvozered", "zk-3"], ["opencode", null]]));
  const rounds = () => rpcCount("zevuvozered") - base;
  const base = rpcCount("zevuvozered") - 1;
  const settle = () => page.waitForTimeout(150);
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const reconnecting = () => emit(page, "agent-event", { session_id: "any", kind: "reconnecting", attempt: 1 });

  const steps = [
    [4_000, reconnecting, 1, "a forced refresh 4 s after the last does not run"],
    [2_000, reconnecting, 2, "a forced refresh 6 s after the last runs"],
    [10_000, focus, 2, "a focus 10 s later does not run"],
    [51_000, focus, 3, "a focus a minute after the last refresh runs"],
  ];
  for (const [ms, trigger, expected, why] of steps) {
    await page.clock.runFor(ms);
    await trigger();
    await settle();
    await waitFor(() => rounds() === expected).catch(() => {});
    assert.equal(rounds(), expected, why);
  }
  await waitFor(() => keyCalls(core).length === 6);

  // The 5-minute timer; this round the service fails for one provider, whose key is left as it was.
  service.failNext(RPC, { status: 500, body: { code: "XX000", details: null, hint: null, message: "internal error" }, when: (b) => b.p_provider === "opencode" });
  service.setKey(email, "zevuvozered", [{ secret: "zk-4" }]);
  const callsBefore = keyCalls(core).length;
  await page.clock.runFor(240_000);
  await waitFor(() => rounds() === 4);
  await settle();
  assert.deepEqual(keyCalls(core).slice(callsBefore), [["zevuvozered", "zk-4"]]);
  await page.close();
});

test("a build without the service's settings says so and keeps the page signed out", async () => {
  const plain = buildPage({});
  const savedDist = process.env.PAGE_DIST;
  process.env.PAGE_DIST = plain;
  const bench2 = await startBench();
  process.env.PAGE_DIST = savedDist;
  try {
    const core = new FakeCore({ set_runtime_key: () => null });
    const page = await bench2.open({ core });
    await waitFor(() => core.count("plugin:window|set_focus"));
    await page.locator(".chat-column .composer-input").waitFor();
    assert.equal(await page.textContent(".account-panel .account-hint"), "The account service is not configured.");
    assert.equal(await page.isDisabled(".account-login"), true);
    assert.equal(await page.locator(".chat-column .chat-notice").count(), 1);
    await page.click(".chat-column .chat-notice-action");
    await logIn(page, "someone@example.com");
    await waitFor(async () => (await message(page)) !== "");
    assert.equal(await message(page), "The account service is not configured.");
  } finally {
    await bench2.close();
    rmSync(plain, { recursive: true, force: true });
  }
});

test("the keys reach the real core: its key status turns true, a failed fetch keeps a key, sign-out clears them", { skip: realCoreBinary() ? false : "tessa-invoke was not built" }, async () => {
  const core = await startRealCore();
  try {
    const status = (provider) => core.invoke("get_api_key_status", { provider });
    const email = newUser({ zevuvozered: "zk-real" });
    await core.invoke("set_runtime_key", { provider: "opencode", key: "stale-key" });
    assert.equal(await status("zevuvozered"), false);
    const page = await bench.open({ serve: core.serve });
    await page.locator(".account-login").waitFor();
    // A signed-out start clears the session keys.
    await waitFor(async () => !(await status("opencode")), { timeout: 10000 });
    await core.invoke("set_runtime_key", { provider: "opencode", key: "kept-key" });
    service.failNext(RPC, { status: 503, body: { code: "PGRST000", details: null, hint: null, message: "service unavailable" }, when: (b) => b.p_provider === "opencode" });
    await page.click(".account-login");
    await logIn(page, email);
    await waitFor(() => status("zevuvozered"), { timeout: 10000 });
    assert.equal(await status("opencode"), true, "a key the service could not give is kept");
    await page.click(".account-panel .account-icon-btn");
    await waitFor(async () => !(await status("zevuvozered")) && !(await status("opencode")), { timeout: 10000 });
    await page.close();
  } finally {
    await core.stop();
  }
});
