// Pure page logic: the model catalogue and its labels, formatters, tool texts, the markdown renderer, the
// command table's argument shapes, run history, paste names, queue order and path crumbs.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as models from "../../ui/src/model_catalog.js";
import * as formats from "../../ui/src/formatters.js";
import * as tools from "../../ui/src/tool_display.js";
import { renderMarkdown } from "../../ui/src/markdown.js";
import { createCommands } from "../../ui/src/commands.js";
import { buildRunHistory, wantsCompaction } from "../../ui/src/history.js";
import { pasteName, reorderIds } from "../../ui/src/composer_rules.js";
import { crumbsOf, projectName } from "../../ui/src/paths.js";
import { menuOptions, effortIndexAt } from "../../ui/src/pickers_rules.js";
import { migrate, snapshotMessages } from "../../ui/src/transcript_store.js";

// Every catalogue entry: provider, model id, label, context.
const pinnedCatalog = [
  ["zevuvozered", "deepseek/deepseek-v4-flash", "DeepSeek V4 Flash (latest)", "1M"],
  ["zevuvozered", "deepseek/deepseek-v4-flash-fast", "DeepSeek V4 Flash Fast", "1M"],
  ["zevuvozered", "deepseek/deepseek-v4-flash-vision-exp", "DeepSeek V4 Flash Vision (exp)", "1M"],
  ["zevuvozered", "deepseek/deepseek-v4-pro", "DeepSeek V4 Pro (latest)", "1M"],
  ["zevuvozered", "deepseek/deepseek-v4.1-flash", "DeepSeek V4.1 Flash", "1M"],
  ["zevuvozered", "google/gemini-3.7-flash", "Gemini 3.7 Flash", "1M"],
  ["zevuvozered", "google/gemini-3.8-flash", "Gemini 3.8 Flash", "1M"],
  ["zevuvozered", "zai-org/GLM-5", "GLM-5", "200K"],
  ["zevuvozered", "zai-org/GLM-5.1", "GLM-5.1", "200K"],
  ["zevuvozered", "zai-org/GLM-5.2", "GLM-5.2", "1M"],
  ["zevuvozered", "zai-org/GLM-5.2-Fast", "GLM-5.2 Fast", "1M"],
  ["zevuvozered", "zai-org/GLM-5.3", "GLM-5.3", "1M"],
  ["zevuvozered", "z-ai/glm-5.3-flash", "GLM-5.3 Flash", "1M"],
  ["zevuvozered", "gpt-5.6-luna", "GPT-5.6 Luna", "1.1M"],
  ["zevuvozered", "gpt-5.6-sol", "GPT-5.6 Sol", "1.1M"],
  ["zevuvozered", "xai/grok-4.5", "Grok 4.5", "500K"],
  ["zevuvozered", "xai/grok-4.6", "Grok 4.6", "500K"],
  ["zevuvozered", "thinkingmachines/inkling", "Inkling", "256K"],
  ["zevuvozered", "thinkingmachines/inkling-small", "Inkling Small", "1M"],
  ["zevuvozered", "moonshotai/Kimi-K2.5", "Kimi K2.5", "256K"],
  ["zevuvozered", "moonshotai/Kimi-K2.6", "Kimi K2.6", "256K"],
  ["zevuvozered", "moonshotai/Kimi-K2.7-Code", "Kimi K2.7 Code", "256K"],
  ["zevuvozered", "moonshotai/Kimi-K2.7-Code-Highspeed", "Kimi K2.7 Code HighSpeed", "262K"],
  ["zevuvozered", "moonshotai/Kimi-K3", "Kimi K3", "1M"],
  ["zevuvozered", "poolside/laguna-s-2.1-free", "Laguna S 2.1", "256K"],
  ["zevuvozered", "inclusionai/ling-3.0-flash-sante:free", "Ling 3.0 Flash Sante", "262K"],
  ["zevuvozered", "meituan/LongCat-2.0:free", "LongCat 2.0", "1M"],
  ["zevuvozered", "xiaomi/mimo-v2.5", "MiMo V2.5", "1M"],
  ["zevuvozered", "xiaomi/mimo-v2.5-pro", "MiMo V2.5 Pro", "1M"],
  ["zevuvozered", "MiniMaxAI/MiniMax-M2.5", "MiniMax M2.5", "200K"],
  ["zevuvozered", "MiniMaxAI/MiniMax-M2.7", "MiniMax M2.7", "200K"],
  ["zevuvozered", "MiniMaxAI/MiniMax-M3", "MiniMax M3", "1M"],
  ["zevuvozered", "meta/muse-spark-1.2", "Muse Spark 1.2", "1M"],
  ["zevuvozered", "meta/muse-spark-1.2-contributor", "Muse Spark 1.2 Contributor", "1M"],
  ["zevuvozered", "meta/muse-spark-1.3", "Muse Spark 1.3", "1M"],
  ["zevuvozered", "meta/muse-spark-1.3-contributor", "Muse Spark 1.3 Contributor", "1M"],
  ["zevuvozered", "nvidia/nemotron-3-ultra-550b-a55b", "Nemotron 3 Ultra", "1M"],
  ["zevuvozered", "Qwen/Qwen3.6-Max-Preview", "Qwen 3.6 Max Preview", "200K"],
  ["zevuvozered", "Qwen/Qwen3.6-Plus", "Qwen 3.6 Plus", "200K"],
  ["zevuvozered", "Qwen/Qwen3.7-Flash", "Qwen 3.7 Flash", "1M"],
  ["zevuvozered", "Qwen/Qwen3.7-Max", "Qwen 3.7 Max", "1M"],
  ["zevuvozered", "Qwen/Qwen3.7-Plus", "Qwen 3.7 Plus", "1M"],
  ["zevuvozered", "Qwen/Qwen3.8-27B", "Qwen 3.8 27B", "262K"],
  ["zevuvozered", "Qwen/Qwen3.8-Flash", "Qwen 3.8 Flash", "1M"],
  ["zevuvozered", "Qwen/Qwen3.8-Max", "Qwen 3.8 Max", "1M"],
  ["zevuvozered", "Qwen/Qwen3.8-Max-0902", "Qwen 3.8 Max 0902", "1M"],
  ["zevuvozered", "stepfun/Step-3.5-Flash", "Step 3.5 Flash", "1M"],
  ["zevuvozered", "stepfun/Step-3.7-Flash", "Step 3.7 Flash", "256K"],
  ["zevuvozered", "tencent/hy3-paid", "Tencent Hy3", "262K"],
  ["zevuvozered", "tencent/hy4-preview", "Tencent Hy4 Preview", "1M"],
  ["opencode", "claude-fable-5", "Claude Fable 5", "1M"],
  ["opencode", "claude-fable-5-1", "Claude Fable 5.1", "1M"],
  ["opencode", "claude-opus-5", "Claude Opus 5", "1M"],
  ["opencode", "claude-opus-4-8", "Claude Opus 4.8", "1M"],
  ["opencode", "claude-opus-4-7", "Claude Opus 4.7", "1M"],
  ["opencode", "claude-opus-4-6", "Claude Opus 4.6", "1M"],
  ["opencode", "claude-opus-4-5", "Claude Opus 4.5", "200K"],
  ["opencode", "claude-sonnet-5", "Claude Sonnet 5", "1M"],
  ["opencode", "claude-sonnet-4-6", "Claude Sonnet 4.6", "1M"],
  ["opencode", "claude-sonnet-4-5", "Claude Sonnet 4.5", "1M"],
  ["opencode", "claude-sonnet-4", "Claude Sonnet 4", "200K"],
  ["opencode", "claude-haiku-4-5", "Claude Haiku 4.5", "200K"],
  ["opencode", "gemini-3.8-flash", "Gemini 3.8 Flash", "1M"],
  ["opencode", "gemini-3.7-flash", "Gemini 3.7 Flash", "1M"],
  ["opencode", "gemini-3.6-flash", "Gemini 3.6 Flash", "1M"],
  ["opencode", "gemini-3.5-flash", "Gemini 3.5 Flash", "1M"],
  ["opencode", "gemini-3.5-flash-lite", "Gemini 3.5 Flash Lite", "1M"],
  ["opencode", "gemini-3.1-pro", "Gemini 3.1 Pro", "1M"],
  ["opencode", "gemini-3-flash", "Gemini 3 Flash", "1M"],
  ["opencode", "gpt-6-astra", "GPT 6 Astra", "1.1M"],
  ["opencode", "gpt-5.6-sol", "GPT 5.6 Sol", "1.1M"],
  ["opencode", "gpt-5.6-terra", "GPT 5.6 Terra", "1.1M"],
  ["opencode", "gpt-5.6-luna", "GPT 5.6 Luna", "1.1M"],
  ["opencode", "gpt-5.5", "GPT 5.5", "400K"],
  ["opencode", "gpt-5.5-pro", "GPT 5.5 Pro", "400K"],
  ["opencode", "gpt-5.4", "GPT 5.4", "400K"],
  ["opencode", "gpt-5.4-pro", "GPT 5.4 Pro", "400K"],
  ["opencode", "gpt-5.4-mini", "GPT 5.4 Mini", "400K"],
  ["opencode", "gpt-5.4-nano", "GPT 5.4 Nano", "400K"],
  ["opencode", "gpt-5.3-codex", "GPT 5.3 Codex", "400K"],
  ["opencode", "gpt-5.3-codex-spark", "GPT 5.3 Codex Spark", "400K"],
  ["opencode", "gpt-5.2", "GPT 5.2", "400K"],
  ["opencode", "gpt-5.2-codex", "GPT 5.2 Codex", "400K"],
  ["opencode", "gpt-5.1", "GPT 5.1", "400K"],
  ["opencode", "gpt-5.1-codex-max", "GPT 5.1 Codex Max", "400K"],
  ["opencode", "gpt-5.1-codex", "GPT 5.1 Codex", "400K"],
  ["opencode", "gpt-5.1-codex-mini", "GPT 5.1 Codex Mini", "400K"],
  ["opencode", "gpt-5", "GPT 5", "400K"],
  ["opencode", "gpt-5-codex", "GPT 5 Codex", "400K"],
  ["opencode", "gpt-5-nano", "GPT 5 Nano", "400K"],
  ["opencode", "grok-4.6", "Grok 4.6", "500K"],
  ["opencode", "grok-4.5", "Grok 4.5", "500K"],
  ["opencode", "grok-build-0.1", "Grok Build 0.1", "256K"],
  ["opencode", "muse-spark-1.3", "Muse Spark 1.3", "1M"],
  ["opencode", "muse-spark-1.2", "Muse Spark 1.2", "1M"],
  ["opencode", "deepseek-v4-pro", "DeepSeek V4 Pro", "1M"],
  ["opencode", "deepseek-v4-flash", "DeepSeek V4 Flash", "1M"],
  ["opencode", "deepseek-v4-flash-vision-exp", "DeepSeek V4 Flash Vision (exp)", "1M"],
  ["opencode", "glm-5.3-flash", "GLM 5.3 Flash", "1M"],
  ["opencode", "glm-5.3", "GLM 5.3", "1M"],
  ["opencode", "glm-5.2", "GLM 5.2", "1M"],
  ["opencode", "glm-5.1", "GLM 5.1", "200K"],
  ["opencode", "glm-5", "GLM 5", "200K"],
  ["opencode", "minimax-m3", "MiniMax M3", "1M"],
  ["opencode", "minimax-m2.7", "MiniMax M2.7", "200K"],
  ["opencode", "minimax-m2.5", "MiniMax M2.5", "200K"],
  ["opencode", "kimi-k3", "Kimi K3", "1M"],
  ["opencode", "kimi-k2.7-code", "Kimi K2.7 Code", "256K"],
  ["opencode", "kimi-k2.6", "Kimi K2.6", "256K"],
  ["opencode", "kimi-k2.5", "Kimi K2.5", "256K"],
  ["opencode", "qwen3.6-plus", "Qwen3.6 Plus", "200K"],
  ["opencode", "qwen3.5-plus", "Qwen3.5 Plus", "200K"],
  ["opencode", "big-pickle", "Big Pickle", "256K"],
  ["opencode", "deepseek-v4-flash-free", "DeepSeek V4 Flash Free", "1M"],
  ["opencode", "muse-spark-1.3-contributor-free", "Muse Spark 1.3 Contributor (Free)", "1M"],
  ["opencode", "muse-spark-1.2-contributor-free", "Muse Spark 1.2 Contributor (Free)", "1M"],
  ["opencode", "mimo-v2.5-free", "MiMo V2.5 (Free)", "1M"],
  ["opencode", "ling-3.0-flash-fin-free", "Ling 3.0 Flash Fin (Free)", "262K"],
  ["opencode", "nemotron-3-ultra-free", "Nemotron 3 Ultra (Free)", "1M"],
  ["opencode", "nemotron-3.5-lightning-free", "Nemotron 3.5 Lightning (Free)", "1M"],
];

test("the catalogue holds every model with its pinned label and context, in order", () => {
  const actual = models.modelCatalog.flatMap((p) => p.models.map((m) => [p.id, m.model, m.label, m.context]));
  assert.deepEqual(actual, pinnedCatalog);
  for (const p of models.modelCatalog) {
    assert.ok(p.models.some((m) => m.model === p.defaultModel), `${p.id} default model is listed`);
    for (const m of p.models) assert.equal(m.providerLabel, p.label);
  }
  assert.deepEqual(
    models.modelCatalog.map((p) => [p.id, p.label, p.defaultModel, p.models.length]),
    [
      ["zevuvozered", "Zevuvozered", "deepseek/deepseek-v4.1-flash", 50],
      ["opencode", "OpenCode", "deepseek-v4-flash", 70],
    ],
  );
});

test("the model menu merges exactly the 22 respelled opencode models and has 98 entries", () => {
  const merged = [
    "gemini-3.8-flash", "gemini-3.7-flash", "gpt-5.6-sol", "gpt-5.6-luna", "grok-4.6", "grok-4.5",
    "muse-spark-1.3", "muse-spark-1.2", "deepseek-v4-flash-vision-exp", "glm-5.3-flash", "glm-5.3", "glm-5.2",
    "glm-5.1", "glm-5", "minimax-m3", "minimax-m2.7", "minimax-m2.5", "kimi-k3", "kimi-k2.7-code", "kimi-k2.6",
    "kimi-k2.5", "qwen3.6-plus",
  ];
  const options = menuOptions({ provider: "zevuvozered", model: "deepseek/deepseek-v4.1-flash" });
  assert.equal(options.length, 98);
  const shownOpencode = new Set(options.filter((o) => o.provider === "opencode").map((o) => o.model));
  const hidden = models.modelCatalog[1].models.map((m) => m.model).filter((id) => !shownOpencode.has(id));
  assert.deepEqual(hidden, merged);

  // A selected respelled model takes the first spelling's place.
  const withSol = menuOptions({ provider: "opencode", model: "gpt-5.6-sol" });
  assert.equal(withSol.length, 98);
  const at = options.findIndex((o) => o.model === "gpt-5.6-sol");
  assert.deepEqual([withSol[at].provider, withSol[at].label], ["opencode", "GPT 5.6 Sol"]);
  assert.deepEqual([options[at].provider, options[at].label], ["zevuvozered", "GPT-5.6 Sol"]);
});

test("labels, context sizes and effort words", () => {
  const cases = [
    [models.modelLabel("opencode", "gpt-5.6-sol"), "GPT 5.6 Sol"],
    [models.modelLabel("zevuvozered", "gpt-5.6-sol"), "GPT-5.6 Sol"],
    [models.modelLabel("zevuvozered", "my-model"), "my-model"],
    [models.modelLabel("nobody", "gpt-5"), "gpt-5"],
    [models.contextSizeOf("gpt-5.6-sol"), 1_100_000],
    [models.contextSizeOf("tencent/hy3-paid"), 262_000],
    [models.contextSizeOf("claude-haiku-4-5"), 200_000],
    [models.contextSizeOf("unknown"), 0],
    [models.normalizeEffort(" HIGH "), "high"],
    [models.normalizeEffort("ultra"), "medium"],
    [models.normalizeEffort(""), "medium"],
    [models.normalizeEffort(undefined), "medium"],
    [models.normalizeEffort("MAX"), "max"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.equal(models.findProvider("OpenCode"), undefined);
});

test("formatters", () => {
  const cases = [
    [formats.formatDuration, 0, "1s"], [formats.formatDuration, 400, "1s"], [formats.formatDuration, 1500, "2s"],
    [formats.formatDuration, 59499, "59s"], [formats.formatDuration, 59500, "1m"],
    [formats.formatDuration, 61000, "1m 1s"], [formats.formatDuration, 3600000, "60m"],
    [formats.formatTokenCount, 999, "999"], [formats.formatTokenCount, 1000, "1K"],
    [formats.formatTokenCount, 1500, "1.5K"], [formats.formatTokenCount, 12345, "12.3K"],
    [formats.formatTokenCount, 999999, "1000K"], [formats.formatTokenCount, 2000000, "2M"],
    [formats.formatBytes, 1023, "1023 B"], [formats.formatBytes, 1024, "1 KB"], [formats.formatBytes, 1536, "2 KB"],
    [formats.formatBytes, 1048576, "1.0 MB"], [formats.formatBytes, 2.5 * 2 ** 30, "2.5 GB"],
    [formats.formatTokenUsage, { tokensIn: 0, tokensOut: 0 }, ""],
    [formats.formatTokenUsage, { tokensIn: 0, tokensOut: 1200 }, "· 1.2K out"],
    [formats.formatTokenUsage, { tokensIn: 12345, tokensOut: 7 }, "· 12.3K in · 7 out"],
  ];
  for (const [fn, input, want] of cases) assert.equal(fn(input), want, `${fn.name}(${JSON.stringify(input)})`);
});

test("tool activity texts", () => {
  const path49 = "p".repeat(49);
  const cases = [
    [tools.toolTarget({ name: "x", args: { path: 5, command: "ls" } }), ""],
    [tools.toolTarget({ name: "x", args: { path: null, command: " ls -la " } }), "ls -la"],
    [tools.toolTarget({ name: "x", args: { path: path49 } }), "p".repeat(45) + "..."],
    [tools.toolTarget({ name: "x" }), ""],
    [tools.toolRunningLine({ name: "read_file", args: { path: "docs/notes.md" } }), "Reading docs/notes.md..."],
    [tools.toolRunningLine({ name: "browser_click", args: {} }), "Running browser_click..."],
    [tools.toolRunningLine({ name: "constructor", args: {} }), "Running constructor..."],
    [
      tools.toolGroupSummary([{ name: "read_file" }, { name: "browser_click" }, { name: "read_file" }]),
      "Read 2 times, browser_click",
    ],
    [tools.toolGroupSummary([]), "Working..."],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.equal(formats.bytesToBase64(new Uint8Array([0, 255, 104, 105])), "AP9oaQ==");
  const big = new Uint8Array(70000).map((_, i) => i & 255);
  assert.equal(formats.bytesToBase64(big), Buffer.from(big).toString("base64"));
});

test("text cuts never split a character", () => {
  const cases = [
    [formats.cutText("a".repeat(39) + "😀tail", 40), "a".repeat(39)],
    [formats.cutText("a".repeat(38) + "😀tail", 40), "a".repeat(38) + "😀"],
    [formats.cutText("short", 40), "short"],
    // The live line of a subagent keeps the end of its text.
    [formats.tailText("head😀" + "z".repeat(159), 160), "z".repeat(159)],
    [formats.tailText("head😀" + "z".repeat(158), 160), "😀" + "z".repeat(158)],
    [formats.tailText("short", 160), "short"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test("markdown: blocks", () => {
  const cases = [
    ["# Title\n#### Four\n##### five", "<h2>Title</h2><h5>Four</h5><p>##### five</p>"],
    ["- a\n  - b\n1. c", "<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>"],
    ["one\ntwo", "<p>one</p><p>two</p>"],
    ["```ts\nlet a = 1 < 2;\n```", '<pre data-lang="ts"><code>let a = 1 &lt; 2;</code></pre>'],
    ["```ts\nopen fence", "<pre><code>open fence</code></pre>"],
    ["```c++\nx", "<p>```c++</p><p>x</p>"],
    ["| a\nb", "<p>| a</p><p>b</p>"],
    ["| a | b |\nplain", "<p>| a | b |</p><p>plain</p>"],
    [
      "| L | C | R |\n| :-- | :-: | --: |\n| 1 | 2 | 3 | 4 |\n| x |\nafter",
      '<table><thead><tr><th class="ta-left">L</th><th class="ta-center">C</th><th class="ta-right">R</th></tr></thead>' +
        '<tbody><tr><td class="ta-left">1</td><td class="ta-center">2</td><td class="ta-right">3</td></tr>' +
        '<tr><td class="ta-left">x</td><td class="ta-center"></td><td class="ta-right"></td></tr></tbody></table><p>after</p>',
    ],
    ["- a\r\n\r\ntext", "<ul><li>a</li></ul><p>text</p>"],
  ];
  for (const [input, want] of cases) assert.equal(renderMarkdown(input), want, JSON.stringify(input));
});

test("markdown: inline rules and hostile input stay text", () => {
  const cases = [
    ["a*b*c and **bold** and *it*", "<p>a*b*c and <strong>bold</strong> and <em>it</em></p>"],
    ["`*x*` code", "<p><code><em>x</em></code> code</p>"],
    ["[site](https://e.com/a?b=1&c=2)", '<p><a href="https://e.com/a?b=1&amp;c=2" target="_blank" rel="noreferrer">site</a></p>'],
    ["[x](javascript:alert(1))", "<p>[x](javascript:alert(1))</p>"],
    ['<script>alert("x")</script>', "<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</p>"],
    ['<img src=x onerror="alert(1)">', "<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</p>"],
    ['[a](https://e.com/" onmouseover="x)', '<p>[a](https://e.com/&quot; onmouseover=&quot;x)</p>'],
  ];
  for (const [input, want] of cases) assert.equal(renderMarkdown(input), want, input);
});

test("the command table sends keys in order and always sends nullable keys", async () => {
  const calls = [];
  const cmds = createCommands(async (cmd, args) => {
    calls.push([cmd, JSON.stringify(args)]);
    if (cmd === "debug_log") throw "no log";
    return null;
  });
  await cmds.stopAgent();
  await cmds.browseDirs(undefined);
  await cmds.testConnection();
  await cmds.saveImageAs("/p.png");
  await cmds.browserResult("r1", true);
  await cmds.renameThread("/proj", "id1", "T");
  await cmds.runAgent({
    sessionId: "s",
    prompt: "p",
    history: [],
    profile: "none",
    attachments: [{ path: "/a.png", name: "a.png", kind: "image", mime: "image/png", size: 3, previewDataUrl: "data:x" }],
    provider: "zevuvozered",
    model: "m",
    compact: false,
  });
  // A side chat's run: no attachment list and no compaction request.
  await cmds.runAgent({ sessionId: "side", prompt: "q", history: [], profile: "ask", provider: "opencode", model: "m" });
  assert.equal(await cmds.debugLog("hello"), undefined);
  assert.deepEqual(calls, [
    ["stop_agent", '{"sessionId":null}'],
    ["browse_dirs", '{"path":null}'],
    ["test_connection", '{"model":null}'],
    ["save_image_as", '{"source":"/p.png","suggestedName":null}'],
    ["browser_result", '{"id":"r1","ok":true,"result":null,"error":null}'],
    ["rename_thread", '{"project":"/proj","id":"id1","title":"T"}'],
    [
      "run_agent_cmd",
      '{"args":{"sessionId":"s","prompt":"p","history":[],"profile":"none","attachments":[{"path":"/a.png","name":"a.png","kind":"image","mime":"image/png","size":3}],"provider":"zevuvozered","model":"m","compact":false}}',
    ],
    [
      "run_agent_cmd",
      '{"args":{"sessionId":"side","prompt":"q","history":[],"profile":"ask","attachments":[],"provider":"opencode","model":"m"}}',
    ],
    ["debug_log", '{"message":"hello"}'],
  ]);
  assert.equal(Object.keys(cmds).length, 52);
});

const img = (name, size) => ({ path: `/a/${name}`, name, kind: "image", size, previewDataUrl: `data:${name}` });

test("run history: no new prompt, image sets on their own messages, compaction summary first", () => {
  const messages = [
    { role: "user", text: "one", attachments: [img("1.png", 10)] },
    { role: "assistant", text: "" },
    { role: "system", text: "", compaction: { summary: "s" } },
    { role: "user", text: "two", attachments: [img("big.png", 3_000_001), img("edge.png", 3_000_000)] },
    { role: "assistant", text: "ok" },
    { role: "user", text: "three", attachments: [img("3.png", 5), { ...img("v.mp4", 5), kind: "video" }] },
    { role: "assistant", text: "done" },
  ];
  const history = buildRunHistory(messages, undefined);
  assert.deepEqual(
    history.map((h) => [h.role, h.content, h.images]),
    [
      ["user", "one", null],
      ["assistant", "(working)", null],
      ["user", "two", ["data:edge.png"]],
      ["assistant", "ok", null],
      ["user", "three", ["data:3.png"]],
      ["assistant", "done", null],
    ],
  );
  for (const h of history) assert.deepEqual(Object.keys(h), ["role", "content", "images", "tool_call_id", "tool_name", "tool_calls"]);
  assert.deepEqual(buildRunHistory([], undefined), []);

  const compacted = buildRunHistory(messages, { dropCount: 4, summary: "the gist", atMs: 1 });
  assert.equal(compacted.length, 3);
  assert.equal(
    compacted[0].content,
    "[Auto-compacted] The earlier conversation was compacted to free the context window. Summary:\n\nthe gist",
  );
  assert.deepEqual(compacted.slice(1).map((h) => h.content), ["three", "done"]);
});

test("compaction is asked for at 80 % of the model's window", () => {
  const thread = (tokens, model = "claude-haiku-4-5", usageModel = model) => ({
    model,
    contextUsage: tokens === null ? undefined : { tokens, model: usageModel },
  });
  assert.equal(wantsCompaction(thread(160000)), true);
  assert.equal(wantsCompaction(thread(159999)), false);
  assert.equal(wantsCompaction(thread(null)), false);
  assert.equal(wantsCompaction(thread(160000, "custom", "claude-haiku-4-5")), true);
  assert.equal(wantsCompaction(thread(10 ** 9, "custom", "other")), false);
});

test("paste names", () => {
  const now = new Date("2026-03-04T05:06:07.890Z");
  const cases = [
    ["report.pdf", "application/pdf", "report.pdf"],
    ["shot", "image/png", "shot-2026-03-04T05-06-07.png"],
    ["", "application/x-thing", "pasted-2026-03-04T05-06-07.bin"],
    ["notes.verylongext", "text/plain", "notes.verylongext-2026-03-04T05-06-07.txt"],
    ["", "image/jpeg", "pasted-2026-03-04T05-06-07.jpg"],
  ];
  for (const [name, type, want] of cases) assert.equal(pasteName(name, type, now), want);
});

test("queue reorder by drag", () => {
  assert.deepEqual(reorderIds(["a", "b", "c"], "c", "a", false), ["c", "a", "b"]);
  assert.deepEqual(reorderIds(["a", "b", "c"], "a", "c", true), ["b", "c", "a"]);
  assert.equal(reorderIds(["a", "b"], "a", "a", true), null);
  assert.equal(reorderIds(["a", "b"], "", "a", true), null);
});

test("folder crumbs and project names", () => {
  assert.deepEqual(crumbsOf("/home/u/p"), [
    { label: "Drives", target: null },
    { label: "/", target: "/" },
    { label: "home", target: "/home" },
    { label: "u", target: "/home/u" },
    { label: "p", target: "/home/u/p" },
  ]);
  assert.deepEqual(crumbsOf("/"), [
    { label: "Drives", target: null },
    { label: "/", target: "/" },
  ]);
  assert.equal(projectName("/home/u/site"), "site");
  assert.equal(projectName("/home/u/site/"), "/home/u/site/");
  assert.equal(projectName("/home/u/a\\b"), "a\\b");
});

test("effort slider positions", () => {
  const cases = [
    [0, 10, 90, 0], [10, 10, 90, 0], [40, 10, 90, 1], [54, 10, 90, 1], [56, 10, 90, 2], [100, 10, 90, 3],
    [500, 10, 90, 3], [50, 10, 0, 0],
  ];
  for (const [x, left, width, want] of cases) assert.equal(effortIndexAt(x, left, width), want, `${x}`);
});

test("stored transcripts: older records convert, stored form keeps only its keys", () => {
  const old = migrate({
    role: "assistant",
    text: "answer",
    thoughts: "hmm",
    toolRuns: [{ name: "read_file", summary: "ok", detail: 7 }, { id: "t2" }],
  });
  assert.deepEqual(
    old.segments.map((s) => [s.kind, s.name ?? s.text, s.status, "detail" in s]),
    [
      ["thinking", "hmm", undefined, false],
      ["tool", "read_file", "ok", false],
      ["tool", "tool", "ok", false],
      ["text", "answer", undefined, false],
    ],
  );
  assert.equal(old.streaming, false);
  const restored = migrate({
    role: "assistant",
    text: "",
    segments: [
      { kind: "thinking", text: "a", startedMs: 100, endedMs: 300 },
      { kind: "group", items: [{ kind: "tool", id: "x", name: "grep", status: "running" }] },
    ],
  });
  assert.equal(restored.startedMs, 100);
  assert.equal(restored.endedMs, 300);
  assert.equal(restored.segments[1].closed, true);
  assert.equal(restored.segments[1].status, "ok");
  assert.equal(restored.segments[1].items[0].status, "running");

  const stored = snapshotMessages([
    { role: "system", text: "Log in", notice: { kind: "auth" }, segments: [] },
    { role: "user", text: "hi", attachments: [img("a.png", 1), img("b.png", 2)], segments: [] },
    { role: "system", text: "", compaction: { summary: "s", tokensIn: 1, tokensOut: 2 }, segments: [] },
    {
      role: "assistant", text: "t", startedMs: 5, streaming: true, el: {}, groups: new Map(),
      segments: [
        { kind: "group", id: "g", items: [{ kind: "tool", id: "1", name: "n", args: {}, status: "ok", summary: "s", depth: 0, parentId: null, el: {} }], status: "ok", depth: 0, parentId: null, closed: true, el: {} },
        { kind: "subagent", id: "s", name: "n", description: "d", status: "ok", summary: "", depth: 1, parentId: null, toolCalls: 0, toolsUsed: [], text: "live", el: {} },
        { kind: "image", path: "/x.png", parentId: null, url: "data:" },
      ],
    },
  ]);
  assert.deepEqual(JSON.parse(JSON.stringify(stored)), [
    {
      role: "user", text: "hi",
      attachments: [{ ...img("a.png", 1), previewDataUrl: null }, { ...img("b.png", 2), previewDataUrl: null }],
      segments: [],
    },
    { role: "system", text: "", compaction: { summary: "s", tokensIn: 1, tokensOut: 2 }, segments: [] },
    {
      role: "assistant", text: "t", startedMs: 5,
      segments: [
        { kind: "group", id: "g", status: "ok", depth: 0, parentId: null, items: [{ kind: "tool", id: "1", name: "n", args: {}, status: "ok", summary: "s", depth: 0, parentId: null }] },
        { kind: "subagent", id: "s", name: "n", description: "d", status: "ok", summary: "", depth: 1, parentId: null, toolCalls: 0, toolsUsed: [] },
        { kind: "image", path: "/x.png", parentId: null },
      ],
    },
  ]);
});
