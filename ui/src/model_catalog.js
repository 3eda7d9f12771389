// The model catalogue: every provider with its models, labels and context windows, the lookups on it, the
// reasoning-effort scale and the agent modes. Fixed tables and pure functions; nothing here throws.

function catalogProvider(id, label, defaultModel, rows) {
  return {
    id,
    label,
    defaultModel,
    models: rows.map(([model, modelLabel, context]) => ({
      provider: id,
      providerLabel: label,
      model,
      label: modelLabel,
      context,
    })),
  };
}

export const modelCatalog = [
  catalogProvider("zevuvozered", "Zevuvozered", "deepseek/deepseek-v4.1-flash", [
    ["deepseek/deepseek-v4-flash", "DeepSeek V4 Flash (latest)", "1M"],
    ["deepseek/deepseek-v4-flash-fast", "DeepSeek V4 Flash Fast", "1M"],
    ["deepseek/deepseek-v4-flash-vision-exp", "DeepSeek V4 Flash Vision (exp)", "1M"],
    ["deepseek/deepseek-v4-pro", "DeepSeek V4 Pro (latest)", "1M"],
    ["deepseek/deepseek-v4.1-flash", "DeepSeek V4.1 Flash", "1M"],
    ["google/gemini-3.7-flash", "Gemini 3.7 Flash", "1M"],
    ["google/gemini-3.8-flash", "Gemini 3.8 Flash", "1M"],
    ["zai-org/GLM-5", "GLM-5", "200K"],
    ["zai-org/GLM-5.1", "GLM-5.1", "200K"],
    ["zai-org/GLM-5.2", "GLM-5.2", "1M"],
    ["zai-org/GLM-5.2-Fast", "GLM-5.2 Fast", "1M"],
    ["zai-org/GLM-5.3", "GLM-5.3", "1M"],
    ["z-ai/glm-5.3-flash", "GLM-5.3 Flash", "1M"],
    ["gpt-5.6-luna", "GPT-5.6 Luna", "1.1M"],
    ["gpt-5.6-sol", "GPT-5.6 Sol", "1.1M"],
    ["xai/grok-4.5", "Grok 4.5", "500K"],
    ["xai/grok-4.6", "Grok 4.6", "500K"],
    ["thinkingmachines/inkling", "Inkling", "256K"],
    ["thinkingmachines/inkling-small", "Inkling Small", "1M"],
    ["moonshotai/Kimi-K2.5", "Kimi K2.5", "256K"],
    ["moonshotai/Kimi-K2.6", "Kimi K2.6", "256K"],
    ["moonshotai/Kimi-K2.7-Code", "Kimi K2.7 Code", "256K"],
    ["moonshotai/Kimi-K2.7-Code-Highspeed", "Kimi K2.7 Code HighSpeed", "262K"],
    ["moonshotai/Kimi-K3", "Kimi K3", "1M"],
    ["poolside/laguna-s-2.1-free", "Laguna S 2.1", "256K"],
    ["inclusionai/ling-3.0-flash-sante:free", "Ling 3.0 Flash Sante", "262K"],
    ["meituan/LongCat-2.0:free", "LongCat 2.0", "1M"],
    ["xiaomi/mimo-v2.5", "MiMo V2.5", "1M"],
    ["xiaomi/mimo-v2.5-pro", "MiMo V2.5 Pro", "1M"],
    ["MiniMaxAI/MiniMax-M2.5", "MiniMax M2.5", "200K"],
    ["MiniMaxAI/MiniMax-M2.7", "MiniMax M2.7", "200K"],
    ["MiniMaxAI/MiniMax-M3", "MiniMax M3", "1M"],
    ["meta/muse-spark-1.2", "Muse Spark 1.2", "1M"],
    ["meta/muse-spark-1.2-contributor", "Muse Spark 1.2 Contributor", "1M"],
    ["meta/muse-spark-1.3", "Muse Spark 1.3", "1M"],
    ["meta/muse-spark-1.3-contributor", "Muse Spark 1.3 Contributor", "1M"],
    ["nvidia/nemotron-3-ultra-550b-a55b", "Nemotron 3 Ultra", "1M"],
    ["Qwen/Qwen3.6-Max-Preview", "Qwen 3.6 Max Preview", "200K"],
    ["Qwen/Qwen3.6-Plus", "Qwen 3.6 Plus", "200K"],
    ["Qwen/Qwen3.7-Flash", "Qwen 3.7 Flash", "1M"],
    ["Qwen/Qwen3.7-Max", "Qwen 3.7 Max", "1M"],
    ["Qwen/Qwen3.7-Plus", "Qwen 3.7 Plus", "1M"],
    ["Qwen/Qwen3.8-27B", "Qwen 3.8 27B", "262K"],
    ["Qwen/Qwen3.8-Flash", "Qwen 3.8 Flash", "1M"],
    ["Qwen/Qwen3.8-Max", "Qwen 3.8 Max", "1M"],
    ["Qwen/Qwen3.8-Max-0902", "Qwen 3.8 Max 0902", "1M"],
    ["stepfun/Step-3.5-Flash", "Step 3.5 Flash", "1M"],
    ["stepfun/Step-3.7-Flash", "Step 3.7 Flash", "256K"],
    ["tencent/hy3-paid", "Tencent Hy3", "262K"],
    ["tencent/hy4-preview", "Tencent Hy4 Preview", "1M"],
  ]),
  catalogProvider("opencode", "OpenCode", "deepseek-v4-flash", [
    ["claude-fable-5", "Claude Fable 5", "1M"],
    ["claude-fable-5-1", "Claude Fable 5.1", "1M"],
    ["claude-opus-5", "Claude Opus 5", "1M"],
    ["claude-opus-4-8", "Claude Opus 4.8", "1M"],
    ["claude-opus-4-7", "Claude Opus 4.7", "1M"],
    ["claude-opus-4-6", "Claude Opus 4.6", "1M"],
    ["claude-opus-4-5", "Claude Opus 4.5", "200K"],
    ["claude-sonnet-5", "Claude Sonnet 5", "1M"],
    ["claude-sonnet-4-6", "Claude Sonnet 4.6", "1M"],
    ["claude-sonnet-4-5", "Claude Sonnet 4.5", "1M"],
    ["claude-sonnet-4", "Claude Sonnet 4", "200K"],
    ["claude-haiku-4-5", "Claude Haiku 4.5", "200K"],
    ["gemini-3.8-flash", "Gemini 3.8 Flash", "1M"],
    ["gemini-3.7-flash", "Gemini 3.7 Flash", "1M"],
    ["gemini-3.6-flash", "Gemini 3.6 Flash", "1M"],
    ["gemini-3.5-flash", "Gemini 3.5 Flash", "1M"],
    ["gemini-3.5-flash-lite", "Gemini 3.5 Flash Lite", "1M"],
    ["gemini-3.1-pro", "Gemini 3.1 Pro", "1M"],
    ["gemini-3-flash", "Gemini 3 Flash", "1M"],
    ["gpt-6-astra", "GPT 6 Astra", "1.1M"],
    ["gpt-5.6-sol", "GPT 5.6 Sol", "1.1M"],
    ["gpt-5.6-terra", "GPT 5.6 Terra", "1.1M"],
    ["gpt-5.6-luna", "GPT 5.6 Luna", "1.1M"],
    ["gpt-5.5", "GPT 5.5", "400K"],
    ["gpt-5.5-pro", "GPT 5.5 Pro", "400K"],
    ["gpt-5.4", "GPT 5.4", "400K"],
    ["gpt-5.4-pro", "GPT 5.4 Pro", "400K"],
    ["gpt-5.4-mini", "GPT 5.4 Mini", "400K"],
    ["gpt-5.4-nano", "GPT 5.4 Nano", "400K"],
    ["gpt-5.3-codex", "GPT 5.3 Codex", "400K"],
    ["gpt-5.3-codex-spark", "GPT 5.3 Codex Spark", "400K"],
    ["gpt-5.2", "GPT 5.2", "400K"],
    ["gpt-5.2-codex", "GPT 5.2 Codex", "400K"],
    ["gpt-5.1", "GPT 5.1", "400K"],
    ["gpt-5.1-codex-max", "GPT 5.1 Codex Max", "400K"],
    ["gpt-5.1-codex", "GPT 5.1 Codex", "400K"],
    ["gpt-5.1-codex-mini", "GPT 5.1 Codex Mini", "400K"],
    ["gpt-5", "GPT 5", "400K"],
    ["gpt-5-codex", "GPT 5 Codex", "400K"],
    ["gpt-5-nano", "GPT 5 Nano", "400K"],
    ["grok-4.6", "Grok 4.6", "500K"],
    ["grok-4.5", "Grok 4.5", "500K"],
    ["grok-build-0.1", "Grok Build 0.1", "256K"],
    ["muse-spark-1.3", "Muse Spark 1.3", "1M"],
    ["muse-spark-1.2", "Muse Spark 1.2", "1M"],
    ["deepseek-v4-pro", "DeepSeek V4 Pro", "1M"],
    ["deepseek-v4-flash", "DeepSeek V4 Flash", "1M"],
    ["deepseek-v4-flash-vision-exp", "DeepSeek V4 Flash Vision (exp)", "1M"],
    ["glm-5.3-flash", "GLM 5.3 Flash", "1M"],
    ["glm-5.3", "GLM 5.3", "1M"],
    ["glm-5.2", "GLM 5.2", "1M"],
    ["glm-5.1", "GLM 5.1", "200K"],
    ["glm-5", "GLM 5", "200K"],
    ["minimax-m3", "MiniMax M3", "1M"],
    ["minimax-m2.7", "MiniMax M2.7", "200K"],
    ["minimax-m2.5", "MiniMax M2.5", "200K"],
    ["kimi-k3", "Kimi K3", "1M"],
    ["kimi-k2.7-code", "Kimi K2.7 Code", "256K"],
    ["kimi-k2.6", "Kimi K2.6", "256K"],
    ["kimi-k2.5", "Kimi K2.5", "256K"],
    ["qwen3.6-plus", "Qwen3.6 Plus", "200K"],
    ["qwen3.5-plus", "Qwen3.5 Plus", "200K"],
    ["big-pickle", "Big Pickle", "256K"],
    ["deepseek-v4-flash-free", "DeepSeek V4 Flash Free", "1M"],
    ["muse-spark-1.3-contributor-free", "Muse Spark 1.3 Contributor (Free)", "1M"],
    ["muse-spark-1.2-contributor-free", "Muse Spark 1.2 Contributor (Free)", "1M"],
    ["mimo-v2.5-free", "MiMo V2.5 (Free)", "1M"],
    ["ling-3.0-flash-fin-free", "Ling 3.0 Flash Fin (Free)", "262K"],
    ["nemotron-3-ultra-free", "Nemotron 3 Ultra (Free)", "1M"],
    ["nemotron-3.5-lightning-free", "Nemotron 3.5 Lightning (Free)", "1M"],
  ]),
];

export const defaultProvider = "zevuvozered";

export function findProvider(id) {
  return modelCatalog.find((p) => p.id === id);
}

// The catalogue entry of a model under its provider, or undefined.
export function catalogEntry(provider, model) {
  const entry = findProvider(provider);
  return entry ? entry.models.find((m) => m.model === model) : undefined;
}

export function modelLabel(provider, model) {
  const entry = catalogEntry(provider, model);
  return entry ? entry.label : model;
}

export function contextSizeOf(model) {
  let entry;
  for (const p of modelCatalog) {
    entry = p.models.find((m) => m.model === model);
    if (entry) break;
  }
  if (!entry) return 0;
  const m = /^([0-9.]+)([KM])$/.exec(entry.context);
  if (!m) return 0;
  const n = parseFloat(m[1]);
  if (!Number.isFinite(n)) return 0;
  return Math.round(n * (m[2] === "M" ? 1_000_000 : 1_000));
}

// The key under which the model menu merges entries that differ only in spelling.
export function labelKey(label) {
  return String(label).toLowerCase().replace(/[^a-z0-9]+/g, "");
}

export const effortLevels = [
  { id: "low", label: "Low", hint: "Fastest replies, lightest reasoning" },
  { id: "medium", label: "Medium", hint: "Balanced reasoning and speed" },
  { id: "high", label: "High", hint: "Deeper reasoning for harder tasks" },
  { id: "max", label: "Max", hint: "Maximum reasoning depth" },
];

export const defaultEffort = "medium";

function asciiLower(text) {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

export function normalizeEffort(value) {
  const text = asciiLower(value == null ? "" : String(value).trim());
  return effortLevels.some((l) => l.id === text) ? text : defaultEffort;
}

export const agentModes = [
  { id: "none", label: "None", hint: "No mode: the agent decides how to work" },
  { id: "plan", label: "Plan", hint: "Read-only: explore and return an implementation plan" },
  { id: "ask", label: "Ask", hint: "Read-only: answer questions without changing anything" },
  { id: "build", label: "Build", hint: "Full tools: implement the request and verify it" },
  { id: "fast", label: "Fast", hint: "Speed: low reasoning, big batched steps, no screenshot pixels" },
];

export function isAgentMode(id) {
  return agentModes.some((m) => m.id === id);
}
