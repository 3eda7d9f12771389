// The answer renderer: a small line-based markdown dialect turned into HTML.
// Everything from the text is escaped first; the only markup written is the renderer's own, and links are
// written only for http and https addresses.

export function escapeHtml(text) {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

export function renderInline(text) {
  let html = escapeHtml(text);
  html = html.replace(/`([^`]+)`/g, "<code>$1</code>");
  html = html.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
  html = html.replace(/(^|[^A-Za-z0-9_])\*([^*]+)\*/g, "$1<em>$2</em>");
  html = html.replace(
    /\[([^\]]*)\]\((https?:\/\/[^)\s]*)\)/g,
    '<a href="$2" target="_blank" rel="noreferrer">$1</a>',
  );
  return html;
}

const fenceLine = /^```([A-Za-z0-9_]*)\s*$/;
const headingLine = /^(#{1,4})\s+(.*)$/;
const bulletLine = /^\s*[-*]\s+(.*)$/;
const numberedLine = /^\s*\d+\.\s+(.*)$/;
const separatorCell = /^:?-+:?$/;

function isTableRow(line) {
  const t = line.trim();
  return t.startsWith("|") && t.indexOf("|", 1) !== -1;
}

function splitCells(line) {
  let t = line.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((c) => c.trim());
}

function separatorCells(line) {
  if (line === undefined) return null;
  const cells = splitCells(line);
  if (!cells.length || !cells.every((c) => separatorCell.test(c))) return null;
  return cells;
}

function alignmentOf(cell) {
  const start = cell.startsWith(":");
  const end = cell.endsWith(":");
  if (start && end) return "center";
  if (end) return "right";
  if (start) return "left";
  return null;
}

function tableRow(cells, aligns, tag) {
  const out = aligns.map((align, i) => {
    const cls = align ? ` class="ta-${align}"` : "";
    return `<${tag}${cls}>${renderInline(cells[i] ?? "")}</${tag}>`;
  });
  return `<tr>${out.join("")}</tr>`;
}

export function renderMarkdown(text) {
  const lines = String(text ?? "").replace(/\r\n/g, "\n").split("\n");
  const out = [];
  let fence = null; // { lang, lines }
  let list = null; // "ul" | "ol"
  const closeList = () => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  const openList = (kind) => {
    if (list !== kind) {
      closeList();
      out.push(`<${kind}>`);
      list = kind;
    }
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fenceMatch = fenceLine.exec(line);
    if (fenceMatch) {
      if (!fence) {
        closeList();
        fence = { lang: fenceMatch[1], lines: [] };
      } else {
        out.push(`<pre data-lang="${escapeHtml(fence.lang)}"><code>${escapeHtml(fence.lines.join("\n"))}</code></pre>`);
        fence = null;
      }
      continue;
    }
    if (fence) {
      fence.lines.push(line);
      continue;
    }
    const separator = isTableRow(line) ? separatorCells(lines[i + 1]) : null;
    if (separator) {
      closeList();
      const aligns = separator.map(alignmentOf);
      const rows = [`<table><thead>${tableRow(splitCells(line), aligns, "th")}</thead><tbody>`];
      let j = i + 2;
      while (j < lines.length && isTableRow(lines[j])) {
        rows.push(tableRow(splitCells(lines[j]), aligns, "td"));
        j++;
      }
      rows.push("</tbody></table>");
      out.push(rows.join(""));
      i = j - 1;
      continue;
    }
    let m = headingLine.exec(line);
    if (m) {
      closeList();
      const level = m[1].length + 1;
      out.push(`<h${level}>${renderInline(m[2])}</h${level}>`);
      continue;
    }
    m = bulletLine.exec(line);
    if (m) {
      openList("ul");
      out.push(`<li>${renderInline(m[1])}</li>`);
      continue;
    }
    m = numberedLine.exec(line);
    if (m) {
      openList("ol");
      out.push(`<li>${renderInline(m[1])}</li>`);
      continue;
    }
    if (!line.trim()) {
      closeList();
      continue;
    }
    closeList();
    out.push(`<p>${renderInline(line)}</p>`);
  }
  if (fence) out.push(`<pre><code>${escapeHtml(fence.lines.join("\n"))}</code></pre>`);
  closeList();
  return out.join("");
}
