// Chats, runs and the live transcript against a fake core: scripted event sequences checked step by step,
// endings, stored chats restoring to the same view, the save schedule under a controlled clock, the queue,
// project switches, and the sound forms of title cuts, history, compaction markers and deletes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, agentEvents, emit, sendPrompt, signedIn, startBench, waitFor, openChat as openChatOn } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const openChat = (core, options) => openChatOn(bench, core, options);

// What the transcript shows, as a compact tree of classes and texts (no timing-dependent numbers).
function transcriptShape(page) {
  return page.evaluate(() => {
    const walk = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return node.textContent.trim() ? node.textContent.trim() : null;
      if (node.nodeType !== Node.ELEMENT_NODE || node.tagName === "svg") return null;
      const kids = [...node.childNodes].map(walk).filter((k) => k !== null);
      const name = node.tagName.toLowerCase() + (node.className ? "." + String(node.className).split(" ").sort().join(".") : "");
      return kids.length ? { [name]: kids } : name;
    };
    return walk(document.querySelector(".chat-column .transcript"));
  });
}

const lastAssistant = (page) => page.locator(".chat-column .msg-assistant").last();

test("streaming text and reasoning, grouped tools, a nested subagent and the completed fold", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const id = await sendPrompt(page, core, "Refactor the parser");
  const ev = agentEvents(page, id);
  const msg = lastAssistant(page);
  assert.match(await msg.locator(".assistant-pending").textContent(), /^thinking \d+s$/);

  await ev({ kind: "reasoning_chunk", text: "Look at the parser first.", parent_id: null });
  await waitFor(async () => (await msg.locator(".thinking-block.live .thinking-body").textContent()) === "Look at the parser first.");
  await waitFor(async () => !(await msg.locator(".assistant-pending").isVisible()));

  await ev({ kind: "tool_call", id: "c1", name: "read_file", arguments: { path: "src/parse.ts" }, depth: 0, parent_id: null });
  assert.equal(await msg.locator(".thinking-block").getAttribute("open"), null);
  assert.match(await msg.locator(".think-label").textContent(), /^Thought for \d+s$/);
  await ev({ kind: "tool_call", id: "c2", name: "grep", arguments: { pattern: "TODO" }, depth: 0, parent_id: null });
  assert.equal(await msg.locator(".tool-group").count(), 1);
  assert.equal(await msg.locator(".tool-group-label").textContent(), "Reading src/parse.ts...");
  assert.match(await msg.locator(".assistant-pending").textContent(), /^working on it \d+s$/);
  await ev({ kind: "tool_result", id: "c1", ok: true, summary: "200 lines", detail: "line 1\nline 2" });
  await ev({ kind: "tool_result", id: "c2", ok: false, summary: "bad pattern", detail: null });
  const cards = msg.locator(".tool-card");
  assert.deepEqual(await cards.evaluateAll((c) => c.map((x) => x.className)), ["tool-card status-ok", "tool-card status-error"]);
  assert.deepEqual(await msg.locator(".tool-label").allTextContents(), ["read_file - 200 lines", "grep - bad pattern"]);
  assert.deepEqual(await msg.locator(".tool-status").allTextContents(), ["ok", "ok"]);
  assert.equal(
    await msg.locator(".tool-body").first().textContent(),
    'arguments\n{\n  "path": "src/parse.ts"\n}\n\nresult\nline 1\nline 2',
  );
  assert.equal(await msg.locator(".tool-group-label").textContent(), "Read, Searched");

  await ev({ kind: "assistant_chunk", text: "Splitting the parser", parent_id: null });
  await ev({ kind: "assistant_chunk", text: " into **two** parts.", parent_id: null });
  await waitFor(async () => (await msg.locator(".assistant-text").innerHTML()) === "<p>Splitting the parser into <strong>two</strong> parts.</p>");
  await ev({ kind: "tool_call", id: "c3", name: "write_file", arguments: { path: "a.ts" }, depth: 0, parent_id: null });
  assert.equal(await msg.locator(".tool-group").count(), 2, "a tool after text opens a new group");

  await ev({ kind: "subagent_start", id: "s1", name: "task", description: "Write the tests", depth: 1, parent_id: null });
  await ev({ kind: "tool_call", id: "c4", name: "run_command", arguments: { command: "npm test" }, depth: 1, parent_id: "s1" });
  await ev({ kind: "assistant_chunk", text: "x".repeat(300) + "END", parent_id: "s1" });
  const sub = msg.locator(".subagent-block");
  assert.equal(await sub.getAttribute("class"), "subagent-block status-running");
  assert.equal(await sub.locator(".subagent-desc").textContent(), "Write the tests");
  assert.equal(await sub.locator(".subagent-live").textContent(), "…" + "x".repeat(157) + "END");
  assert.equal(await sub.locator(".subagent-meta").textContent(), "tools: run_command - calls: 1");
  const nested = msg.locator('.tool-group[data-depth="1"]');
  assert.equal(await nested.count(), 1);
  assert.equal(await nested.locator(".tool-group-label").textContent(), "Running a command npm test...");
  await ev({ kind: "subagent_end", id: "s1", ok: true, summary: "tests pass", tool_calls: 1, tools_used: ["run_command"] });
  assert.equal(await sub.locator(".subagent-live").textContent(), "");
  assert.equal(await sub.locator(".subagent-meta").textContent(), "tools: run_command - calls: 1 - tests pass");
  assert.equal(await msg.locator(".assistant-text").count(), 1, "subagent text stays out of the answer");

  await ev({ kind: "assistant_chunk", text: "Done: the parser is split.", parent_id: null });
  await ev({ kind: "completed", summary: "  Done:   the parser\nis split. " });
  const fold = msg.locator(".run-thought");
  assert.equal(await fold.count(), 1);
  assert.equal(await fold.getAttribute("open"), null);
  assert.match(await fold.locator(".run-thought-label").textContent(), /^Thought for \d+s$/);
  // The final answer stays outside the fold; the summary matched its end, so nothing was added.
  assert.deepEqual(await msg.locator(".assistant-body > .assistant-text").allTextContents(), ["Done: the parser is split."]);
  // The still-running tools were settled as finished.
  assert.equal(await msg.locator(".tool-card.status-running").count(), 0);
  assert.equal(await msg.locator(".assistant-pending").count(), 0);
  await fold.locator("> summary").click();
  // The fold opens what it holds on its toggle event, which comes after the click.
  const closedInside = () => fold.locator("details:not([open])").count();
  await waitFor(async () => (await closedInside()) === 0).catch(() => {});
  assert.equal(await closedInside(), 0, "opening the fold opens everything in it");
  assert.equal(await page.locator(".chat-column .btn-send").isVisible(), true);
  assert.deepEqual(page.errors, []);
});

test("endings: error text in the answer, cancelled settles as stopped, a different summary is added", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  let id = await sendPrompt(page, core, "one");
  let ev = agentEvents(page, id);
  await ev({ kind: "assistant_chunk", text: "Partial answer", parent_id: null });
  await ev({ kind: "error", message: "provider refused: quota" });
  let msg = lastAssistant(page);
  assert.equal(await msg.locator(".assistant-text").innerHTML(), "<p>Partial answer</p><p><strong>Error:</strong> provider refused: quota</p>");
  assert.equal(await msg.locator(".worked-for").count(), 1, "a text-only run gets the footer");

  id = await sendPrompt(page, core, "two");
  ev = agentEvents(page, id);
  await ev({ kind: "tool_call", id: "t", name: "run_command", arguments: { command: "sleep 100" }, depth: 0, parent_id: null });
  await ev({ kind: "cancelled" });
  msg = lastAssistant(page);
  assert.equal(await msg.locator(".tool-label").textContent(), "run_command - stopped");

  id = await sendPrompt(page, core, "three");
  ev = agentEvents(page, id);
  await ev({ kind: "tool_call", id: "t", name: "list_dir", arguments: { path: "." }, depth: 0, parent_id: null });
  await ev({ kind: "error", message: "stream reset" });
  msg = lastAssistant(page);
  assert.equal(await msg.locator(".tool-label").textContent(), "list_dir - interrupted");
  assert.equal(await msg.locator(".assistant-body > .assistant-text").innerHTML(), "<p><strong>Error:</strong> stream reset</p>");

  id = await sendPrompt(page, core, "four");
  ev = agentEvents(page, id);
  await ev({ kind: "assistant_chunk", text: "Working notes.", parent_id: null });
  await ev({ kind: "completed", summary: "A different summary." });
  msg = lastAssistant(page);
  assert.deepEqual(await msg.locator(".assistant-text").allTextContents(), ["Working notes.", "A different summary."]);
  // The copy button copies the streamed answer, not the added summary.
  await msg.hover();
  await msg.locator(".msg-copy").click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Working notes.");
  assert.equal(await msg.locator(".msg-copy").getAttribute("title"), "Copied");
});

test("a stored chat restores to the same transcript", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const id = await sendPrompt(page, core, "Build it");
  const ev = agentEvents(page, id);
  await ev({ kind: "reasoning_chunk", text: "Plan.", parent_id: null });
  await ev({ kind: "tool_call", id: "a", name: "read_file", arguments: { path: "x" }, depth: 0, parent_id: null });
  await ev({ kind: "tool_result", id: "a", ok: true, summary: "ok", detail: "body" });
  await ev({ kind: "subagent_start", id: "s", name: "task", description: "Sub", depth: 1, parent_id: null });
  await ev({ kind: "tool_call", id: "b", name: "grep", arguments: { pattern: "y" }, depth: 1, parent_id: "s" });
  await ev({ kind: "tool_result", id: "b", ok: true, summary: "3 hits", detail: null });
  await ev({ kind: "subagent_end", id: "s", ok: true, summary: "fine", tool_calls: 1, tools_used: ["grep"] });
  await ev({ kind: "notice", text: "Retrying once" });
  await ev({ kind: "compacted", summary: "Earlier talk", input_tokens: 12345, output_tokens: 0, dropped: 2 });
  await ev({ kind: "assistant_chunk", text: "| a |\n|---|\n| 1 |", parent_id: null });
  await ev({ kind: "completed", summary: "" });
  await waitFor(() => core.threads.get(id)?.messages?.some((m) => m.role === "assistant" && m.endedMs));
  const live = await transcriptShape(page);

  const again = await bench.open({ core, storage: signedIn });
  await waitFor(() => core.count("plugin:window|set_focus") >= 2);
  await again.click(`.thread-row[data-id="${id}"] .thread-btn`);
  await again.locator(".chat-column .msg-assistant").first().waitFor();
  const restored = await transcriptShape(again);
  assert.deepEqual(restored, live);
  assert.equal(await again.locator(".compaction-count").textContent(), "· 12.3K in");
  await again.close();
});

// Stored chats t0, t1, ... (newest first), each with one question; gives their ids.
function storeChats(core, count) {
  const ids = Array.from({ length: count }, (_, i) => `t${i}`);
  ids.forEach((id, i) => {
    const messages = [{ role: "user", text: `Question ${i}`, segments: [] }];
    core.threads.set(id, { id, title: `Chat ${i}`, updatedMs: 1000 - i, messages });
  });
  return ids;
}

// Shows a chat of storeChats from the list and waits for its question.
async function showStoredChat(page, id) {
  await page.click(`.thread-row[data-id="${id}"] .thread-btn`);
  await waitFor(async () => (await page.textContent(".chat-column .transcript")).includes(`Question ${id.slice(1)}`));
}

test("hidden saved chats beyond the last eight shown are closed and load again; a chat with a draft stays open", async () => {
  const core = new FakeCore();
  const ids = storeChats(core, 12);
  const page = await openChat(core);
  const loads = (id) => core.calls.filter((c) => c.cmd === "load_thread" && c.args.id === id).length;
  const show = (id) => showStoredChat(page, id);
  for (const id of ids) {
    await show(id);
    if (id === "t1") await page.fill(".chat-column .composer-input", "half typed");
  }
  assert.deepEqual(ids.map(loads), ids.map(() => 1));
  // Kept: the draft's chat and the eight shown last before t11 (t0 and t2 were closed; showing t1 closes t3).
  await show("t1");
  assert.equal(await page.inputValue(".chat-column .composer-input"), "half typed");
  await show("t4");
  await show("t0");
  assert.deepEqual([loads("t1"), loads("t4"), loads("t0")], [1, 1, 2]);
  assert.equal(await page.locator(".chat-column .msg-user").count(), 1);
  assert.equal(await page.locator(".thread-row.active").getAttribute("data-id"), "t0");
});

for (const [name, storeSave] of [
  ["still on its way", (held) => held],
  ["refused by the store", () => Promise.reject("the chat is too large to store")],
]) {
  test(`a hidden chat whose save is ${name} stays open: shown again, it is not loaded from the older store`, async () => {
    const core = new FakeCore();
    const ids = storeChats(core, 10);
    const page = await openChat(core, { clock: Date.now() });
    const loads = (id) => core.calls.filter((c) => c.cmd === "load_thread" && c.args.id === id).length;
    const show = (id) => showStoredChat(page, id);
    await show("t0");
    await page.fill(".chat-column .composer-input", "One more");
    await page.press(".chat-column .composer-input", "Enter");
    await waitFor(() => core.count("run_agent_cmd") === 1);
    // From here the store takes its time with t0's saves, or refuses them.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const save = core.handlers.save_thread;
    core.on("save_thread", async (a) => {
      if (a.thread.id === "t0") await storeSave(held);
      return save(a);
    });
    const ev = agentEvents(page, "t0");
    await ev({ kind: "assistant_chunk", text: "Answer", parent_id: null });
    await ev({ kind: "completed", summary: "" });
    await page.clock.runFor(2600);
    const saves = () => core.calls.filter((c) => c.cmd === "save_thread" && c.args.thread.id === "t0").length;
    await waitFor(() => saves() >= 3);
    for (const id of ids.slice(1)) await show(id);
    await show("t0");
    assert.equal(loads("t0"), 1);
    assert.match(await page.textContent(".chat-column .transcript"), /One more/);
    release();
  });
}

test("saves: at once after the send, 2.5 s after the first unsaved event, at once and again when a run ends", async () => {
  const core = new FakeCore();
  const page = await openChat(core, { clock: Date.now() });
  const saves = () => core.calls.filter((c) => c.cmd === "save_thread").map((c) => c.args.thread);
  const id = await sendPrompt(page, core, "Go");
  await waitFor(() => saves().length === 1);
  assert.equal(saves()[0].title, "Go");
  const ev = agentEvents(page, id);
  await ev({ kind: "assistant_chunk", text: "a", parent_id: null });
  await page.clock.runFor(1500);
  await ev({ kind: "assistant_chunk", text: "b", parent_id: null });
  await page.clock.runFor(900);
  assert.equal(saves().length, 1);
  await page.clock.runFor(200);
  await waitFor(() => saves().length === 2);
  await ev({ kind: "assistant_chunk", text: "c", parent_id: null });
  await ev({ kind: "completed", summary: "" });
  await waitFor(() => saves().length === 3);
  const atEnd = saves()[2].messages.at(-1);
  assert.equal(atEnd.endedMs, undefined, "the immediate save holds the transcript before the end is applied");
  await page.clock.runFor(2600);
  await waitFor(() => saves().length === 4);
  assert.equal(typeof saves()[3].messages.at(-1).endedMs, "number");
  assert.equal(saves()[3].messages.at(-1).text, "abc");
  await page.clock.runFor(10000);
  assert.equal(saves().length, 4);
});

test("the run's arguments: history without the new prompt, mode, model, attachments, compaction", async () => {
  const core = new FakeCore();
  core.settings.agentMode = "build";
  const page = await openChat(core);
  let id = await sendPrompt(page, core, "first");
  let args = core.last("run_agent_cmd").args.args;
  assert.deepEqual(Object.keys(args), ["sessionId", "prompt", "history", "profile", "attachments", "provider", "model", "compact"]);
  assert.deepEqual([args.prompt, args.history, args.profile, args.provider, args.model, args.compact], [
    "first", [], "build", "zevuvozered", "deepseek/deepseek-v4.1-flash", false,
  ]);
  const ev = agentEvents(page, id);
  await ev({ kind: "assistant_chunk", text: "answer one", parent_id: null });
  await ev({ kind: "context_tokens", tokens: 800000, model: "deepseek/deepseek-v4.1-flash" });
  await ev({ kind: "completed", summary: "" });
  assert.equal(await page.locator(".chat-column .composer-context").textContent(), "80%");
  assert.equal(await page.locator(".chat-column .composer-context").getAttribute("title"), "Context used: 800,000 of 1,000,000 tokens");
  await sendPrompt(page, core, "second");
  args = core.last("run_agent_cmd").args.args;
  assert.deepEqual(args.history.map((h) => [h.role, h.content]), [["user", "first"], ["assistant", "answer one"]]);
  assert.equal(args.compact, true);
  await agentEvents(page, id)({ kind: "compacted", summary: "S1", dropped: 2, input_tokens: 1, output_tokens: 1 });
  await agentEvents(page, id)({ kind: "completed", summary: "done" });
  await waitFor(() => core.threads.get(id)?.compact?.dropCount === 2);
  assert.equal(core.threads.get(id).compact.summary, "S1");
  await sendPrompt(page, core, "third");
  args = core.last("run_agent_cmd").args.args;
  assert.equal(args.history[0].content.endsWith("Summary:\n\nS1"), true);
  // A completion summary is shown but is not part of the answer's text.
  assert.deepEqual(args.history.slice(1).map((h) => h.content), ["second", "(working)"]);
});

test("a compaction marker goes before the streaming answer, which still ends and is stored", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const id = await sendPrompt(page, core, "long job");
  const ev = agentEvents(page, id);
  await ev({ kind: "compacted", summary: "Older turns", input_tokens: 0, output_tokens: 0, dropped: 3 });
  await ev({ kind: "assistant_chunk", text: "Continuing.", parent_id: null });
  await ev({ kind: "completed", summary: "" });
  const classes = await page.locator(".chat-column .transcript > .msg").evaluateAll((m) => m.map((x) => x.className));
  assert.deepEqual(classes, ["msg msg-user", "msg msg-system msg-compaction", "msg msg-assistant"]);
  assert.equal(await page.locator(".compaction-count").count(), 0);
  assert.equal(await page.locator(".assistant-pending").count(), 0);
  await page.click(".compaction-word");
  assert.equal(await page.getAttribute(".compaction-word", "title"), "Hide the summary");
  assert.equal(await page.locator(".compaction-summary").isVisible(), true);
  await waitFor(() => core.threads.get(id)?.messages?.at(-1)?.endedMs);
  const stored = core.threads.get(id).messages;
  assert.deepEqual(stored.map((m) => m.role), ["user", "system", "assistant"]);
  assert.equal(stored[2].text, "Continuing.");
});

test("titles: 40 units, never half a character; a chat whose title cut meets an emoji still saves", async () => {
  const core = new FakeCore({
    save_thread: (a) => {
      if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/.test(a.thread.title)) throw "invalid UTF-16 in title";
      core.threads.set(a.thread.id, structuredClone(a.thread));
      return null;
    },
  });
  const page = await openChat(core);
  const prompt = "a".repeat(39) + "😀 and more text";
  const id = await sendPrompt(page, core, prompt);
  await waitFor(() => core.threads.has(id));
  assert.equal(core.threads.get(id).title, "a".repeat(39));
  await page.click(".sidebar-action >> text=New chat");
  const id2 = await sendPrompt(page, core, "short one");
  await waitFor(() => core.threads.has(id2));
  assert.equal(core.threads.get(id2).title, "short one");
  await page.locator(`.thread-row[data-id="${id2}"]`).waitFor();
});

test("the queue: sends wait while a run goes on, start when it completes, stay after an error", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const id = await sendPrompt(page, core, "first");
  const ev = agentEvents(page, id);
  await page.fill(".chat-column .composer-input", "queued one");
  await page.press(".chat-column .composer-input", "Enter");
  assert.equal(await page.inputValue(".chat-column .composer-input"), "");
  assert.equal(await page.textContent(".queue-count"), "1 pending");
  await ev({ kind: "error", message: "boom" });
  assert.equal(await page.textContent(".queue-count"), "1 pending");
  assert.equal(core.count("run_agent_cmd"), 1);
  // Stop shows the stopping state until the run ends.
  await page.fill(".chat-column .composer-input", "");
  await page.locator(".chat-column .btn-send").click();
  assert.equal(core.count("run_agent_cmd"), 1, "an empty send does nothing");
  const id2 = await sendPrompt(page, core, "second");
  assert.equal(id2, id);
  await page.click(".chat-column .btn-stop");
  assert.equal(await page.getAttribute(".chat-column .btn-stop", "title"), "Stopping...");
  await waitFor(() => core.count("stop_agent") === 1);
  assert.deepEqual(core.last("stop_agent").args, { sessionId: id });
  await ev({ kind: "cancelled" });
  await waitFor(() => core.count("run_agent_cmd") === 3);
  assert.equal(core.last("run_agent_cmd").args.args.prompt, "queued one");
  assert.equal(await page.locator(".chat-column .queue-panel").isVisible(), false);
  const bubbles = await page.locator(".chat-column .user-bubble-text").allTextContents();
  assert.deepEqual(bubbles, ["first", "second", "queued one"]);
});

test("a chat deleted while its run ends does not come back", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const id = await sendPrompt(page, core, "to be deleted");
  await waitFor(() => core.threads.has(id));
  let release;
  core.on("stop_agent", () => new Promise((r) => (release = r)));
  await page.click(`.thread-row[data-id="${id}"] .thread-icon-btn[title="Delete chat"]`);
  assert.equal(await page.textContent(".confirm-message"), "“to be deleted” and all its messages will be gone. This can't be undone.");
  await page.click(".confirm-modal .btn.danger");
  await waitFor(() => release);
  // The run ends while stop_agent is still being answered.
  await emit(page, "agent-event", { kind: "assistant_chunk", session_id: id, text: "late", parent_id: null });
  await emit(page, "agent-event", { kind: "cancelled", session_id: id });
  release(null);
  await waitFor(() => core.count("delete_thread") === 1);
  await waitFor(async () => (await page.locator(".thread-row").count()) === 0);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(core.threads.has(id), false);
  assert.equal(core.calls.filter((c) => c.cmd === "save_thread" && c.at > core.last("stop_agent").at).length, 0);
  assert.equal(await page.locator(".chat-column .welcome").count(), 1, "a fresh chat is shown");
});

test("switching projects lists that project's chats; it is refused while a chat runs", async () => {
  const core = new FakeCore();
  const byProject = { "/p/a": [{ id: "a1", title: "Chat of A", updated_ms: 2 }], "/p/b": [{ id: "b1", title: "Chat of B", updated_ms: 1 }] };
  let current = "/p/a";
  core.settings.recentProjects = ["/p/a", "/p/b"];
  core.on("current_project", () => current);
  core.on("list_threads", (a) => byProject[a.project] ?? []);
  core.on("open_project", (a) => {
    if (a.path === "/p/missing") throw "folder does not exist";
    current = a.path;
    core.settings.recentProjects = [a.path, ...core.settings.recentProjects.filter((p) => p !== a.path)];
    return a.path;
  });
  const page = await openChat(core);
  assert.deepEqual(await page.locator(".thread-title").allTextContents(), ["Chat of A"]);
  const id = await sendPrompt(page, core, "busy");
  await page.click(".sidebar-recent");
  assert.equal(core.count("open_project"), 0, "no switch while a chat runs");
  await agentEvents(page, id)({ kind: "completed", summary: "" });
  await page.click(".sidebar-recent");
  await waitFor(async () => (await page.locator(".thread-title").allTextContents()).join() === "Chat of B");
  assert.deepEqual(core.last("list_threads").args, { project: "/p/b" });
  assert.equal(await page.textContent(".sidebar-current"), "b");
  assert.deepEqual(await page.locator(".sidebar-recent").allTextContents(), ["a"]);
  assert.equal(await page.locator(".chat-column .welcome").count(), 1);
  // A failed switch shows its text in the visible chat and keeps the project.
  core.settings.recentProjects = ["/p/b", "/p/missing"];
  await page.reload();
  await waitFor(async () => (await page.locator(".sidebar-recent").count()) === 1);
  await page.click(".sidebar-recent");
  await page.locator(".chat-column .assistant-text").waitFor();
  assert.equal(await page.textContent(".chat-column .assistant-text"), "Error: folder does not exist");
  assert.equal(await page.textContent(".sidebar-current"), "b");
});

test("a project switch carries no chat into the other project", async () => {
  const core = new FakeCore();
  let current = "/p/a";
  core.settings.recentProjects = ["/p/a", "/p/b"];
  core.threads.set("a1", { id: "a1", title: "Chat of A", updatedMs: 2, messages: [{ role: "user", text: "from A", segments: [] }] });
  core.on("current_project", () => current);
  core.on("list_threads", (a) => (a.project === "/p/a" ? [{ id: "a1", title: "Chat of A", updated_ms: 2 }] : []));
  core.on("open_project", (a) => {
    current = a.path;
    core.settings.recentProjects = [a.path, ...core.settings.recentProjects.filter((p) => p !== a.path)];
    return a.path;
  });
  const page = await openChat(core);
  const saveProjects = () => core.calls.filter((c) => c.cmd === "save_thread").map((c) => c.args.project);

  // The project opens but its settings cannot be read: the page stays on A, and so do its saves.
  core.on("get_settings", () => {
    throw "settings unreadable";
  });
  await page.click(".sidebar-recent");
  await page.locator(".chat-column .assistant-text").waitFor();
  assert.equal(await page.textContent(".chat-column .assistant-text"), "Error: settings unreadable");
  assert.equal(await page.textContent(".sidebar-current"), "a");
  const id = await sendPrompt(page, core, "still in A");
  await agentEvents(page, id)({ kind: "completed", summary: "" });
  await waitFor(() => saveProjects().length >= 2);
  assert.deepEqual([...new Set(saveProjects())], ["/p/a"]);

  // A chat of A still loading when B opens is not shown in B.
  core.on("get_settings", () => core.settings);
  let release;
  core.on("load_thread", () => new Promise((r) => (release = () => r(core.threads.get("a1")))));
  await page.click('.thread-row[data-id="a1"] .thread-btn');
  await waitFor(() => release);
  await page.click(".sidebar-recent");
  await waitFor(async () => (await page.textContent(".sidebar-current")) === "b");
  release();
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await page.locator(".chat-column .welcome").count(), 1);
  assert.equal(await page.locator(".chat-column .msg").count(), 0);
  assert.deepEqual(page.errors, []);
});

test("scrolled up, chunks wait unpainted until a non-chunk event; a reconnect wait counts down", async () => {
  const core = new FakeCore();
  const page = await openChat(core, { clock: Date.now() });
  const id = await sendPrompt(page, core, "long answer");
  const ev = agentEvents(page, id);
  await ev({ kind: "assistant_chunk", text: Array.from({ length: 80 }, (_, i) => `line ${i}`).join("\n"), parent_id: null });
  await page.clock.runFor(100);
  const text = page.locator(".chat-column .assistant-text").last();
  await waitFor(async () => (await text.locator("p").count()) === 80);
  await page.locator(".chat-column .transcript").hover();
  await page.mouse.wheel(0, -600);
  await waitFor(async () => page.locator(".chat-column .jump-latest").isVisible());
  await ev({ kind: "assistant_chunk", text: "\nunseen yet", parent_id: null });
  await page.clock.runFor(100);
  assert.equal(await text.locator("p").count(), 80);
  // Back at the bottom, still nothing is painted until the next event.
  await page.click(".chat-column .jump-latest");
  await page.clock.runFor(100);
  assert.equal(await text.locator("p").count(), 80);
  await ev({ kind: "reconnecting", attempt: 1, wait_ms: 5000, reason: "429 Too Many Requests" });
  assert.equal(await text.locator("p").count(), 81, "a non-chunk event paints what waited");
  const row = page.locator(".chat-column .assistant-pending");
  assert.equal(await row.textContent(), "reconnecting in 5s");
  assert.equal(await row.getAttribute("title"), "429 Too Many Requests");
  const counts = [];
  for (let i = 0; i < 5; i++) {
    await page.clock.runFor(1000);
    counts.push(Number(/^reconnecting in (\d+)s$/.exec(await row.textContent())[1]));
  }
  assert.ok(counts[0] >= 4 && counts.every((n, i) => i === 0 || n === counts[i - 1] - 1 || n === 1), String(counts));
  assert.equal(counts[4], 1);
  await ev({ kind: "notice", text: "Trying again" });
  assert.match(await row.textContent(), /^thinking \d+s$/);
  await ev({ kind: "assistant_chunk", text: "\nlive again", parent_id: null });
  await page.clock.runFor(100);
  await waitFor(async () => (await text.locator("p").last().textContent()) === "live again");
});

test("streamed text repaints once per frame, and every second frame above 24,000 changed characters", async () => {
  const core = new FakeCore();
  const page = await openChat(core, { clock: Date.now() });
  const id = await sendPrompt(page, core, "stream");
  const ev = agentEvents(page, id);
  const shown = () => page.locator(".chat-column .assistant-text").last().evaluate((n) => n.textContent.length);
  await ev({ kind: "assistant_chunk", text: "a".repeat(1000), parent_id: null });
  await page.clock.runFor(16);
  assert.equal(await shown(), 1000);
  await ev({ kind: "assistant_chunk", text: "b".repeat(30000), parent_id: null });
  await page.clock.runFor(16);
  assert.equal(await shown(), 1000, "the first frame above the limit skips");
  await page.clock.runFor(16);
  assert.equal(await shown(), 31000);
});
