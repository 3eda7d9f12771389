// A provider failure as the user meets it: the service refuses the key (401), the transcript says so in words,
// and the composer takes the next message, which then runs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sse } from "./harness.mjs";
import { useApp } from "./app.mjs";

const REFUSED = "[failure:refused]";
const NEXT = "[failure:next]";
const replies = {
  [REFUSED]: [{
    status: 401,
    json: {
      error: {
        message: "Incorrect API key provided: sk-e2e-***-key.",
        type: "invalid_request_error",
        param: null,
        code: "invalid_api_key",
      },
    },
  }],
  [NEXT]: [{ sse: [sse.text("Hello again."), sse.finish("stop")] }],
};

const ctx = useApp(replies, "failure");

test("a refused key shows the provider's error in the transcript and leaves the composer usable", async () => {
  await ctx.app.send(`${REFUSED} hello`);
  await ctx.app.waitIdle();
  await ctx.app.driver.wait(async () => /returned 401/.test(await ctx.app.transcript()), 5000);
  const transcript = await ctx.app.transcript();
  assert.match(transcript, /Error: Zevuvozered returned 401: Incorrect API key provided: sk-e2e-\*\*\*-key\./);
  // A refusal is not retried.
  assert.equal(ctx.app.provider.marked(REFUSED).length, 1);

  // The composer is empty, enabled and focused on the next message, which runs.
  assert.equal(await ctx.app.driver.executeScript("return document.querySelector('.chat-column .composer-input').value"), "");
  await ctx.app.send(`${NEXT} are you there?`);
  await ctx.app.driver.wait(async () => /Hello again\./.test(await ctx.app.transcript()), 10000);
  await ctx.app.waitIdle();
  assert.equal(ctx.app.provider.marked(NEXT).length, 1);
  assert.equal(ctx.app.provider.requests.length, 2);
});
