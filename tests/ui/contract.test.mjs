// The page against the real core through its serving mode: start-up shows the settings the core holds, a
// real run goes from send to a completed transcript saved on disk, and a project made through the folder
// browser opens with its chats listed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { realCoreBinary, signedIn, startBench, startFakeModel, startRealCore, waitFor } from "./harness.mjs";

let bench;
let core;
const skipReason = realCoreBinary() ? false : "tessa-invoke was not built (TESSA_BIN_DIR/tessa-invoke is missing)";
before(async () => {
  if (skipReason) return;
  core = await startRealCore();
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  if (bench) await bench.close();
  if (core) await core.stop();
});

test("start-up shows the settings the core holds; one run goes from send to a saved transcript", { skip: skipReason }, async (t) => {
  const model = await startFakeModel([["Hello ", "from the **fake** model."]]);
  t.after(() => model.close());
  await core.invoke("save_settings", {
    provider: "zevuvozered",
    model: "deepseek/deepseek-v4-pro",
    baseUrl: model.url,
    maxIterations: 5,
    theme: "dark",
    agentMode: "ask",
  });
  await core.invoke("set_runtime_key", { provider: "zevuvozered", key: "test-key" });
  const page = await bench.open({ serve: core.serve, storage: signedIn });
  await page.locator(".chat-column .composer-input").waitFor();
  await waitFor(async () => (await page.getAttribute("html", "data-theme")) === "dark");
  assert.equal(await page.textContent(".model-pill-label"), "DeepSeek V4 Pro (latest)");
  assert.equal(await page.textContent(".mode-pill-label"), "Ask");
  assert.equal(await page.textContent(".app-version-text"), "v0.1.21");

  await page.fill(".chat-column .composer-input", "Say hello");
  await page.press(".chat-column .composer-input", "Enter");
  const answer = page.locator(".chat-column .msg-assistant .assistant-text").last();
  await waitFor(async () => (await answer.count()) && (await answer.innerHTML()) === "<p>Hello from the <strong>fake</strong> model.</p>", { timeout: 20000 });
  await waitFor(async () => (await page.locator(".chat-column .assistant-pending").count()) === 0, { timeout: 20000 });
  assert.equal(model.requests.length, 1);
  assert.equal(model.requests[0].headers.authorization, "Bearer test-key");
  const userTurns = model.requests[0].body.messages.filter((m) => m.role === "user");
  assert.equal(userTurns.length, 1, "the model gets the prompt once");

  const threadsDir = path.join(core.dataDir, "threads");
  const saved = await waitFor(
    () => {
      const files = readdirSync(threadsDir).filter((f) => f.endsWith(".json"));
      if (files.length !== 1) return null;
      const thread = JSON.parse(readFileSync(path.join(threadsDir, files[0]), "utf8"));
      const last = thread.messages.at(-1);
      return last && last.role === "assistant" && last.endedMs ? thread : null;
    },
    { timeout: 8000 },
  );
  assert.equal(saved.title, "Say hello");
  assert.deepEqual(saved.messages.map((m) => [m.role, m.text]), [
    ["user", "Say hello"],
    ["assistant", "Hello from the **fake** model."],
  ]);
  await waitFor(async () => (await page.locator(".thread-title").allTextContents()).join() === "Say hello");
  await page.close();
});

test("a real run with a tool call: the card, the answer, the fold, and the stored chat reopened", { skip: skipReason }, async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), "tessa-run-"));
  writeFileSync(path.join(dir, "notes.txt"), "alpha\nbeta\n");
  const model = await startFakeModel([
    { tools: [{ id: "call_1", name: "read_file", arguments: { path: path.join(dir, "notes.txt") } }] },
    ["The file has ", "two lines."],
  ]);
  t.after(async () => {
    await model.close();
    rmSync(dir, { recursive: true, force: true });
  });
  await core.invoke("save_settings", {
    provider: "zevuvozered",
    model: "deepseek/deepseek-v4-pro",
    baseUrl: model.url,
    maxIterations: 5,
  });
  await core.invoke("set_runtime_key", { provider: "zevuvozered", key: "test-key" });
  const page = await bench.open({ serve: core.serve, storage: signedIn });
  await page.locator(".chat-column .composer-input").waitFor();
  await page.fill(".chat-column .composer-input", "What is in notes.txt?");
  await page.press(".chat-column .composer-input", "Enter");
  const msg = page.locator(".chat-column .msg-assistant").last();
  await waitFor(async () => (await msg.locator(".run-thought").count()) === 1, { timeout: 20000 });
  assert.equal(model.requests.length, 2);
  const toolTurn = model.requests[1].body.messages.find((m) => m.role === "tool");
  assert.ok(toolTurn && toolTurn.content.includes("beta"), "the tool result reached the model");
  assert.deepEqual(await msg.locator(".assistant-body > .assistant-text").allTextContents(), ["The file has two lines."]);
  assert.equal(await msg.locator(".tool-card").count(), 1);
  assert.equal(await msg.locator(".tool-card").getAttribute("class"), "tool-card status-ok");
  assert.match(await msg.locator(".tool-label").textContent(), /^read_file - .+/);
  assert.match(await msg.locator(".tool-body").textContent(), /alpha/);
  assert.equal(await msg.locator(".tool-group-label").textContent(), "Read");

  // The saved chat reopens with the same tool card and answer.
  const id = await waitFor(() =>
    page.locator(".thread-row").evaluateAll(
      (rows) => rows.find((r) => r.textContent === "What is in notes.txt?")?.dataset.id ?? null,
    ),
  );
  await waitFor(() => {
    const files = readdirSync(path.join(core.dataDir, "threads")).filter((f) => f.endsWith(`${id}.json`));
    if (files.length !== 1) return false;
    const thread = JSON.parse(readFileSync(path.join(core.dataDir, "threads", files[0]), "utf8"));
    return thread.messages.at(-1).endedMs !== undefined;
  }, { timeout: 8000 });
  const again = await bench.open({ serve: core.serve, storage: signedIn });
  await again.locator(".chat-column .composer-input").waitFor();
  await again.click(`.thread-row[data-id="${id}"] .thread-btn`);
  const restored = again.locator(".chat-column .msg-assistant").last();
  await restored.locator(".run-thought").waitFor();
  assert.match(await restored.locator(".tool-label").textContent(), /^read_file - .+/);
  assert.deepEqual(await restored.locator(".assistant-body > .assistant-text").allTextContents(), ["The file has two lines."]);
  await again.close();
  await page.close();
});

test("the folder browser creates a project in a temporary folder, opens it and lists its chats", { skip: skipReason }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), "tessa-projects-"));
  try {
    mkdirSync(path.join(root, "existing"));
    const page = await bench.open({ serve: core.serve, storage: signedIn });
    await page.locator(".chat-column .composer-input").waitFor();
    await page.click(".sidebar-action >> text=New project");
    await page.locator(".browser-modal").waitFor();
    // Walk there with the drive chip and the folder rows.
    await page.locator(".browser-crumbs .crumb").first().waitFor();
    await page.click('.drive-chip[title="/"]');
    await waitFor(async () => (await page.locator(".crumb").allTextContents()).join("|") === "Drives|/");
    for (const part of root.split("/").filter(Boolean)) {
      await page.click(`.browser-row >> text="${part}"`);
      await waitFor(async () => (await page.locator(".crumb").last().textContent()) === part);
    }
    assert.deepEqual(await page.locator(".browser-row").allTextContents(), ["existing"]);
    await page.fill(".browser-new-name", "a/b");
    await page.click(".browser-new-row .btn");
    await waitFor(async () => (await page.textContent(".browser-message")) === "invalid folder name");
    assert.equal(await page.getAttribute(".browser-message", "class"), "browser-message error");
    assert.equal(await page.inputValue(".browser-new-name"), "a/b");
    await page.fill(".browser-new-name", "work");
    await page.press(".browser-new-name", "Enter");
    await waitFor(async () => (await page.locator(".crumb").last().textContent()) === "work");
    await page.click(".browser-primary");
    assert.equal(await page.textContent(".browser-message"), "Type a project name.");
    await page.fill(".browser-project-name", "site");
    await page.click(".browser-primary");
    await waitFor(async () => (await page.textContent(".sidebar-current")) === "site");
    assert.equal(await page.getAttribute(".sidebar-current", "title"), path.join(root, "work", "site"));
    assert.equal(await core.invoke("current_project"), path.join(root, "work", "site"));
    // A chat saved in the new project is listed there.
    await core.invoke("save_thread", {
      project: path.join(root, "work", "site"),
      thread: { id: "t-1", title: "First chat here", updatedMs: Date.now(), provider: "", model: "", messages: [] },
    });
    await page.reload();
    await waitFor(async () => (await page.locator(".thread-title").allTextContents()).join() === "First chat here");
    await page.close();
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
