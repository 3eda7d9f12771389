// The transcript model without a page: agent event sequences in, messages and segments out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TranscriptModel } from "../../ui/src/transcript_model.js";

const say = (text, parent_id = null) => ({ kind: "assistant_chunk", text, parent_id });
const think = (text, parent_id = null) => ({ kind: "reasoning_chunk", text, parent_id });
const call = (id, name, args = {}, parent_id = null) => ({
  kind: "tool_call", id, name, arguments: args, depth: parent_id ? 1 : 0, parent_id,
});
const result = (id, ok, summary, detail = null) => ({ kind: "tool_result", id, ok, summary, detail });
const subStart = (id, description) => ({ kind: "subagent_start", id, name: "task", description, depth: 1, parent_id: null });
const shot = (id, path) => result(id, true, "captured", JSON.stringify({ path }));

// A model whose clock moves one second per reading.
function newModel() {
  let t = 0;
  return new TranscriptModel({ now: () => (t += 1000) });
}

function segmentShape(s) {
  switch (s.kind) {
    case "text":
      return `text "${s.text}"`;
    case "thinking":
      return `thinking "${s.text}"${s.endedMs === undefined ? " open" : ""}`;
    case "group": {
      const items = s.items.map((t) => `${t.name} ${t.status}${t.summary ? " " + t.summary : ""}`);
      return `group d${s.depth} ${s.status}${s.closed ? " closed" : ""} [${items.join(", ")}]`;
    }
    case "subagent":
      return `subagent ${s.id} ${s.status} calls=${s.toolCalls} used=${s.toolsUsed.join("+")} "${s.text}" ${s.summary}`.trim();
    case "image":
      return `image ${s.path}${s.parentId ? " in " + s.parentId : ""}`;
    case "note":
      return `note "${s.text}"`;
    default:
      return s.kind;
  }
}

// Each message as its head line and its segments.
function shape(model) {
  return model.messages.map((m) => {
    let head = m.role;
    if (m.role === "assistant") head += `${m.streaming ? " streaming" : " ended"} "${m.text}"`;
    if (m.compaction) head += ` compaction "${m.compaction.summary}"`;
    return [head, ...m.segments.map(segmentShape)];
  });
}

const cases = [
  {
    name: "answer chunks join one text; reasoning opens a thinking block that the next answer closes",
    events: [say("Hel"), say("lo"), think("hmm "), think("right"), say("Done.")],
    want: [
      ['assistant streaming "HelloDone."', 'text "Hello"', 'thinking "hmm right"', 'text "Done."'],
    ],
  },
  {
    name: "tools group until text comes between; results settle items and the group",
    events: [
      think("plan"),
      call("c1", "read_file", { path: "a" }),
      call("c2", "grep"),
      result("c1", true, "200 lines"),
      result("c2", false, "bad pattern"),
      result("missing", true, "ignored"),
      say("ok"),
      call("c3", "write_file"),
    ],
    want: [
      [
        'assistant streaming "ok"',
        'thinking "plan"',
        "group d0 ok closed [read_file ok 200 lines, grep error bad pattern]",
        'text "ok"',
        "group d0 running [write_file running]",
      ],
    ],
  },
  {
    name: "a subagent counts its calls, keeps its own answer text and has its own tool group",
    events: [
      subStart("s1", "Write the tests"),
      call("c1", "run_command", { command: "npm test" }, "s1"),
      call("c2", "run_command", {}, "s1"),
      call("c3", "read_file", {}, "s1"),
      say("sub says", "s1"),
      think("sub reasoning is not shown", "s1"),
      result("c1", true, "passed"),
      { kind: "subagent_end", id: "s1", ok: true, summary: "tests written", tool_calls: 3, tools_used: ["run_command", "read_file"] },
      say("main"),
    ],
    want: [
      [
        'assistant streaming "main"',
        "subagent s1 ok calls=3 used=run_command+read_file \"sub says\" tests written",
        "group d1 running closed [run_command ok passed, run_command running, read_file running]",
        'text "main"',
      ],
    ],
  },
  {
    name: "a screenshot's picture is shown once, only for a successful result with a path",
    events: [
      call("c1", "take_screenshot"),
      shot("c1", "/shots/a.png"),
      call("c2", "take_screenshot"),
      shot("c2", "/shots/a.png"),
      call("c3", "take_screenshot"),
      result("c3", true, "captured", "not json"),
      call("c4", "take_screenshot"),
      result("c4", false, "failed", JSON.stringify({ path: "/shots/b.png" })),
      subStart("s1", "look"),
      call("c5", "take_screenshot", {}, "s1"),
      shot("c5", "/shots/c.png"),
    ],
    want: [
      [
        'assistant streaming ""',
        "group d0 ok [take_screenshot ok captured, take_screenshot ok captured, take_screenshot ok captured, take_screenshot error failed]",
        "image /shots/a.png",
        "subagent s1 running calls=1 used=take_screenshot \"\"",
        "group d1 ok [take_screenshot ok captured]",
        "image /shots/c.png in s1",
      ],
    ],
  },
  {
    name: "completed adds no summary that the answer already ends with, white space aside",
    events: [say("Changed the parser.\n\nAll   tests pass."), { kind: "completed", summary: " All tests\npass. " }],
    want: [['assistant ended "Changed the parser.\n\nAll   tests pass."', 'text "Changed the parser.\n\nAll   tests pass."']],
  },
  {
    name: "completed with a different summary; tools and subagents still running settle as finished",
    events: [
      call("c1", "grep"),
      subStart("s1", "side work"),
      think("still thinking"),
      { kind: "completed", summary: "Refactored." },
    ],
    want: [
      [
        'assistant ended ""',
        "group d0 ok closed [grep ok finished]",
        'subagent s1 ok calls=0 used= "" finished',
        'thinking "still thinking"',
        'text "Refactored."',
      ],
    ],
  },
  {
    name: "cancelled settles running tools as stopped; finished ones keep their result",
    events: [call("c1", "run_command"), call("c2", "grep"), result("c2", true, "3 hits"), { kind: "cancelled" }],
    want: [['assistant ended ""', "group d0 ok closed [run_command ok stopped, grep ok 3 hits]"]],
  },
  {
    name: "an error ends the answer with its text below what was said",
    events: [say("Working"), call("c1", "read_file"), { kind: "error", message: "connection lost" }],
    want: [
      [
        'assistant ended "Working\n\n**Error:** connection lost"',
        'text "Working"',
        "group d0 ok closed [read_file ok interrupted]",
        'text "**Error:** connection lost"',
      ],
    ],
  },
  {
    name: "a compaction marker goes before the streaming answer, which goes on below it",
    events: [say("before "), { kind: "compacted", summary: "the gist", input_tokens: 10, output_tokens: 2 }, say("after")],
    want: [
      ["user"],
      ['system compaction "the gist"'],
      ['assistant streaming "before after"', 'text "before after"'],
    ],
  },
  {
    name: "events after the end of a run open a new answer; notes are segments",
    events: [say("one"), { kind: "completed" }, { kind: "notice", text: "retrying" }, say("two"), { kind: "console_line", line: "x" }],
    want: [
      ["user"],
      ['assistant ended "one"', 'text "one"'],
      ['assistant streaming "two"', 'note "retrying"', 'text "two"'],
    ],
  },
];

test("event sequences make these messages and segments", () => {
  for (const c of cases) {
    const model = newModel();
    model.addUser("go", []);
    model.addAssistant();
    for (const event of c.events) model.apply(event);
    const want = c.want[0][0] === "user" ? c.want : [["user"], ...c.want];
    assert.deepEqual(shape(model), want, c.name);
  }
});

test("times: thinking ends when it closes, a reconnect wait lasts until the next event, the run's end is stamped", () => {
  const model = newModel();
  const msg = model.addAssistant(); // 1000
  model.apply(think("a")); // thinking starts at 2000
  model.apply({ kind: "reconnecting", attempt: 2, wait_ms: 4500, reason: "503" }); // 3000
  assert.deepEqual(msg.reconnect, { attempt: 2, waitMs: 4500, reason: "503", untilMs: 7500 });
  assert.equal(msg.segments[0].endedMs, undefined, "a reconnect does not close the thinking block");
  model.apply(say("b")); // thinking ends at 4000
  assert.equal(msg.reconnect, undefined);
  assert.deepEqual([msg.startedMs, msg.segments[0].startedMs, msg.segments[0].endedMs], [1000, 2000, 4000]);
  model.apply({ kind: "reconnecting", attempt: 1, wait_ms: "x" });
  assert.equal(msg.reconnect.waitMs, 0);
  model.apply({ kind: "cancelled" });
  assert.equal(msg.reconnect, undefined, "the end clears a pending reconnect");
  assert.equal(msg.endedMs, 6000);
  assert.equal(model.streamingTail(), null);
});

test("a restored transcript takes events into a new answer and stores what it shows", () => {
  const model = newModel();
  model.restore([
    { role: "user", text: "hi", segments: [] },
    { role: "assistant", text: "old", startedMs: 1, endedMs: 2, segments: [{ kind: "text", text: "old" }] },
  ]);
  model.addNotice({ kind: "auth", title: "Log in" });
  model.addNotice({ kind: "other", title: "Keep" });
  assert.deepEqual(model.removeNotices("auth").map((m) => m.text), ["Log in"]);
  model.apply(say("new"));
  assert.deepEqual(shape(model), [
    ["user"],
    ['assistant ended "old"', 'text "old"'],
    ["system"],
    ['assistant streaming "new"', 'text "new"'],
  ]);
  assert.deepEqual(
    model.snapshotForStorage().map((m) => [m.role, m.text]),
    [["user", "hi"], ["assistant", "old"], ["assistant", "new"]],
  );
});
