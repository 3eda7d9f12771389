// The whole road of an engine question, with the real core (serving mode), the real engine and the page: the
// agent delegates to the engine, the engine's local test package asks its four questions, the page shows them
// one at a time, and the answers reach the engine, which hands them on to its model.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { realCoreBinary, signedIn, startBench, startFakeModel, startRealCore, waitFor } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const engineBin = path.join(root, "deps/engine/node_modules/.bin");
const askPackage = path.join(root, "tests/fixtures/engine_ask");
const skipReason = !realCoreBinary()
  ? "tessa-invoke was not built (TESSA_BIN_DIR/tessa-invoke is missing)"
  : !existsSync(path.join(engineBin, "pi"))
    ? "the engine is not installed (scripts/install-deps.sh)"
    : false;

let bench;
let core;
before(async () => {
  if (skipReason) return;
  core = await startRealCore({ PATH: `${engineBin}:${process.env.PATH}`, PI_OFFLINE: "1" });
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  if (bench) await bench.close();
  if (core) await core.stop();
});

test("the engine's four questions are asked on the page and the answers reach the engine", { skip: skipReason }, async (t) => {
  const model = await startFakeModel([
    { tools: [{ id: "call_1", name: "pi_run", arguments: { prompt: "please ask me", model: "loopback/m" } }] },
    ["The engine ", "is done."],
    ["Delegated."],
  ]);
  t.after(() => model.close());
  // The engine's own model settings point at the same fake service.
  mkdirSync(path.join(core.home, ".pi/agent"), { recursive: true });
  writeFileSync(
    path.join(core.home, ".pi/agent/models.json"),
    JSON.stringify({
      providers: {
        loopback: {
          baseUrl: model.url,
          api: "openai-completions",
          apiKey: "k",
          models: [{ id: "m", name: "M", contextWindow: 32000, maxTokens: 1024 }],
        },
      },
    }),
  );
  await core.invoke("pi_install_package", { source: askPackage });
  const status = await core.invoke("pi_status", {});
  assert.deepEqual(status.packages.map((p) => p.path), [askPackage]);
  await core.invoke("save_settings", { provider: "zevuvozered", model: "deepseek/deepseek-v4-pro", baseUrl: model.url, maxIterations: 5 });
  await core.invoke("set_runtime_key", { provider: "zevuvozered", key: "test-key" });

  const page = await bench.open({ serve: core.serve, storage: signedIn });
  await page.locator(".chat-column .composer-input").waitFor();
  await page.fill(".chat-column .composer-input", "Hand it to the engine");
  await page.press(".chat-column .composer-input", "Enter");

  const dialog = page.locator(".ask-modal");
  const button = (name) => dialog.getByRole("button", { name, exact: true });
  const title = async () => {
    await dialog.waitFor({ timeout: 30000 });
    return dialog.locator(".ask-title").textContent();
  };
  assert.equal(await title(), "Go ahead?");
  await button("Yes").click();
  await waitFor(async () => (await title()) === "Pick a colour", { timeout: 10000 });
  await button("green").click();
  await waitFor(async () => (await title()) === "Edit the note", { timeout: 10000 });
  assert.equal(await dialog.locator(".ask-editor").inputValue(), "first line");
  await dialog.locator(".ask-editor").fill("first line\nsecond line");
  await button("Save").click();
  await waitFor(async () => (await title()) === "Your name", { timeout: 10000 });
  await page.keyboard.type("Ann");
  await page.keyboard.press("Enter");

  const answer = page.locator(".chat-column .msg-assistant .assistant-text").last();
  await waitFor(async () => (await answer.count()) && (await answer.textContent()) === "Delegated.", { timeout: 30000 });
  assert.equal(model.requests.length, 3);
  // The engine's model turn carries what the user answered.
  assert.ok(
    JSON.stringify(model.requests[1].body).includes(JSON.stringify('answers: [true,"green","first line\\nsecond line","Ann"]').slice(1, -1)),
    "the answers reached the engine",
  );
  const toolTurn = model.requests[2].body.messages.find((m) => m.role === "tool");
  assert.deepEqual(JSON.parse(toolTurn.content), { exitCode: 0, ok: true, output: "The engine is done." });
  await page.close();
});
