// The page's side of the agent's browser, held by the side panel: the core's "browser-request" events carried
// out on a browser tab and answered through browser_result, and the pane's events (navigation, driving,
// takeover). Page-side actions script only documents of the page's own origin.
import { commands } from "./core.js";
import { listen } from "./ipc.js";
import { errorText } from "./dom.js";
import { cropWindowPicture, loadImage } from "./image_crop.js";
import { cutText, projectPagePath, readLimit } from "./panel_rules.js";
import {
  describe,
  dispatchKey,
  dispatchMouse,
  findTarget,
  followedLink,
  isEditable,
  keyTarget,
  readDocument,
  selectorFor,
  typeChar,
} from "./page_actions.js";

export const USER_HAS_CONTROL =
  "the user is using the browser pane right now, so that action was not sent. Tell them what you were about to do and wait for their go-ahead - they can hand the page back by pressing Resume in the pane or sending you a message; looking at the page still works meanwhile";
const OTHER_SITE =
  "this page comes from another site, so the app cannot script it. Open a project page with browser_open, or use browser_screenshot for this one";
const ACTING = new Set(["open", "click", "type", "press", "scroll", "hover", "drag"]);
const ACTIONS = {
  open: "actOpen",
  read: "actRead",
  click: "actClick",
  type: "actType",
  press: "actPress",
  scroll: "actScroll",
  current: "actCurrent",
  screenshot: "actScreenshot",
  inspect: "actInspect",
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nonEmpty = (v) => typeof v === "string" && v.trim() !== "";

// A failure of the page's own reads "Error: " and its message; a core command's failure arrives as its text.
const fail = (message) => {
  throw new Error(message);
};

export class BrowserBridge {
  constructor(panel) {
    this.panel = panel;
  }

  install() {
    const panel = this.panel;
    const pane = panel.pane;
    panel.previewOrigin();
    const listeners = [
      ["browser-request", (e) => this.handleBrowserRequest(e.payload)],
      ["pane-browser-nav", (e) => panel.onPaneNav(typeof e.payload === "string" ? e.payload : String(e.payload ?? ""))],
      [
        "pane-browser-driving",
        () => {
          pane.beginDriving();
          pane.endDrivingSoon();
          if (!panel.opened && !pane.paused) panel.open(undefined, false);
        },
      ],
      [
        "pane-browser-takeover",
        () => {
          if (!pane.paused) pane.pauseForUser(true);
        },
      ],
    ];
    (async () => {
      for (const [event, handler] of listeners) await listen(event, handler);
    })().catch((err) => commands.debugLog("browser bridge failed: " + errorText(err)));
  }

  ensureBrowserTab() {
    const panel = this.panel;
    const active = panel.activeRecord();
    if (active && active.kind === "browser") return active;
    const last = panel.browserTabs().pop();
    const tab = last || panel.createTab("browser");
    panel.activate(tab.id);
    return tab;
  }

  async handleBrowserRequest(request) {
    const req = request && typeof request === "object" ? request : {};
    const id = String(req.id ?? "");
    const action = typeof req.action === "string" ? req.action.trim().toLowerCase() : "";
    const driving = action !== "" && action !== "read" && action !== "current";
    let failure = null;
    try {
      if (!action) fail("the browser request named no action");
      if (ACTING.has(action) && this.panel.pane.paused) fail(USER_HAS_CONTROL);
      const tab = this.ensureBrowserTab();
      if (driving) {
        this.panel.pane.beginDriving();
        if (!this.panel.opened) this.panel.open(undefined, false);
      }
      const method = ACTIONS[action];
      if (!method) fail(`the browser pane cannot "${action}"`);
      const result = await this[method](tab, req.args && typeof req.args === "object" ? req.args : {});
      await commands.browserResult(id, true, result, null);
    } catch (err) {
      failure = typeof err === "string" ? err : "Error: " + errorText(err);
    }
    if (failure !== null) await commands.browserResult(id, false, null, failure).catch(() => {});
    if (driving) this.panel.pane.endDrivingSoon();
  }

  // The document in the tab's frame, when the page may script it.
  frameDoc(tab) {
    const doc = tab.frameDocument();
    if (!doc) fail(OTHER_SITE);
    return doc;
  }

  async actOpen(tab, args) {
    const target = (nonEmpty(args.path) ? args.path : nonEmpty(args.url) ? args.url : "").trim();
    if (!target) fail("browser_open needs a url or a project path");
    const path = projectPagePath(target);
    if (path) {
      await tab.showProjectPage(path);
      return { path: tab.pagePath, url: "", kind: "project file" };
    }
    const loaded = tab.armFrameWait();
    tab.leaveProjectPage();
    await tab.navigate(target);
    if (tab.native) await tab.waitForNativeLoad();
    else await loaded;
    await tab.paintDelay();
    return { url: tab.currentUrl(), path: "", kind: "website" };
  }

  async actRead(tab, args) {
    const doc = this.frameDoc(tab);
    const read = readDocument(doc, readLimit(args.max));
    return {
      url: tab.currentUrl(),
      path: tab.pagePath,
      title: read.title,
      text: read.text,
      elements: read.elements,
      hint: "Pass an element's selector to browser_click or browser_type; text and x/y also work for clicking.",
    };
  }

  async actClick(tab, args) {
    const doc = this.frameDoc(tab);
    const named = ["selector", "name", "text"].some((k) => nonEmpty(args[k]));
    const target = findTarget(doc, args, true);
    if (!target) fail("nothing matched; call browser_read first and click by the selector it lists, or give text or x/y");
    let x;
    let y;
    let element = target;
    if (!named && Number.isFinite(args.x) && Number.isFinite(args.y)) {
      x = args.x;
      y = args.y;
      element = doc.elementFromPoint(x, y) || target;
    } else {
      const r = target.getBoundingClientRect();
      x = r.width === 0 ? (typeof args.x === "number" ? args.x : 0) : r.left + r.width / 2;
      y = r.height === 0 ? (typeof args.y === "number" ? args.y : 0) : r.top + r.height / 2;
    }
    await tab.pointTo(x, y, true);
    const notCancelled = dispatchMouse(element, x, y);
    const link = followedLink(element);
    if (notCancelled && link) tab.navigate(link);
    await sleep(160);
    return { clicked: describe(element), selector: selectorFor(element), at: { x: Math.round(x), y: Math.round(y) } };
  }

  async actType(tab, args) {
    if (typeof args.text !== "string" || !args.text) fail("browser_type needs text to type");
    const doc = this.frameDoc(tab);
    // A named target that matches nothing falls back to the point x, y when one is given.
    let target = nonEmpty(args.selector) || nonEmpty(args.name) ? findTarget(doc, args, false) : null;
    if (!target) target = keyTarget(doc);
    if (!target) fail("nothing on the page can take the text");
    const editable = isEditable(target);
    try {
      target.focus();
    } catch {
      // not focusable
    }
    const r = target.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) await tab.pointTo(r.left + Math.min(r.width / 2, 48), r.top + r.height / 2, false);
    for (const ch of args.text) {
      typeChar(target, ch, editable);
      await sleep(8);
    }
    if (args.submit === true) {
      dispatchKey(target, "keydown", "Enter");
      dispatchKey(target, "keyup", "Enter");
      const form = target.form || target.closest("form");
      if (form && typeof form.requestSubmit === "function") {
        try {
          form.requestSubmit();
        } catch {
          // the form refused
        }
      }
    }
    await sleep(120);
    return { typed: cutText(args.text, 60, "..."), into: describe(target) };
  }

  async actPress(tab, args) {
    const key = typeof args.key === "string" ? args.key.trim() : "";
    if (!key) fail("browser_press needs a key such as Enter or ArrowRight");
    const doc = this.frameDoc(tab);
    const target = keyTarget(doc);
    dispatchKey(target, "keydown", key);
    dispatchKey(target, "keyup", key);
    await sleep(80);
    return { pressed: key };
  }

  async actScroll(tab, args) {
    const doc = this.frameDoc(tab);
    const dy = typeof args.dy === "number" && Number.isFinite(args.dy) ? args.dy : 400;
    const view = doc.defaultView;
    const before = Math.round(view.scrollY);
    view.scrollBy({ top: dy, left: 0, behavior: "instant" });
    await sleep(180);
    const after = Math.round(view.scrollY);
    return { scrolled: after - before, y: after };
  }

  async actCurrent(tab) {
    const doc = tab.frameDocument();
    const title = doc ? doc.title || "" : "";
    return { url: tab.currentUrl(), path: tab.pagePath, title };
  }

  async actScreenshot(tab) {
    await sleep(320);
    const glow = tab.glow.hidden;
    const cursor = tab.cursor.hidden;
    tab.glow.hidden = true;
    tab.cursor.hidden = true;
    let dataUrl;
    try {
      dataUrl = await commands.capturePanePng();
    } finally {
      tab.glow.hidden = glow;
      tab.cursor.hidden = cursor;
    }
    const f = tab.frame.getBoundingClientRect();
    // The answer has the frame's size, also where the picture holds less of it.
    const area = { x: f.left, y: f.top, width: f.width, height: f.height };
    const cut = await cropWindowPicture(dataUrl, area, { fill: true });
    const png = cut.png;
    const colours = await analyzeImage(png);
    return {
      png: png.slice(png.indexOf(",") + 1),
      width: cut.width,
      height: cut.height,
      url: tab.currentUrl() || tab.pagePath,
      uniform: colours.uniform,
      colors: colours.colors,
    };
  }

  async actInspect(tab, args) {
    if (!nonEmpty(args.png)) fail("no image to inspect");
    return analyzeImage("data:image/png;base64," + args.png.trim());
  }

}

// Distinct RGB colours of the image scaled into at most 64 x 64; counting stops past 8.
export async function analyzeImage(src) {
  const img = await loadImage(src);
  const width = img.naturalWidth || 1;
  const height = img.naturalHeight || 1;
  const canvas = document.createElement("canvas");
  canvas.width = Math.min(64, width);
  canvas.height = Math.min(64, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) fail("this machine could not read the image");
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const seen = new Set();
  for (let i = 0; i < data.length && seen.size <= 8; i += 4) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
  return { uniform: seen.size <= 1, colors: seen.size, width, height };
}
