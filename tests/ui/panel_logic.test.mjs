// Pure rules of the side panel: typed addresses, project paths, the panel's width, tab labels, key events and
// page text.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as rules from "../../ui/src/panel_rules.js";

test("typed addresses become web addresses", () => {
  const cases = [
    ["", ""],
    ["   ", ""],
    ["HTTPS://Example.org/a", "HTTPS://Example.org/a"],
    ["localhost:5173", "http://localhost:5173"],
    ["LOCALHOST/x", "http://LOCALHOST/x"],
    ["127.0.0.1:8080/app?x=1", "http://127.0.0.1:8080/app?x=1"],
    ["0.0.0.0", "http://0.0.0.0"],
    ["999.1.2.3:9/p", "http://999.1.2.3:9/p"],
    ["localhost.dev", "https://localhost.dev"],
    ["github/docs?q#top", "https://github.com/docs?q#top"],
    ["my-site", "https://my-site.com"],
    ["example.org/path", "https://example.org/path"],
    ["  news.ycombinator.com  ", "https://news.ycombinator.com"],
  ];
  for (const [typed, url] of cases) assert.equal(rules.normalizeBrowserUrl(typed), url, typed);
});

test("project paths are told apart from web addresses", () => {
  const cases = [
    ["docs/index.html", "docs/index.html"],
    ["./docs/index.html", "docs/index.html"],
    ["/docs/a.html", "docs/a.html"],
    ["\\\\x\\y.html", "\\\\x\\y.html"],
    ["//a\\b/c.html", "a\\b/c.html"],
    ["example.com/a", "example.com/a"],
    ["http://x.org", ""],
    ["localhost:3000", ""],
    ["10.0.0.1/a", ""],
    ["file:///etc/passwd", ""],
    ["ftp://host/x", ""],
  ];
  for (const [text, path] of cases) assert.equal(rules.projectPagePath(text), path, text);
  assert.equal(rules.servedUrl("http://127.0.0.1:4000/", "docs//my page#1.html"), "http://127.0.0.1:4000/docs/my%20page%231.html");
  assert.equal(rules.pathUnder("http://127.0.0.1:4000", "http://127.0.0.1:4000/docs/my%20page.html"), "docs/my page.html");
  assert.equal(rules.pathUnder("http://127.0.0.1:4000", "http://127.0.0.1:4000/bad%E0"), "bad%E0");
  assert.equal(rules.pathUnder("http://127.0.0.1:4000", "http://127.0.0.1:40001/x"), "");
  assert.equal(rules.pathUnder("", "http://127.0.0.1:4000/x"), "");
});

test("widths: stored values, the 300 px floor over a smaller ceiling, rounding", () => {
  for (const [stored, width] of [["420", 420], [" 42 ", 42], ["0", 0], ["-5", 0], ["300px", 300], ["1e3", 1], ["wide", 0], [null, 0]]) {
    assert.equal(rules.parseStoredWidth(stored), width, String(stored));
  }
  assert.equal(rules.clampWidth(200, 1400), 300);
  assert.equal(rules.clampWidth(2000, 1400), 1400);
  assert.equal(rules.clampWidth(500, 120), 300);
  assert.equal(rules.clampWidth(450.6, 1000), 451);
});

test("labels: cut past 20 characters, unique numbering", () => {
  assert.equal(rules.cutLabel("12345678901234567890"), "12345678901234567890");
  assert.equal(rules.cutLabel("1234567890123456789012345"), "1234567890123456789...");
  assert.equal(rules.uniqueLabel("Side chat", ["New tab"]), "Side chat");
  assert.equal(rules.uniqueLabel("Side chat", ["Side chat", "Side chat 3"]), "Side chat 2");
  assert.equal(rules.uniqueLabel("Side chat", ["Side chat", "Side chat 2"]), "Side chat 3");
  assert.equal(rules.urlLabel("https://a-very-long-host-name.example.org/x"), "a-very-long-host-na...");
  assert.equal(rules.urlLabel("about:blank"), "about:blank");
  assert.equal(rules.urlLabel("not a url"), null);
  // A backslash is part of a name.
  for (const [path, label] of [["docs/site/index.html", "index.html"], ["docs\\index.html", "docs\\index.html"], ["a\\b/c\\", "c\\"], ["x//", "x"]]) {
    assert.equal(rules.pathLabel(path), label, path);
  }
  // Cuts keep whole characters.
  assert.equal(rules.cutLabel("x" + "\u{1F600}".repeat(20)), "x" + "\u{1F600}".repeat(18) + "...");
  assert.equal(rules.cutText("ab\u{1F600}c", 3, "~"), "ab\u{1F600}~");
  assert.equal(rules.cutText("ab\u{1F600}", 3, "~"), "ab\u{1F600}");
});

test("key events: the table, single characters, other names", () => {
  const cases = [
    ["Enter", { key: "Enter", code: "Enter", keyCode: 13 }],
    ["Space", { key: " ", code: "Space", keyCode: 32 }],
    ["Spacebar", { key: " ", code: "Spacebar", keyCode: 0 }],
    ["ArrowLeft", { key: "ArrowLeft", code: "ArrowLeft", keyCode: 37 }],
    ["a", { key: "a", code: "KeyA", keyCode: 65 }],
    ["Z", { key: "Z", code: "KeyZ", keyCode: 90 }],
    [" ", { key: " ", code: "Space", keyCode: 32 }],
    ["1", { key: "1", code: "", keyCode: 49 }],
    ["é", { key: "é", code: "", keyCode: 201 }],
    ["F5", { key: "F5", code: "F5", keyCode: 0 }],
  ];
  for (const [name, info] of cases) assert.deepEqual(rules.keyInfo(name), info, name);
});

test("the read limit", () => {
  for (const [max, limit] of [[5, 10], [3, 10], [50.9, 50], [1000, 400], [37, 37], ["50", 50], ["lots", 120], [undefined, 120], [Infinity, 120], [null, 120]]) {
    assert.equal(rules.readLimit(max), limit, String(max));
  }
});
