// The main road as a user walks it in the real window: a project made through the folder browser, a model
// picked, a message that makes the agent stream and write a file, a long command stopped, and the chat still
// there after a restart. The model is the scripted fake service; everything else is the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By, until } from "selenium-webdriver";
import { alive, commandLine, descendants, sse, timedStream, waitFor } from "./harness.mjs";
import { useApp } from "./app.mjs";

const PICKED_MODEL = "moonshotai/Kimi-K3";
const NOTE_LINE = "Water the plants on Friday.";
// Picking the model saved the empty chat before its first prompt, so it keeps its first title.
const CHAT_TITLE = "New chat";

const WRITE = "[road:write]";
const STOP = "[road:stop]";
const replies = {
  [WRITE]: [
    // First message, first turn: reasoning and answer text stream, then, after a pause in which the text is
    // already on screen, a write_file call.
    timedStream([
      [sse.reasoning("The user wants one more line "), 0],
      [sse.reasoning("in notes.txt; I will rewrite the file with it."), 40],
      [sse.text("Adding the line "), 40],
      [sse.text("to notes.txt now."), 40],
      [sse.tool("call_write_1", "write_file", { path: "notes.txt", content: `# Notes\n${NOTE_LINE}\n` }), 1500],
      [sse.finish("tool_calls"), 0],
    ]),
    // First message, second turn: the closing answer.
    { delay_ms: 20, sse: [sse.text("Done: notes.txt "), sse.text("now ends with the new line."), sse.finish("stop")] },
  ],
  // Second message: a command that runs for half a minute unless stopped.
  [STOP]: [{
    sse: [sse.text("Starting the command."), sse.tool("call_run_1", "run_command", { command: "sleep 30" }), sse.finish("tool_calls")],
  }],
};

const ctx = useApp(replies, "road");

test("the window shows the page with the version in the header", async () => {
  assert.equal(await ctx.app.text(".app-version-text"), "v0.1.21");
  // The page showed window "main": it is mapped on the X screen at its configured size or larger.
  const window = ctx.x.visibleWindow("TESSARIVOLTA");
  assert.ok(window, "a visible window titled TESSARIVOLTA");
  assert.ok(window.width >= 900 && window.height >= 500, `window of ${window.width} x ${window.height}`);
});

let project;

test("a project made through the folder browser becomes the open project", async () => {
  await ctx.app.click(".sidebar-action[title='New project']");
  await ctx.app.driver.wait(until.elementLocated(By.css(".browser-overlay:not(.hidden) .browser-project-name")), 5000);
  // The browser starts in the default projects folder.
  const crumbs = await ctx.app.driver.wait(async () => {
    const t = await ctx.app.text(".browser-crumbs");
    return t && t.includes("TESSARIVOLTA") ? t : null;
  }, 5000);
  assert.match(crumbs, /Documents/);
  await ctx.app.$(".browser-project-name").sendKeys("garden");
  await ctx.app.click(".browser-primary");
  project = path.join(ctx.app.home.home, "Documents", "TESSARIVOLTA", "garden");
  await ctx.app.driver.wait(async () => (await ctx.app.text(".sidebar-current")) === "garden", 5000);
  assert.ok(fs.statSync(project).isDirectory());
  fs.writeFileSync(path.join(project, "notes.txt"), "# Notes\n");
});

test("a model picked in the composer is the one the run uses", async () => {
  await ctx.app.click(".chat .model-pill");
  await ctx.app.click(`.model-menu-item[data-model='${PICKED_MODEL}']`);
  await ctx.app.driver.wait(async () => (await ctx.app.text(".chat .model-pill-label")) === "Kimi K3", 5000);
});

test("a message streams reasoning and a reply, shows the write_file card and changes the file", async () => {
  await ctx.app.send(`${WRITE} add a line to notes.txt`);
  // The reasoning and the answer's first words are on screen while the run still goes on (Stop where Send was).
  await ctx.app.driver.wait(async () => /Adding the line to notes\.txt now\./.test(await ctx.app.transcript()), 5000);
  assert.ok(await ctx.app.visible(".chat .btn-stop"), "the run is still going");
  assert.ok(!(await ctx.app.visible(".chat .btn-send")));
  assert.match(await ctx.app.transcript(), /The user wants one more line in notes\.txt/);
  assert.equal(ctx.app.projectFile(project, "notes.txt"), "# Notes\n");
  await ctx.app.screenshot("e2e-road-streaming");
  await ctx.app.waitIdle();
  const transcript = await ctx.app.transcript();
  assert.match(transcript, /add a line to notes\.txt/);
  assert.match(transcript, /The user wants one more line in notes\.txt; I will rewrite the file with it\./);
  assert.match(transcript, /Adding the line to notes\.txt now\./);
  assert.match(transcript, /Done: notes\.txt now ends with the new line\./);
  const cards = await ctx.app.texts(".chat .tool-card .tool-label");
  assert.equal(cards.length, 1, `cards: ${JSON.stringify(cards)}`);
  assert.match(cards[0], /^write_file - /);
  assert.equal(ctx.app.projectFile(project, "notes.txt"), `# Notes\n${NOTE_LINE}\n`);

  // What reached the model: the picked model, the key from the keyring, the prompt once, the tools offered.
  const [first, second] = ctx.app.provider.marked(WRITE);
  assert.equal(first.path, "/chat/completions");
  assert.equal(first.headers.authorization, "Bearer sk-e2e-test-key");
  const body = JSON.parse(first.body);
  assert.equal(body.model, PICKED_MODEL);
  const prompts = body.messages.filter((m) => m.role === "user");
  assert.equal(prompts.length, 1);
  assert.ok(body.tools.some((t) => t.function.name === "write_file"));
  assert.ok(JSON.parse(second.body).messages.some((m) => m.role === "tool"));
  // Saved when the run ended, the chat is listed (as the only one).
  await ctx.app.driver.wait(async () => (await ctx.app.text(".thread-row.active .thread-title")) === CHAT_TITLE, 5000);
});

test("Stop ends a running command at once, says so and restores the chat's files", async (t) => {
  await ctx.app.send(`${STOP} run sleep 30`);
  // The command is running: a sleep below the program.
  const sleeper = await waitFor(
    "the sleep command",
    () => descendants(ctx.app.pid).find((pid) => commandLine(pid).join(" ") === "sleep 30"),
    { timeout: 10000 },
  );
  await ctx.app.driver.wait(async () => /run_command/.test((await ctx.app.texts(".chat .tool-card .tool-label")).join("\n")), 5000);
  await ctx.app.screenshot("e2e-road-command-running");
  const clicked = Date.now();
  await ctx.app.click(".chat .btn-stop");
  await ctx.app.waitIdle(10000);
  const took = Date.now() - clicked;
  t.diagnostic(`Stop to idle composer: ${took} ms`);
  assert.ok(took < 5000, `stopping took ${took} ms`);
  await waitFor("the sleep command to end", () => !alive(sleeper), { timeout: 3000 });
  const cards = await ctx.app.texts(".chat .tool-card .tool-label");
  assert.equal(cards[cards.length - 1], "run_command - stopped");
  // The chat's file changes are undone: notes.txt is as it was before the chat began.
  assert.equal(ctx.app.projectFile(project, "notes.txt"), "# Notes\n");
  // The model was not asked again after the stop.
  assert.equal(ctx.app.provider.marked(STOP).length, 1);
});

test("the chat is still listed after the program is restarted", async () => {
  // The page saves a chat at once when its run ends (as it was before the end was applied) and again 2.5 s
  // later with the settled transcript, where the command's card is done with the summary "stopped"; the
  // program saves nothing at exit, so the restart waits for that second save: in the chat's own file, not in
  // the store's temporary one beside it, which the program may not yet have renamed into place.
  const threads = path.join(ctx.app.home.appData, "threads");
  const stoppedCard = (value) =>
    !!value && typeof value === "object" &&
    ((value.kind === "tool" && value.name === "run_command" && value.summary === "stopped") ||
      Object.values(value).some(stoppedCard));
  await waitFor(
    "the settled chat on disk",
    () => fs.readdirSync(threads).some((f) => f.endsWith(".json") &&
      stoppedCard(JSON.parse(fs.readFileSync(path.join(threads, f), "utf8")))),
    { timeout: 10000, step: 100 },
  );
  await ctx.app.restart();
  await ctx.app.driver.wait(async () => (await ctx.app.text(".sidebar-current")) === "garden", 10000);
  const titles = await ctx.app.driver.wait(async () => {
    const t = await ctx.app.texts(".thread-list .thread-title");
    return t.length ? t : null;
  }, 10000);
  assert.deepEqual(titles, [CHAT_TITLE]);
  await ctx.app.click(".thread-list .thread-btn");
  await ctx.app.driver.wait(async () => /Done: notes\.txt now ends with the new line\./.test(await ctx.app.transcript()), 10000);
  // The stopped run was saved as it ended.
  const cards = await ctx.app.texts(".chat .tool-card .tool-label");
  assert.equal(cards[cards.length - 1], "run_command - stopped");
});
