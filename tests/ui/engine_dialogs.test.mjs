// The running task's questions against a fake core: one dialog at a time in arrival order, every kind of
// question and its answer through pi_ui_response, Escape and a click outside, and a question that times out.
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

const question = (id, method, extra = {}) => ({
  id, method, title: null, message: null, options: null, placeholder: null, prefill: null, timeoutMs: null, ...extra,
});

async function openPage() {
  const core = new FakeCore();
  core.on("pi_ui_response", () => null);
  const page = await bench.open({ core });
  await waitFor(() => core.count("plugin:window|set_focus"));
  return { core, page };
}

// A button of the open question's dialog (the composer behind it has buttons of the same names).
const ask = (page, name) => page.locator(".ask-modal").getByRole("button", { name, exact: true });

const answers = (core) => core.calls.filter((c) => c.cmd === "pi_ui_response").map((c) => c.args);

test("two questions arriving together are asked one after the other, each answered once", async () => {
  const { core, page } = await openPage();
  // The first answer's command fails: the next question still shows.
  core.on("pi_ui_response", (a) => {
    if (a.id === "q1") throw "no such dialog";
    return null;
  });
  await emit(page, "pi-ui-request", question("q1", "confirm", { title: "  Go ahead?  ", message: "line one\nline two" }));
  await emit(page, "pi-ui-request", question("q2", "select", { message: "not shown", options: ["red", "green"] }));
  const modal = page.locator(".modal.ask-modal");
  await modal.waitFor();
  assert.equal(await modal.count(), 1);
  assert.equal(await page.textContent(".ask-title"), "Go ahead?");
  assert.equal(await page.textContent(".ask-message"), "line one\nline two");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Yes");
  await ask(page, "Yes").click();
  await waitFor(() => answers(core).length === 1);
  assert.deepEqual(answers(core)[0], { id: "q1", answer: { confirmed: true } });

  await waitFor(async () => (await page.locator(".ask-title").textContent()) === "A question from the running task");
  assert.equal(await page.locator(".ask-message").count(), 0, "a choice shows no message");
  assert.deepEqual(await page.locator(".ask-option").allTextContents(), ["red", "green"]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "red");
  await ask(page, "green").click();
  await waitFor(() => answers(core).length === 2);
  assert.deepEqual(answers(core)[1], { id: "q2", answer: { value: "green" } });
  await waitFor(async () => (await modal.count()) === 0);
  assert.deepEqual(page.errors, []);
});

test("every kind of question gives its own answer; Escape and a click outside cancel", async () => {
  const { core, page } = await openPage();
  const cases = [
    // [request, how to answer, the answer sent]
    [question("e1", "editor", { prefill: null }), async () => ask(page, "Save").click(), { value: "" }],
    [question("e2", "editor", { prefill: "draft" }), async () => {
      await page.fill(".ask-editor", "draft\nmore");
      await ask(page, "Save").click();
    }, { value: "draft\nmore" }],
    [question("i1", "input", { placeholder: "a name" }), async () => {
      assert.equal(await page.getAttribute(".ask-input", "placeholder"), "a name");
      await page.keyboard.type("   ");
      await page.keyboard.press("Enter");
    }, { value: "   " }],
    [question("o1", "something-else"), async () => ask(page, "Send").click(), { value: "" }],
    [question("s1", "select", { options: [] }), async () => {
      assert.deepEqual(await page.locator(".ask-modal button").allTextContents(), ["Skip"]);
      await ask(page, "Skip").click();
    }, { cancelled: true }],
    [question("c1", "confirm"), async () => ask(page, "No").click(), { confirmed: false }],
    [question("x1", "confirm"), async () => page.keyboard.press("Escape"), { cancelled: true }],
    [question("x2", "input"), async () => page.mouse.click(5, 5), { cancelled: true }],
  ];
  for (const [request, act, expected] of cases) {
    const before = answers(core).length;
    await emit(page, "pi-ui-request", request);
    await page.locator(".ask-modal").waitFor();
    await act();
    await waitFor(() => answers(core).length === before + 1);
    assert.deepEqual(answers(core).at(-1), { id: request.id, answer: expected }, request.id);
    await waitFor(async () => (await page.locator(".ask-modal").count()) === 0);
  }
});

test("a question that times out closes its dialog and answers cancelled; 0 never times out", async () => {
  const { core, page } = await openPage();
  await emit(page, "pi-ui-request", question("t0", "confirm", { timeoutMs: 0 }));
  await emit(page, "pi-ui-request", question("t1", "input", { timeoutMs: 300 }));
  await page.locator(".ask-modal").waitFor();
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(answers(core).length, 0, "a time-out of 0 is no time-out");
  await ask(page, "Yes").click();
  await waitFor(() => answers(core).length === 2, { timeout: 3000 });
  assert.deepEqual(answers(core)[1], { id: "t1", answer: { cancelled: true } });
  await waitFor(async () => (await page.locator(".ask-modal").count()) === 0);
});

test("time-outs past what a page timer holds (2^31 ms and more) wait for the user instead of cancelling at once", async () => {
  const { core, page } = await openPage();
  for (const [id, timeoutMs] of [["long1", 2 ** 31], ["long2", 2 ** 40]]) {
    await emit(page, "pi-ui-request", question(id, "confirm", { timeoutMs }));
    await page.locator(".ask-modal").waitFor();
    await ask(page, "Yes").click();
    await waitFor(() => answers(core).some((a) => a.id === id));
  }
  assert.deepEqual(answers(core), [
    { id: "long1", answer: { confirmed: true } },
    { id: "long2", answer: { confirmed: true } },
  ]);
});
