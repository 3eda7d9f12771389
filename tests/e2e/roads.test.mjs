// Roads through the rest of the program in one session of the real window: a side chat beside a running main
// chat, a task handed to the real engine that asks the user in its dialogs, and a second launch while the
// browser pane is open. The model is the scripted fake service (the engine reaches it too); the rest is real.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { once } from "node:events";
import { By, Key, until } from "selenium-webdriver";
import { Group, alive, settlesWithin, sse, waitFor } from "./harness.mjs";
import { strays, useApp } from "./app.mjs";

const ROOT = path.resolve(import.meta.dirname, "../..");
const ENGINE_BIN = path.join(ROOT, "deps", "engine", "node_modules", ".bin");
const ASK_PACKAGE = path.join(ROOT, "tests", "fixtures", "engine_ask");

const MAIN = "[roads:main]";
const SIDE = "[roads:side]";
const HANDED = "[roads:handed]";
const ENGINE = "[roads:engine]";
const ENGINE_PROMPT = `${ENGINE} please ask me`;
const replies = {
  // The main chat: a reply begun and then held open.
  [MAIN]: [{ sse: [sse.text("Main: working on it.")], done: false, stall: true }],
  // The side chat's first question, answered at once; its second, begun and then held open.
  [SIDE]: [
    { sse: [sse.text("Side: the answer is 42."), sse.finish("stop")] },
    { sse: [sse.text("Side: looking into it")], done: false, stall: true },
  ],
  // The main chat hands a task to the engine; the closing answer.
  [HANDED]: [
    { sse: [sse.tool("call_pi_1", "pi_run", { prompt: ENGINE_PROMPT, model: "loopback/m" }), sse.finish("tool_calls")] },
    { sse: [sse.text("Main: the engine is done."), sse.finish("stop")] },
  ],
  // The engine's own turn.
  [ENGINE]: [{ sse: [sse.text("The engine heard you."), sse.finish("stop")] }],
};

const ctx = useApp(replies, "roads", {
  // The project's engine install and nothing but the loopback model for it.
  env: { PATH: `${ENGINE_BIN}:${process.env.PATH}`, PI_OFFLINE: "1" },
});

// The page's agent events, gathered in window.agentEvents.
async function watchAgentEvents() {
  await ctx.app.driver.executeScript(`
    window.agentEvents = [];
    window.addEventListener("message", (e) => {
      if (e.source === window && e.data && e.data.tessa === "event" && e.data.event === "agent-event") agentEvents.push(e.data.payload);
    });`);
}

const agentEvents = () => ctx.app.driver.executeScript("return window.agentEvents");

const sideTranscript = () => ctx.app.text(".pw-side .transcript");
const mainRunning = () => ctx.app.visible(".chat .btn-stop");

test("a side chat answers while the main chat runs; closing its tab stops its run, Stop ends the main one", async () => {
  const { app } = ctx;
  await watchAgentEvents();
  // Side chats work on the open project, and the engine runs in it.
  await app.click(".sidebar-action[title='New project']");
  await app.driver.wait(until.elementLocated(By.css(".browser-overlay:not(.hidden) .browser-project-name")), 5000);
  await app.$(".browser-project-name").sendKeys("roads");
  await app.click(".browser-primary");
  await app.driver.wait(async () => (await app.text(".sidebar-current")) === "roads", 5000);
  await app.send(`${MAIN} start the long task`);
  await waitFor("the main chat's request", () => app.provider.marked(MAIN).length === 1);
  await app.click(".panel-toggle");
  await app.send(`${SIDE} what is six times seven?`, ".pw-side");
  await app.driver.wait(async () => /Side: the answer is 42\./.test(await sideTranscript()), 10000);
  await app.driver.wait(() => app.visible(".pw-side .btn-send"), 5000);
  assert.ok(await mainRunning(), "the main chat still runs");
  assert.match(await app.transcript(), /Main: working on it\./);
  assert.doesNotMatch(await app.transcript(), /Side:/);

  await app.send(`${SIDE} and look into the logs`, ".pw-side");
  await app.driver.wait(async () => /Side: looking into it/.test(await sideTranscript()), 10000);
  await app.screenshot("road-sidechat");
  const sessionId = (await agentEvents()).find((e) => e.session_id?.startsWith("side-"))?.session_id;
  assert.ok(sessionId, "the side chat's run sent events");
  const held = app.provider.marked(SIDE)[1].number;
  assert.deepEqual(app.provider.closed.filter((n) => n === held), [], "the held reply is still open");
  await app.click(".pw-tab.active .pw-tab-x");

  // The run ends: its last event says so and the model's connection is closed.
  await waitFor("the side run's end", async () => (await agentEvents()).some((e) => e.session_id === sessionId && e.kind === "cancelled"));
  await waitFor("the held reply's connection to close", () => app.provider.closed.includes(held));
  assert.equal(await app.visible(".pw-side"), false);

  // The main chat ran all along; its Stop closes its own connection.
  assert.ok(await mainRunning(), "the main chat still runs");
  const mainReply = app.provider.marked(MAIN)[0].number;
  assert.deepEqual(app.provider.closed.filter((n) => n === mainReply), [], "the main reply is still open");
  await app.click(".chat .btn-stop");
  await waitFor("the main reply's connection to close", () => app.provider.closed.includes(mainReply));
  await app.waitIdle();
  assert.match(await app.transcript(), /Main: working on it\./);
  const main = JSON.parse(app.provider.marked(MAIN)[0].body);
  const side = JSON.parse(app.provider.marked(SIDE)[1].body);
  assert.deepEqual(main.messages.filter((m) => m.role === "user").map((m) => m.content), [`${MAIN} start the long task`]);
  assert.deepEqual(
    side.messages.filter((m) => m.role !== "system").map((m) => [m.role, m.content]),
    [["user", `${SIDE} what is six times seven?`], ["assistant", "Side: the answer is 42."], ["user", `${SIDE} and look into the logs`]],
  );
  assert.equal(app.provider.marked(MAIN).length, 1);
  assert.equal(app.provider.marked(SIDE).length, 2);
});

test("a task handed to the real engine asks in its dialogs and answers the run", async () => {
  const { app } = ctx;
  fs.mkdirSync(path.join(app.home.home, ".pi", "agent"), { recursive: true });
  fs.writeFileSync(path.join(app.home.home, ".pi", "agent", "models.json"), JSON.stringify({
    providers: {
      loopback: {
        baseUrl: `${app.provider.baseUrl}/v1`,
        api: "openai-completions",
        apiKey: "k",
        models: [{ id: "m", name: "M", contextWindow: 32000, maxTokens: 1024 }],
      },
    },
  }));
  // The package whose questions the engine asks before a run that says "ask me".
  const installed = await app.invoke("pi_install_package", { source: ASK_PACKAGE });
  assert.ok(installed.ok, `installing the package failed: ${installed.value}`);

  await app.send(`${HANDED} hand it to the engine`);
  const dialog = async (title) => {
    await app.driver.wait(async () => (await app.text(".ask-modal .ask-title")) === title, 30000);
    return app.$(".ask-modal");
  };
  await dialog("Go ahead?");
  // The question comes from the engine's own process (it names itself "pi"), which the program started.
  assert.ok(strays(app.pid).some(({ command }) => command === "pi"), JSON.stringify(strays(app.pid)));
  assert.equal(await app.text(".ask-modal .ask-message"), "The fixture asks four questions.");
  await app.screenshot("road-engine");
  await app.click(".ask-modal .btn.primary");
  await dialog("Pick a colour");
  assert.deepEqual(await app.texts(".ask-modal .ask-option"), ["red", "green", "blue"]);
  await app.click(By.xpath("//button[contains(@class,'ask-option') and text()='green']"));
  await dialog("Edit the note");
  await (await app.$(".ask-modal .ask-editor")).sendKeys(Key.END, ", then a second");
  await app.click(".ask-modal .btn.primary");
  await dialog("Your name");
  await (await app.$(".ask-modal .ask-input")).sendKeys("Ann", Key.ENTER);

  await app.driver.wait(async () => /Main: the engine is done\./.test(await app.transcript()), 30000);
  await app.waitIdle();
  // The engine took the answers to its model, and its answer went back to the main chat's model.
  const [engineTurn] = app.provider.marked(ENGINE);
  const last = app.provider.marked(HANDED).at(-1);
  assert.equal(engineTurn.path, "/v1/chat/completions");
  assert.ok(engineTurn.body.includes(String.raw`answers: [true,\"green\",\"first line, then a second\",\"Ann\"]`), engineTurn.body);
  const toolMessage = JSON.parse(last.body).messages.at(-1);
  assert.equal(toolMessage.role, "tool");
  assert.equal(JSON.parse(toolMessage.content).output, "The engine heard you.");
  assert.deepEqual(await app.texts(".chat .tool-card .tool-label"), ["Spawned sub agents"]);
  assert.match(await app.text(".chat .tool-card .tool-body"), /"prompt": "\[roads:engine\] please ask me"[^]*result\n[^]*The engine heard you\./);
});

test("a second launch while the browser pane is open brings the window back with the pane", async (t) => {
  const { app } = ctx;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end('<!doctype html><title>Magenta</title><body style="margin:0;background:#f0f">');
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  t.after(() => server.close());
  const url = `http://127.0.0.1:${server.address().port}/`;

  // A browser tab of the side panel, an address typed into it: the page shows in the native pane.
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("t").keyUp(Key.CONTROL).perform();
  const field = await app.driver.wait(until.elementLocated(By.css(".pw-browser:not([hidden]) .browser-url")), 10000);
  await app.driver.wait(until.elementIsVisible(field), 10000);
  await field.sendKeys(url, Key.ENTER);
  await waitFor("the pane to show the page", async () => {
    const state = await app.invoke("pane_browser_state");
    return state.ok && state.value.ready && state.value.url === url;
  }, { timeout: 15000, step: 100 });
  const stage = await app.driver.executeScript(
    "const r = document.querySelector('.pw-browser:not([hidden]) .browser-stage').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  const paneShown = () => app.windowPicture()?.at(...stage).join() === "255,0,255";
  await waitFor("the pane in the window", paneShown, { timeout: 10000, step: 100 });

  // Looked up until found: an X client that cannot reach a loaded X server at once finds nothing.
  const window = await waitFor("the window on screen", () => app.x.visibleWindow("TESSARIVOLTA"), { timeout: 10000 });
  app.x.tool(["xdotool", "windowminimize", window.id]);
  await waitFor("the window to be minimised", () => !app.x.visibleWindow("TESSARIVOLTA"));
  const second = new Group(app.binary, [], { env: app.env, log: path.join(app.home.logs, "second.log") });
  const { code } = (await settlesWithin(second.exited, 15000)) ? await second.exited : { code: "still running" };
  if (second.alive()) await second.stop();
  assert.equal(code, 0, "the second copy handed over and ended");
  await waitFor("the window back", () => app.x.visibleWindow("TESSARIVOLTA"), { timeout: 10000 });
  await waitFor("the pane still in the window", paneShown, { timeout: 10000, step: 100 });
  assert.equal(app.x.tool(["xdotool", "getactivewindow"]).trim(), app.x.visibleWindow("TESSARIVOLTA").id);
  assert.equal((await app.invoke("pane_browser_state")).value.url, url);
  assert.equal(alive(app.pid), true, "the same program still runs");
  await app.screenshot("road-second-launch");
});
