// The agent's read and click on the fixture shop page (run through bench/pane_actions.sh):
//   read:  the page's text and its interactive elements with a selector, label and place for each;
//   click: the button found by its text "Count me", clicked, until the page shows "clicked N".
// Ours: gtk-pane-probe --bench-actions (the real GTK shell with the browser pane; browser_read and
// browser_click called through their tool arms from a worker thread, as a model's call runs them). Peer:
// Playwright (playwright-core) driving Debian's chromium, headed on the same X server, on the same page served
// by the same loopback server. Median and p99 over ACTIONS calls each.
import http from "node:http";
import path from "node:path";
import fs from "node:fs";
import { once } from "node:events";
import { performance } from "node:perf_hooks";
import { Home, startX } from "../tests/e2e/harness.mjs";
import { printTable, probeLine, stats, withPeerPage } from "./pane_common.mjs";

const ACTIONS = Number(process.env.ACTIONS ?? 100);
const SITE = path.resolve(import.meta.dirname, "../tests/fixtures/site");
const STATUS = "document.getElementById('status').textContent";

// The fixture site's files, served on 127.0.0.1 with a system-chosen port.
async function serveSite() {
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, "http://x").pathname);
    const file = path.join(SITE, name);
    if (!name.endsWith(".html") || !fs.existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    res.end(fs.readFileSync(file));
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return [server, `http://127.0.0.1:${server.address().port}/index.html`];
}

// What a Playwright script reads for the same purpose: the body's text, and for each interactive element
// (the same list of kinds) a CSS selector, tag, label, visibility, centre, name and value (secrets left out).
const INTERACTIVE =
  "a[href], button, input, select, textarea, [role='button'], [role='link'], [role='tab'], [onclick], " +
  "[contenteditable='true'], [tabindex]:not([tabindex='-1'])";
function describe(els) {
  const selector = (el) => {
    const steps = [];
    for (let node = el; node && node !== document.body; node = node.parentElement) {
      if (node.id) return ["#" + node.id, ...steps].join(" > ");
      const same = [...node.parentElement.children].filter((c) => c.tagName === node.tagName);
      steps.unshift(node.tagName.toLowerCase() + (same.length > 1 ? `:nth-of-type(${same.indexOf(node) + 1})` : ""));
    }
    return steps.join(" > ");
  };
  const secret = (el) => el.type === "password" || /(^|\s)(cc-|one-time-code)/.test(el.autocomplete || "");
  return els.map((el) => {
    const r = el.getBoundingClientRect();
    const entry = {
      selector: selector(el),
      tag: el.tagName.toLowerCase(),
      label: (el.getAttribute("aria-label") || el.placeholder || el.title || el.textContent || "").replace(/\s+/g, " ").trim(),
      visible: r.width > 1 && r.height > 1,
      x: Math.round(r.left + r.width / 2),
      y: Math.round(r.top + r.height / 2),
    };
    if (el.name) entry.name = el.name;
    if (typeof el.value === "string" && el.value !== "" && !secret(el)) entry.value = el.value;
    return entry;
  });
}

async function peerRead(page) {
  const text = await page.locator("body").innerText();
  const elements = await page.locator(INTERACTIVE).evaluateAll(describe);
  return { text, elements };
}

function peer(pageUrl, display) {
  return withPeerPage(display, async (page) => {
    await page.goto(pageUrl);
    let read;
    for (let i = 0; i < 5; i++) read = await peerRead(page);
    const readTimes = [];
    for (let i = 0; i < ACTIONS; i++) {
      const t0 = performance.now();
      read = await peerRead(page);
      readTimes.push((performance.now() - t0) * 1000);
    }
    // Playwright's own reading of a page: its accessibility tree as text, roles and names usable with getByRole.
    let aria;
    for (let i = 0; i < 5; i++) aria = await page.locator("body").ariaSnapshot();
    const ariaTimes = [];
    for (let i = 0; i < ACTIONS; i++) {
      const t0 = performance.now();
      aria = await page.locator("body").ariaSnapshot();
      ariaTimes.push((performance.now() - t0) * 1000);
    }
    const button = page.getByText("Count me", { exact: true });
    let clicks = 0;
    const click = async () => {
      await button.click();
      const shown = `clicked ${++clicks}`;
      while ((await page.evaluate(STATUS)) !== shown) {
        // the page has not changed yet
      }
    };
    await click();
    const clickTimes = [];
    for (let i = 0; i < ACTIONS; i++) {
      const t0 = performance.now();
      await click();
      clickTimes.push((performance.now() - t0) * 1000);
    }
    return {
      read: stats(readTimes),
      aria: stats(ariaTimes),
      click: stats(clickTimes),
      read_answer: { text_chars: read.text.length, elements: read.elements.length },
      aria_chars: aria.length,
    };
  });
}

const x = await startX(fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "pane-actions-x-")));
const home = new Home("pane-actions-bench");
const [server, pageUrl] = await serveSite();
try {
  const [ours, oursLine] = await probeLine(["--bench-actions", String(ACTIONS), pageUrl], home.env(x.display), "BENCH", 600000);
  await ours.stop();
  const mine = JSON.parse(oursLine);
  const theirs = await peer(pageUrl, x.display);
  printTable(`pane actions on the fixture shop page, ${ACTIONS} calls per case (ms; ratio = ours : Playwright + chromium)`, [
    ["read", mine.read, theirs.read],
    ["read (peer: aria snapshot)", mine.read, theirs.aria],
    ["click by text", mine.click, theirs.click],
  ]);
  const answer = (a) => `${a.text_chars} characters of text, ${a.elements} elements`;
  console.log(`read answers: ours ${answer(mine.read_answer)}; peer ${answer(theirs.read_answer)}, aria snapshot ${theirs.aria_chars} characters`);
} finally {
  server.close();
  home.remove();
  await x.stop();
}
