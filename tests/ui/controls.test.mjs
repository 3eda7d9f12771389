// What a user touches around the chat, against a fake core: attachments (picker, paste, drop), the queue's
// order, the model and mode pickers with the effort slider, the sidebar's rename and delete, and the folder
// browser with its crumbs, folder creation and bad inputs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, agentEvents, sendPrompt, signedIn, startBench, waitFor, openChat as openChatOn } from "./harness.mjs";

let bench;
before(async () => {
  bench = await startBench({ ownBuild: true });
});
after(async () => {
  await bench.close();
});

const openChat = (core, options) => openChatOn(bench, core, options);

const attachment = (name, size, kind = "file") => ({
  path: `/data/attachments/${name}`, name, kind, mime: "application/octet-stream", size, previewDataUrl: null,
});

// Saves whatever the page sends and answers with a record of the decoded bytes.
function savingCore() {
  const core = new FakeCore();
  core.on("save_attachment", (a) => {
    const size = Buffer.from(a.dataBase64, "base64").length;
    if (a.name.startsWith("broken")) throw "the pasted data was empty";
    return attachment(a.name, size);
  });
  return core;
}

test("paste: names from the file or the time, one attachment per file, failures named", async () => {
  const core = savingCore();
  const page = await openChat(core);
  await page.clock.setFixedTime(new Date("2026-03-04T05:06:07Z"));
  await page.locator(".chat-column .composer-input").evaluate((input) => {
    const dt = new DataTransfer();
    const png = new File([new Uint8Array([137, 80, 78, 71])], "image", { type: "image/png" });
    dt.items.add(png);
    dt.items.add(new File(["hello"], "notes.txt", { type: "text/plain" }));
    dt.items.add(new File(["x"], "", { type: "application/x-thing" }));
    dt.items.add(new File([""], "broken.bin", { type: "" }));
    input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await waitFor(() => core.count("save_attachment") === 4);
  assert.deepEqual(
    core.calls.filter((c) => c.cmd === "save_attachment").map((c) => [c.args.name, c.args.dataBase64]),
    [
      ["image-2026-03-04T05-06-07.png", "iVBORw=="],
      ["notes.txt", "aGVsbG8="],
      ["pasted-2026-03-04T05-06-07.bin", "eA=="],
      ["broken.bin", ""],
    ],
  );
  await page.locator(".app-toast.error").waitFor();
  assert.equal(await page.textContent(".app-toast"), "Could not attach broken.bin: the pasted data was empty");
  assert.deepEqual(await page.locator(".chat-column .attach-tray .attach-name").allTextContents(), [
    "image-2026-03-04T05-06-07.png",
    "notes.txt",
    "pasted-2026-03-04T05-06-07.bin",
  ]);
  // A chip's remove button takes it out of the tray; sending takes the rest.
  await page.locator(".chat-column .attach-tray .attach-remove").nth(1).click();
  assert.equal(await page.locator(".chat-column .attach-tray .attach-chip").count(), 2);
  const id = await sendPrompt(page, core, "");
  assert.ok(id);
  const sent = core.last("run_agent_cmd").args.args;
  assert.equal(sent.prompt, "");
  assert.deepEqual(sent.attachments.map((a) => a.name), ["image-2026-03-04T05-06-07.png", "pasted-2026-03-04T05-06-07.bin"]);
  assert.equal(await page.locator(".chat-column .attach-tray").isVisible(), false);
});

test("drops: too large refuses every file, duplicates stage once, the paperclip picks", async () => {
  const core = savingCore();
  core.on("pick_files", () => [attachment("big.mov", 49 * 1024 * 1024, "video")]);
  const page = await openChat(core);
  const drop = (specs) =>
    page.locator(".chat-column .chat").evaluate((chat, specs) => {
      const dt = new DataTransfer();
      for (const [name, size] of specs) dt.items.add(new File([new Uint8Array(size)], name));
      chat.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
      chat.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, specs);
  await drop([["small.txt", 10], ["big.mov", 49 * 1024 * 1024]]);
  await page.locator(".app-toast.error").waitFor();
  assert.equal(await page.textContent(".app-toast"), "big.mov is too large to drop - use the paperclip button");
  assert.equal(core.count("save_attachment"), 0);
  assert.equal(await page.locator(".chat-column .drop-overlay").isVisible(), false);

  await drop([["a.txt", 3]]);
  await drop([["a.txt", 3]]);
  await waitFor(() => core.count("save_attachment") === 2);
  assert.equal(await page.locator(".chat-column .attach-tray .attach-chip").count(), 1);

  await page.click(".chat-column .btn-attach");
  await waitFor(async () => (await page.locator(".chat-column .attach-tray .attach-chip").count()) === 2);
  assert.equal(await page.locator(".chat-column .attach-tray .attach-chip.kind-video .attach-size").textContent(), "49.0 MB");
  core.on("pick_files", () => {
    throw "no file dialog";
  });
  await page.click(".chat-column .btn-attach");
  await waitFor(async () => (await page.textContent(".app-toast")) === "Could not attach files: no file dialog");
});

test("the queue: promote, remove, drag the third row onto the first; a file dropped on a row is attached", async () => {
  const core = savingCore();
  const page = await openChat(core);
  await sendPrompt(page, core, "running");
  for (const text of ["first", "second", "third"]) {
    await page.fill(".chat-column .composer-input", text);
    await page.press(".chat-column .composer-input", "Enter");
  }
  const order = () => page.locator(".chat-column .queue-row .queue-text").allTextContents();
  assert.equal(await page.textContent(".queue-count"), "3 pending");
  assert.deepEqual(await page.locator(".chat-column .queue-order").allTextContents(), ["1/3", "2/3", "3/3"]);
  assert.equal(await page.locator(".chat-column .queue-row").first().locator('[title="Send this one next"]').count(), 0);
  const rows = page.locator(".chat-column .queue-row");
  await rows.nth(2).dragTo(rows.nth(0), { targetPosition: { x: 20, y: 2 } });
  await waitFor(async () => (await order()).join() === "third,first,second");
  await rows.nth(0).dragTo(rows.nth(2), { targetPosition: { x: 20, y: 30 } });
  await waitFor(async () => (await order()).join() === "first,second,third");
  await page.locator(".chat-column .queue-row").nth(2).locator('[title="Send this one next"]').click();
  assert.deepEqual(await order(), ["third", "first", "second"]);
  await page.locator(".chat-column .queue-row").nth(1).locator('[title="Remove from the queue"]').click();
  assert.deepEqual(await order(), ["third", "second"]);
  assert.equal(await page.textContent(".queue-count"), "2 pending");
  assert.equal(await page.locator(".chat-column .queue-row.drop-before, .queue-row.drop-after, .queue-row.dragging").count(), 0);
  // A file dropped on a queue row is a drop on the chat: attached, the overlay gone, the queue as it was.
  await page.locator(".chat-column .queue-row").first().evaluate((row) => {
    const dt = new DataTransfer();
    dt.items.add(new File(["abc"], "on-row.txt", { type: "text/plain" }));
    row.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
    row.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await waitFor(async () => (await page.locator(".chat-column .attach-tray .attach-name").allTextContents()).join() === "on-row.txt");
  assert.equal(await page.locator(".chat-column .drop-overlay").isVisible(), false);
  assert.deepEqual(await order(), ["third", "second"]);
});

test("model menu from the catalogue; a choice saves the chat; a failed save goes back", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  await page.click(".chat-column .model-pill");
  assert.equal(await page.locator(".model-menu-item").count(), 98);
  assert.equal(await page.textContent(".model-menu-item.active .model-menu-label"), "DeepSeek V4.1 Flash");
  assert.equal(await page.getAttribute(".chat-column .model-pill", "title"), "DeepSeek V4.1 Flash · 1M context");
  await page.click('.model-menu-item[data-model="claude-haiku-4-5"]');
  assert.equal(await page.locator(".model-menu").count(), 0);
  await waitFor(() => core.count("save_thread") === 1);
  assert.equal(
    JSON.stringify(core.last("save_settings").args),
    '{"provider":"opencode","model":"claude-haiku-4-5","baseUrl":null,"maxIterations":100,"theme":"light"}',
  );
  const saved = core.last("save_thread").args.thread;
  assert.deepEqual([saved.title, saved.provider, saved.model, saved.messages], ["New chat", "opencode", "claude-haiku-4-5", []]);
  await waitFor(async () => (await page.locator(".thread-title").allTextContents()).join() === "New chat");
  assert.equal(await page.textContent(".chat-column .model-pill-label"), "Claude Haiku 4.5");

  core.on("save_settings", () => {
    throw "read-only settings";
  });
  await page.click(".chat-column .model-pill");
  await page.click('.model-menu-item[data-model="gpt-5.6-sol"]');
  await waitFor(async () => (await page.textContent(".app-toast")) === "Model not saved");
  assert.equal(await page.textContent(".chat-column .model-pill-label"), "Claude Haiku 4.5");
  await sendPrompt(page, core, "which model?");
  const args = core.last("run_agent_cmd").args.args;
  assert.deepEqual([args.provider, args.model], ["opencode", "claude-haiku-4-5"]);
});

test("a chat on a respelled or unknown model shows it in the pill and the menu", async () => {
  const core = new FakeCore();
  const now = Date.now();
  core.threads.set("sol", { id: "sol", title: "On Sol", updatedMs: now, provider: "opencode", model: "gpt-5.6-sol", messages: [] });
  core.threads.set("old", { id: "old", title: "Old model", updatedMs: now - 1, provider: "zevuvozered", model: "retired-model", messages: [] });
  const page = await openChat(core);
  await page.click('.thread-row[data-id="sol"] .thread-btn');
  await waitFor(async () => (await page.textContent(".chat-column .model-pill-label")) === "GPT 5.6 Sol");
  await page.click(".chat-column .model-pill");
  assert.equal(await page.locator(".model-menu-item").count(), 98);
  assert.equal(await page.textContent(".model-menu-item.active .model-menu-label"), "GPT 5.6 Sol");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".model-menu").count(), 0);
  await page.click('.thread-row[data-id="old"] .thread-btn');
  await waitFor(async () => (await page.textContent(".chat-column .model-pill-label")) === "retired-model");
  assert.equal(await page.getAttribute(".chat-column .model-pill", "title"), "retired-model");
  await page.click(".chat-column .model-pill");
  assert.equal(await page.locator(".model-menu-item.active").count(), 0);
});

test("the effort slider saves once per committed change", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const efforts = () => core.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args.reasoningEffort);
  await page.click(".chat-column .model-pill");
  const slider = page.locator(".effort-slider");
  assert.equal(await slider.getAttribute("aria-valuetext"), "Medium");
  await slider.focus();
  await page.keyboard.press("End");
  await page.keyboard.press("End");
  await waitFor(() => efforts().length === 1);
  assert.deepEqual(efforts(), ["max"]);
  assert.equal(
    JSON.stringify(core.last("save_settings").args),
    '{"provider":"zevuvozered","model":"deepseek/deepseek-v4.1-flash","baseUrl":null,"maxIterations":100,"reasoningEffort":"max"}',
  );
  await page.keyboard.press("Home");
  await waitFor(() => efforts().length === 2);
  // A drag from Low to Max and back to Low before release commits nothing.
  const rail = await page.locator(".effort-rail").boundingBox();
  const y = rail.y + rail.height / 2;
  await page.mouse.move(rail.x + 1, y);
  await page.mouse.down();
  await page.mouse.move(rail.x + rail.width, y, { steps: 4 });
  assert.equal(await page.textContent(".effort-value"), "Max");
  await page.mouse.move(rail.x + 1, y, { steps: 4 });
  await page.mouse.up();
  assert.equal(efforts().length, 2);
  // A failed save puts the held effort back.
  core.on("save_settings", () => {
    throw "nope";
  });
  await page.mouse.click(rail.x + rail.width * 0.66, y);
  await waitFor(async () => core.count("save_settings") === 3);
  await waitFor(async () => (await page.textContent(".effort-value")) === "Low");
  // The level shown again is the one a new choice compares with, so the same choice can be tried again.
  await page.mouse.click(rail.x + rail.width * 0.66, y);
  await waitFor(async () => core.count("save_settings") === 4);
});

test("the mode picker: same mode only closes, another saves; unknown modes read as none", async () => {
  const core = new FakeCore();
  core.settings.agentMode = "focused_edit";
  const page = await openChat(core);
  assert.equal(await page.textContent(".mode-pill-label"), "None");
  await page.click(".mode-pill");
  assert.deepEqual(await page.locator(".mode-menu-item").allTextContents(), ["None", "Plan", "Ask", "Build", "Fast"]);
  await page.click('.mode-menu-item[data-mode="none"]');
  assert.equal(await page.locator(".mode-menu").count(), 0);
  assert.equal(core.count("save_settings"), 0);
  await page.click(".mode-pill");
  await page.click('.mode-menu-item[data-mode="fast"]');
  await waitFor(() => core.count("save_settings") === 1);
  assert.equal(core.last("save_settings").args.agentMode, "fast");
  assert.equal(await page.getAttribute(".mode-pill", "title"), "Speed: low reasoning, big batched steps, no screenshot pixels - click to change");
  await sendPrompt(page, core, "go fast");
  assert.equal(core.last("run_agent_cmd").args.args.profile, "fast");
});

test("rename in place and delete with confirmation", async () => {
  const core = new FakeCore();
  const now = Date.now();
  core.threads.set("t1", { id: "t1", title: "Alpha", updatedMs: now, messages: [] });
  core.threads.set("t2", { id: "t2", title: "Beta", updatedMs: now - 1, messages: [] });
  const page = await openChat(core);
  const row = (id) => page.locator(`.thread-row[data-id="${id}"]`);
  const rename = async (id, keys) => {
    await row(id).hover();
    await row(id).locator('[title="Rename chat"]').click();
    const field = row(id).locator(".thread-rename");
    assert.equal(await field.evaluate((f) => f === document.activeElement && f.selectionEnd - f.selectionStart), 5);
    await keys(field);
  };
  await rename("t1", async (f) => {
    await f.fill("   ");
    await f.press("Enter");
  });
  await rename("t1", (f) => f.press("Escape"));
  await rename("t1", (f) => f.press("Enter"));
  assert.equal(core.count("rename_thread"), 0);
  assert.equal(await row("t1").locator(".thread-title").textContent(), "Alpha");
  await rename("t1", async (f) => {
    await f.fill("  Alpha two ");
    await f.press("Enter");
  });
  await waitFor(async () => (await row("t1").locator(".thread-title").textContent()) === "Alpha two");
  assert.deepEqual(core.last("rename_thread").args, { project: null, id: "t1", title: "Alpha two" });

  // The row's icons are drawn (an icon image of their size) in their button's colour: the delete icon turns the
  // danger colour under the pointer, in either theme.
  const iconOf = (css, theme) =>
    row("t2").locator(css).evaluate((b, theme) => {
      document.documentElement.setAttribute("data-theme", theme);
      const icon = getComputedStyle(b.querySelector("[aria-hidden]"));
      const probe = document.body.appendChild(document.createElement("span"));
      probe.style.color = "var(--danger)";
      const danger = getComputedStyle(probe).color;
      probe.remove();
      return { drawn: /^url\("data:image\/svg/.test(icon.maskImage) && icon.width, hoverDanger: icon.backgroundColor === danger };
    }, theme);
  await row("t2").locator('[title="Delete chat"]').hover();
  for (const theme of ["dark", "light"]) {
    await waitFor(async () => (await iconOf('[title="Delete chat"]', theme)).hoverDanger);
    assert.equal((await iconOf('[title="Delete chat"]', theme)).drawn, "13px");
    assert.equal((await iconOf(".thread-btn", theme)).drawn, "14px");
  }

  // Deleting a listed chat that is not open uses the generic text; Cancel keeps it.
  await row("t2").hover();
  await row("t2").locator('[title="Delete chat"]').click();
  assert.equal(await page.textContent(".confirm-title"), "Delete this chat?");
  assert.equal(await page.textContent(".confirm-message"), "This chat and all its messages will be gone. This can't be undone.");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancel");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".modal-overlay:not(.browser-overlay)").count(), 0);
  assert.equal(core.count("delete_thread"), 0);
  await row("t2").locator('[title="Delete chat"]').click();
  await page.click(".confirm-modal .btn.danger");
  await waitFor(async () => (await page.locator(".thread-row").count()) === 1);
  assert.deepEqual(core.last("delete_thread").args, { project: null, id: "t2" });
  // The icon buttons' clicks stayed theirs: neither chat was opened.
  assert.equal(core.count("load_thread"), 0);
});

test("the chat list is updated in place: rows keep their elements through a run's start, end and saves", async () => {
  const core = new FakeCore();
  const now = Date.now();
  for (const [id, title, age] of [["a", "Alpha", 1], ["b", "Beta", 2], ["c", "Gamma", 3]]) {
    core.threads.set(id, { id, title, updatedMs: now - age, messages: [{ role: "user", text: title, segments: [] }] });
  }
  const page = await openChat(core);
  const listed = () => page.locator(".thread-row").evaluateAll((rows) => rows.map((r) => r.dataset.id));
  await waitFor(async () => (await listed()).join() === "a,b,c");
  // Marks on the rows and their title buttons, and a record of every row added to or taken from the list.
  await page.evaluate(() => {
    for (const row of document.querySelectorAll(".thread-row")) {
      row.mark = row.dataset.id;
      row.querySelector(".thread-btn").mark = row.dataset.id;
    }
    window.listChanges = [];
    new MutationObserver((batch) => {
      for (const m of batch) {
        for (const n of m.addedNodes) window.listChanges.push(`+${n.dataset.id}`);
        for (const n of m.removedNodes) window.listChanges.push(`-${n.dataset.id}`);
      }
    }).observe(document.querySelector(".thread-list"), { childList: true });
  });
  const kept = () =>
    page.locator(".thread-row").evaluateAll((rows) =>
      rows.filter((r) => r.mark === r.dataset.id && r.querySelector(".thread-btn").mark === r.dataset.id).map((r) => r.dataset.id),
    );
  const changes = () => page.evaluate(() => window.listChanges.splice(0));

  // The oldest chat runs: its dot comes and goes on its own row, and its save moves that row, alone, to the top.
  await page.click('.thread-row[data-id="c"] .thread-btn');
  await waitFor(async () => (await page.getAttribute('.thread-row[data-id="c"]', "class")).includes("active"));
  await page.fill(".chat-column .composer-input", "once more");
  await page.press(".chat-column .composer-input", "Enter");
  await waitFor(() => core.count("run_agent_cmd") === 1);
  await waitFor(async () => (await listed()).join() === "c,a,b");
  assert.equal(await page.locator('.thread-row[data-id="c"] .thread-running').count(), 1);
  const ev = agentEvents(page, "c");
  await ev({ kind: "assistant_chunk", text: "Done.", parent_id: null });
  await ev({ kind: "completed", summary: "Done." });
  // Saved at the send, at the end, and once more a moment after the end.
  const savesOf = (id) => core.calls.filter((c) => c.cmd === "save_thread" && c.args.thread.id === id).length;
  await waitFor(() => savesOf("c") === 3, { timeout: 10000 });
  await waitFor(async () => (await page.locator(".thread-running").count()) === 0);
  assert.deepEqual(await listed(), ["c", "a", "b"]);
  assert.deepEqual(await kept(), ["c", "a", "b"]);
  assert.deepEqual(await changes(), ["-c", "+c"]);

  // A new chat's first save adds one row at the top; the visible chat's mark moves to it.
  await page.click(".sidebar-action >> text=New chat");
  const id = await sendPrompt(page, core, "a new one");
  await waitFor(async () => (await listed()).join() === `${id},c,a,b`);
  assert.deepEqual(await kept(), ["c", "a", "b"]);
  assert.deepEqual(await changes(), [`+${id}`]);
  assert.deepEqual(await page.locator(".thread-row.active").evaluateAll((rows) => rows.map((r) => r.dataset.id)), [id]);

  // A rename being typed stays open through a redraw; once confirmed, the refreshed list shows the new title.
  await page.locator('.thread-row[data-id="a"]').hover();
  await page.click('.thread-row[data-id="a"] [title="Rename chat"]');
  await page.fill('.thread-row[data-id="a"] .thread-rename', "Alpha two");
  await agentEvents(page, id)({ kind: "completed", summary: "" });
  await waitFor(async () => (await page.locator(".thread-running").count()) === 0);
  assert.equal(await page.inputValue('.thread-row[data-id="a"] .thread-rename'), "Alpha two");
  await page.press('.thread-row[data-id="a"] .thread-rename', "Enter");
  await waitFor(async () => (await page.locator('.thread-row[data-id="a"] .thread-title').textContent()) === "Alpha two");
  assert.equal(await page.locator(".thread-rename").count(), 0);
  assert.equal(await page.getAttribute('.thread-row[data-id="a"] .thread-btn', "title"), "Alpha two");
  assert.deepEqual(await kept(), ["c", "a", "b"]);
  assert.deepEqual(await changes(), []);
});

test("delete all stops every running chat and leaves one new chat", async () => {
  const core = new FakeCore();
  const page = await openChat(core);
  const a = await sendPrompt(page, core, "run a");
  await page.click(".sidebar-action >> text=New chat");
  const b = await sendPrompt(page, core, "run b");
  await waitFor(async () => (await page.locator(".thread-running").count()) === 2);
  assert.equal(await page.getAttribute(".thread-running >> nth=0", "title"), "A run is in progress in this chat");
  await page.click('[title="Delete all chats"]');
  assert.equal(await page.textContent(".confirm-message"), "Every chat in this project and all its messages will be gone. This can't be undone.");
  await page.click(".confirm-modal .btn.danger");
  await waitFor(() => core.count("delete_all_threads") === 1);
  assert.deepEqual(new Set(core.calls.filter((c) => c.cmd === "stop_agent").map((c) => c.args.sessionId)), new Set([a, b]));
  await agentEvents(page, a)({ kind: "cancelled" });
  await waitFor(async () => (await page.locator(".thread-row").count()) === 0);
  assert.equal(await page.locator(".chat-column .chat").count(), 1);
  assert.equal(await page.locator(".chat-column .welcome").count(), 1);
});

test("folder browser: crumbs of /home/u/p, folder creation, bad names answered with the core's text", async () => {
  const core = new FakeCore();
  const folders = {
    "/home/u/p": ["src"], "/home/u/p/src": ["lib"], "/home/u/p/src/lib": [], "/home/u": ["p"], "/home": ["u"], "/": ["home", "tmp"],
    "/home/u/Documents/TESSARIVOLTA": [],
  };
  const listing = (p) => {
    if (!(p in folders)) throw `cannot read ${p}: No such file or directory (os error 2)`;
    const parent = p === "/" ? null : p.slice(0, p.lastIndexOf("/")) || "/";
    return { path: p, parent, entries: folders[p].map((n) => ({ name: n, path: (p === "/" ? "" : p) + "/" + n })), drives: ["/", "/media/usb"] };
  };
  // Listings take a while, as on a slow disk: each step below waits for what it shows before the next click.
  core.on("browse_dirs", async (a) => {
    await new Promise((r) => setTimeout(r, 100));
    return listing(a.path ?? "/home/u/Documents/TESSARIVOLTA");
  });
  core.on("create_folder", (a) => {
    if (/[/\\]/.test(a.name) || a.name.trim() === "..") throw "invalid folder name";
    const made = `${a.parent}/${a.name}`;
    folders[a.parent].push(a.name);
    folders[made] = [];
    return made;
  });
  core.on("create_project", (a) => `${a.parent}/${a.name}`);
  core.on("current_project", () => "/home/u/p");
  const page = await openChat(core);
  await page.click(".sidebar-action >> text=Open project");
  await waitFor(async () => (await page.locator(".crumb").count()) === 5);
  assert.deepEqual(core.last("browse_dirs").args, { path: "/home/u/p" });
  assert.deepEqual(await page.locator(".crumb").allTextContents(), ["Drives", "/", "home", "u", "p"]);
  assert.deepEqual(await page.locator(".crumb").evaluateAll((c) => c.map((x) => x.title)), ["", "/", "/home", "/home/u", "/home/u/p"]);
  assert.deepEqual(await page.locator(".drive-chip").allTextContents(), ["/", "/media/usb"]);
  assert.equal(await page.textContent(".browser-modal h2"), "Open project");
  assert.equal(await page.isVisible(".browser-name-row"), false);
  await page.click('.crumb >> text="u"');
  await waitFor(async () => (await page.locator(".crumb").count()) === 4);
  const crumbsRead = (text) => waitFor(async () => (await page.locator(".crumb").allTextContents()).join() === text);
  await page.click(".browser-up");
  await crumbsRead("Drives,/,home");
  await page.click(".browser-up");
  await crumbsRead("Drives,/");
  assert.equal(await page.locator(".browser-up").isDisabled(), true);
  await page.click('.crumb >> text="Drives"');
  await waitFor(async () => (await page.textContent(".browser-list")) === "No subfolders here.");
  assert.equal(core.last("browse_dirs").args.path, null);
  // A failed listing keeps the previous one on screen.
  await page.click('.drive-chip >> text="/media/usb"');
  await waitFor(async () => (await page.textContent(".browser-message")) === "cannot read /media/usb: No such file or directory (os error 2)");
  assert.equal(await page.textContent(".browser-list"), "No subfolders here.");

  await page.click('.drive-chip >> text="/"');
  await waitFor(async () => (await page.locator(".browser-row").count()) === 2);
  await page.click('.browser-row >> text="home"');
  await waitFor(async () => (await page.locator(".crumb").last().textContent()) === "home");
  await page.click(".browser-new-row .btn");
  assert.equal(core.count("create_folder"), 0, "a blank name creates nothing");
  await page.fill(".browser-new-name", "a/b");
  await page.press(".browser-new-name", "Enter");
  await waitFor(async () => (await page.textContent(".browser-message")) === "invalid folder name");
  assert.equal(await page.inputValue(".browser-new-name"), "a/b");
  assert.deepEqual(await page.locator(".browser-row").allTextContents(), ["u"]);
  await page.fill(".browser-new-name", " new ");
  await page.click(".browser-new-row .btn");
  await waitFor(async () => (await page.locator(".crumb").last().textContent()) === "new");
  assert.equal(await page.inputValue(".browser-new-name"), "");
  assert.deepEqual(core.last("create_folder").args, { parent: "/home", name: "new" });
  await page.click(".browser-primary");
  await waitFor(() => core.count("open_project") === 1);
  assert.deepEqual(core.last("open_project").args, { path: "/home/new" });
  assert.equal(await page.locator(".browser-overlay").isVisible(), false);

  // Create mode asks for a project name first.
  await page.click(".sidebar-action >> text=New project");
  assert.equal(await page.textContent(".browser-primary"), "Create project here");
  await waitFor(async () => (await page.textContent(".browser-message")) === "");
  await page.click(".browser-primary");
  assert.equal(await page.textContent(".browser-message"), "Type a project name.");
  assert.equal(await page.locator(".browser-overlay").isVisible(), true);
  // No key closes the folder browser.
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".browser-overlay").isVisible(), true);
  // A double click whose second click comes after the folder's listing arrived (a new row under the
  // pointer) enters that folder only and offers its name; a name already typed stays.
  const src = await page.locator('.browser-row >> text="src"').boundingBox();
  const [x, y] = [src.x + src.width / 2, src.y + src.height / 2];
  await page.mouse.click(x, y);
  await waitFor(async () => (await page.locator(".browser-row").allTextContents()).join() === "lib");
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await page.waitForTimeout(100);
  assert.deepEqual(await page.locator(".crumb").allTextContents(), ["Drives", "/", "home", "u", "p", "src"]);
  assert.equal(await page.inputValue(".browser-project-name"), "src");
  await page.fill(".browser-project-name", "site");
  await page.locator('.browser-row >> text="lib"').dblclick();
  await crumbsRead("Drives,/,home,u,p,src,lib");
  assert.equal(await page.inputValue(".browser-project-name"), "site");
  await page.click(".browser-primary");
  await waitFor(() => core.count("create_project") === 1);
  assert.deepEqual(core.last("create_project").args, { parent: "/home/u/p/src/lib", name: "site" });
});
