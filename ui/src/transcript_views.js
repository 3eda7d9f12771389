// How a chat draws its transcript: message elements, segment views (thinking, text, tool groups and cards,
// images, notes, subagents), the fold of finished work, the footer, compaction markers, notices, the live
// label and the attachment chips of user messages.
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";
import { renderMarkdown } from "./markdown.js";
import { formatBytes, formatDuration, formatTokenUsage, tailText } from "./formatters.js";
import {
  attachmentIconName,
  engineToolNames,
  toolDoneLabel,
  toolGroupSummary,
  toolIconName,
  toolRunningLine,
} from "./tool_display.js";
import { enhanceImage, fileNameOf, makeCopyButton } from "./widgets.js";

export function chevron(size = 12) {
  const icon = makeIcon("chevron", size);
  icon.classList.add("think-chevron");
  return icon;
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// A live label: a word and three dots that the style sheet animates.
export function liveLabel(word) {
  const span = el("span", "think-live");
  span.append(el("span", "think-word", word), dots());
  return span;
}

export function setLiveWord(label, word) {
  setText(label.querySelector(".think-word"), word);
}

function dots() {
  const d = el("span", "think-dots");
  d.append(el("i"), el("i"), el("i"));
  return d;
}

export function secondsSince(ms, now) {
  return Math.max(1, Math.floor((now - ms) / 1000));
}

// ---- chips -----------------------------------------------------------------------------------------------

export function attachmentChip(att, onRemove) {
  const chip = el("div", `attach-chip kind-${att.kind || "file"}`);
  chip.title = `${att.path ?? att.name}\n${formatBytes(att.size || 0)}`;
  const lead = att.previewDataUrl ? thumb(att.previewDataUrl, att) : attachIcon(att.kind);
  const meta = el("div", "attach-meta");
  meta.append(el("span", "attach-name", att.name), el("span", "attach-size", formatBytes(att.size || 0)));
  chip.append(lead, meta);
  if (onRemove) {
    const remove = button("attach-remove", "Remove", makeIcon("x", 12));
    remove.addEventListener("click", (e) => {
      e.stopPropagation();
      onRemove();
    });
    chip.append(remove);
  }
  return chip;
}

function attachIcon(kind) {
  const icon = makeIcon(attachmentIconName(kind), 15);
  icon.classList.add("attach-icon");
  return icon;
}

function thumb(src, att) {
  const img = el("img", "attach-thumb");
  img.src = src;
  img.alt = att.name;
  enhanceImage(img, att.path);
  return img;
}

function messageAttachments(list) {
  const box = el("div", "msg-attachments");
  for (const att of list) {
    const chip = attachmentChip(att, null);
    box.append(chip);
    if (att.kind === "image" && !att.previewDataUrl && att.path) {
      commands
        .imageDataUrl(att.path)
        .then((url) => {
          const icon = chip.querySelector(".attach-icon");
          if (icon && typeof url === "string") icon.replaceWith(thumb(url, att));
        })
        .catch(() => {});
    }
  }
  return box;
}

// ---- messages --------------------------------------------------------------------------------------------

export function renderMessage(scroller, msg) {
  const node = el("div", `msg msg-${msg.role}`);
  msg.el = node;
  if (msg.role === "system" && msg.compaction) {
    node.classList.add("msg-compaction");
    node.append(compactionBox(msg.compaction));
  } else if (msg.role === "system" && msg.notice) {
    node.append(noticeView(msg.notice));
  } else if (msg.role === "user") {
    const bubble = el("div", "user-bubble");
    if (msg.text) bubble.append(el("div", "user-bubble-text", msg.text));
    if (msg.attachments && msg.attachments.length) {
      bubble.append(messageAttachments(msg.attachments));
      bubble.classList.add("has-attachments");
    }
    if (msg.text) bubble.append(makeCopyButton(() => msg.text));
    node.append(bubble);
  } else if (msg.role === "assistant") {
    const body = el("div", "assistant-body");
    msg.bodyEl = body;
    body.append(makeCopyButton(() => msg.text));
    node.append(body);
    for (const seg of msg.segments) renderSegment(scroller, msg, seg);
    if (!msg.streaming) {
      if (!foldWork(msg) && msg.endedMs) addFooter(msg);
    }
  }
  return node;
}

function containerFor(msg, seg) {
  if ((seg.kind === "subagent" || seg.kind === "image") && seg.parentId) {
    const parent = msg.segments.find((s) => s.kind === "subagent" && s.id === seg.parentId);
    if (parent && parent.childrenEl) return parent.childrenEl;
  }
  return msg.bodyEl;
}

export function renderSegment(scroller, msg, seg, group) {
  if (seg.el) return refreshSegment(seg);
  switch (seg.kind) {
    case "thinking":
      seg.el = thinkingView(seg);
      break;
    case "text":
      seg.el = el("div", "assistant-text");
      seg.el.innerHTML = renderMarkdown(seg.text);
      break;
    case "group":
      seg.el = groupView(seg);
      break;
    case "tool":
      seg.el = toolView(seg);
      break;
    case "image":
      seg.el = imageView(scroller, seg);
      break;
    case "note":
      seg.el = el("div", "note-text", seg.text);
      break;
    case "subagent":
      seg.el = subagentView(seg);
      break;
    default:
      return;
  }
  const target = group ? group.bodyEl : containerFor(msg, seg);
  const before = target === msg.bodyEl ? msg.activityEl && msg.activityEl.parentNode === target ? msg.activityEl : null : null;
  target.insertBefore(seg.el, before);
}

export function refreshSegment(seg) {
  if (seg.kind === "tool") refreshTool(seg);
  else if (seg.kind === "group") refreshGroup(seg);
  else if (seg.kind === "thinking") refreshThinking(seg, Date.now());
  else if (seg.kind === "subagent") refreshSubagent(seg);
}

// ---- thinking --------------------------------------------------------------------------------------------

function thinkingView(seg) {
  const block = el("details", "thinking-block");
  const summary = el("summary");
  seg.labelEl = el("span", "think-label");
  summary.append(seg.labelEl, chevron());
  seg.bodyEl = el("div", "thinking-body", seg.text);
  block.append(summary, seg.bodyEl);
  seg.el = block;
  refreshThinking(seg, Date.now());
  if (seg.endedMs === undefined) block.open = true;
  return block;
}

export function refreshThinking(seg, now) {
  if (!seg.el) return;
  const live = seg.endedMs === undefined;
  seg.el.classList.toggle("live", live);
  if (live) {
    const word = seg.startedMs ? `thinking ${secondsSince(seg.startedMs, now)}s` : "thinking";
    let label = seg.labelEl.querySelector(".think-live");
    if (!label) {
      label = liveLabel(word);
      seg.labelEl.replaceChildren(label);
    } else setLiveWord(label, word);
  } else {
    const text = seg.startedMs
      ? "Thought for " + formatDuration(Math.max(0, seg.endedMs - seg.startedMs))
      : "Thought";
    if (seg.labelEl.textContent !== text || seg.labelEl.firstElementChild) seg.labelEl.textContent = text;
  }
}

// ---- tools -----------------------------------------------------------------------------------------------

function groupView(seg) {
  const block = el("details", `tool-group status-${seg.status}`);
  block.dataset.depth = String(seg.depth || 0);
  block.open = true;
  const summary = el("summary");
  seg.labelEl = el("span", "tool-group-label");
  summary.append(makeIcon("terminal", 13), seg.labelEl, chevron());
  seg.bodyEl = el("div", "tool-group-body");
  block.append(summary, seg.bodyEl);
  seg.el = block;
  for (const item of seg.items) {
    item.el = toolView(item);
    seg.bodyEl.append(item.el);
  }
  refreshGroup(seg);
  return block;
}

export function refreshGroup(seg) {
  if (!seg.el) return;
  const running = seg.items.find((t) => t.status === "running");
  seg.status = running ? "running" : "ok";
  seg.el.className = `tool-group status-${seg.status}`;
  if (seg.closed && !running) seg.el.open = false;
  const label = running
    ? toolRunningLine({ name: running.name, args: running.args })
    : toolGroupSummary(seg.items.map((t) => ({ name: t.name, args: t.args })));
  setText(seg.labelEl, label);
}

function toolView(seg) {
  const card = el("details", "tool-card");
  card.dataset.depth = String(seg.depth || 0);
  const summary = el("summary");
  const head = el("div", "tool-head");
  seg.labelEl = el("span", "tool-label");
  head.append(makeIcon(toolIconName(seg.name), 14), seg.labelEl);
  seg.statusEl = el("span", "tool-status");
  summary.append(head, seg.statusEl);
  const body = el("div", "tool-card-body");
  seg.bodyEl = el("pre", "tool-body");
  body.append(seg.bodyEl);
  card.append(summary, body);
  seg.el = card;
  refreshTool(seg);
  return card;
}

export function toolLabel(seg) {
  const running = seg.status === "running";
  if (engineToolNames.has(seg.name)) {
    if (running) return toolRunningLine({ name: seg.name, args: seg.args });
    return toolDoneLabel(seg.name) ?? seg.summary;
  }
  return running ? `${seg.name}...` : `${seg.name} - ${seg.summary}`;
}

export function refreshTool(seg) {
  if (!seg.el) return;
  seg.el.className = `tool-card status-${seg.status}`;
  setText(seg.labelEl, toolLabel(seg));
  const running = seg.status === "running";
  if (running) {
    if (!seg.statusEl.querySelector(".think-dots")) seg.statusEl.replaceChildren(dots());
  } else setText(seg.statusEl, "ok");
  const args = JSON.stringify(seg.args ?? {}, null, 2);
  const result = seg.detail !== undefined && seg.detail !== null ? seg.detail : running ? "(running)" : seg.summary;
  setText(seg.bodyEl, `arguments\n${args}\n\nresult\n${result}`);
}

// ---- images, notes, subagents ----------------------------------------------------------------------------

function imageView(scroller, seg) {
  const block = el("details", "image-block");
  block.open = true;
  const summary = el("summary");
  summary.append(makeIcon("image", 13), el("span", "image-label", "Viewed an image"), chevron());
  const body = el("div", "image-block-body");
  const img = el("img", "chat-image");
  img.hidden = true;
  img.alt = fileNameOf(seg.path);
  enhanceImage(img, seg.path);
  const status = el("div", "image-status", "Loading image...");
  body.append(img, status);
  block.append(summary, body);
  seg.imgEl = img;
  const show = (url) => {
    img.src = url;
    img.hidden = false;
    status.remove();
  };
  if (seg.url) show(seg.url);
  else {
    commands
      .imageDataUrl(seg.path)
      .then((url) => {
        seg.url = url;
        show(url);
        scroller.scrollToEnd(false);
      })
      .catch((err) => {
        status.textContent = "Image unavailable: " + errorText(err);
        status.classList.add("error");
      });
  }
  return block;
}

function subagentView(seg) {
  const block = el("div", "subagent-block");
  block.dataset.depth = String(seg.depth ?? 1);
  const head = el("div", "subagent-head");
  seg.statusEl = el("span", "subagent-status");
  head.append(el("span", "subagent-label", "Subagent"), el("span", "subagent-desc", seg.description || ""), seg.statusEl);
  seg.childrenEl = el("div", "subagent-children");
  seg.liveEl = el("div", "subagent-live");
  seg.metaEl = el("div", "subagent-meta");
  block.append(head, seg.childrenEl, seg.liveEl, seg.metaEl);
  seg.el = block;
  refreshSubagent(seg);
  return block;
}

export function subagentLiveText(seg) {
  if (seg.status !== "running") return "";
  const text = (seg.text || "").trim();
  if (!text) return "";
  return text.length > 160 ? "…" + tailText(text, 160) : text;
}

export function refreshSubagentLive(seg) {
  if (seg.liveEl) setText(seg.liveEl, subagentLiveText(seg));
}

export function refreshSubagent(seg) {
  if (!seg.el) return;
  seg.el.className = `subagent-block status-${seg.status}`;
  if (seg.status === "running") {
    if (!seg.statusEl.querySelector(".think-dots")) seg.statusEl.replaceChildren(dots());
  } else setText(seg.statusEl, "ok");
  refreshSubagentLive(seg);
  const tools = seg.toolsUsed && seg.toolsUsed.length ? seg.toolsUsed.join(", ") : "none";
  let meta = `tools: ${tools} - calls: ${seg.toolCalls || 0}`;
  if (seg.summary) meta += ` - ${seg.summary}`;
  setText(seg.metaEl, meta);
}

// ---- fold and footer -------------------------------------------------------------------------------------

export function foldWork(msg) {
  if (msg.folded) return true;
  if (!msg.bodyEl) return false;
  const direct = msg.segments.filter((s) => s.el && s.el.parentNode === msg.bodyEl);
  let lastText = null;
  for (const s of msg.segments) if (s.kind === "text") lastText = s;
  const candidates = direct.filter((s) => s !== lastText);
  if (!candidates.some((s) => s.kind !== "text")) return false;
  const fold = el("details", "run-thought");
  const summary = el("summary");
  const label =
    msg.startedMs > 0 && msg.endedMs >= msg.startedMs
      ? "Thought for " + formatDuration(msg.endedMs - msg.startedMs)
      : "Thought";
  summary.append(el("span", "run-thought-label", label), chevron());
  const body = el("div", "run-thought-body");
  fold.append(summary, body);
  msg.bodyEl.insertBefore(fold, candidates[0].el);
  for (const s of candidates) body.append(s.el);
  fold.addEventListener("toggle", () => {
    if (fold.open) for (const d of body.querySelectorAll("details")) d.open = true;
  });
  msg.folded = true;
  return true;
}

export function addFooter(msg) {
  if (msg.footerEl || !msg.bodyEl) return;
  const now = Date.now();
  const ms = Math.max(0, (msg.endedMs ?? now) - (msg.startedMs ?? now));
  msg.footerEl = el("div", "worked-for", "Worked for " + formatDuration(ms));
  msg.bodyEl.append(msg.footerEl);
}

// ---- compaction markers and notices ----------------------------------------------------------------------

function compactionBox(marker) {
  const box = el("div", "compaction-box");
  const bar = el("div", "compaction");
  const label = el("span", "compaction-label");
  const word = button("compaction-word", "Show the summary", "Compaction");
  word.setAttribute("aria-expanded", "false");
  label.append(word);
  const usage = formatTokenUsage(marker);
  if (usage) label.append(el("span", "compaction-count", usage));
  bar.append(el("span", "compaction-rule"), label, el("span", "compaction-rule"));
  const summary = el("div", "compaction-summary", marker.summary || "");
  summary.hidden = true;
  word.addEventListener("click", () => {
    summary.hidden = !summary.hidden;
    const open = !summary.hidden;
    bar.classList.toggle("open", open);
    word.setAttribute("aria-expanded", String(open));
    word.title = open ? "Hide the summary" : "Show the summary";
  });
  box.append(bar, summary);
  return box;
}

function noticeView(notice) {
  const box = el("div", "chat-notice");
  const glyph = el("div", "chat-notice-glyph");
  glyph.append(makeIcon("zap", 16));
  const body = el("div", "chat-notice-body");
  body.append(el("div", "chat-notice-title", notice.title));
  for (const line of notice.lines || []) body.append(el("div", "chat-notice-line", line));
  if (notice.actionLabel) body.append(button("chat-notice-action", null, notice.actionLabel));
  box.append(glyph, body);
  return box;
}

export function welcomeBlock(title, text) {
  const block = el("div", "welcome");
  block.append(el("h1", null, title), el("p", null, text));
  return block;
}
