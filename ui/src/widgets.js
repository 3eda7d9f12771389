// Page-wide widgets: the toast line, the message copy button, the image menu, the lightbox and the behaviour
// of every picture in the chat.
import { commands } from "./core.js";
import { button, el, errorText } from "./dom.js";
import { makeIcon } from "./icons.js";

let toast = null;
let toastTimer = null;

export function showToast(text, error = false) {
  if (toast) toast.remove();
  const node = el("div", error ? "app-toast error" : "app-toast", text);
  node.setAttribute("role", "status");
  document.body.append(node);
  toast = node;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    node.remove();
    if (toast === node) toast = null;
  }, 2600);
}

// The copy button of a transcript message; `getText` gives the text to copy at click time.
export function makeCopyButton(getText) {
  const btn = button("msg-copy", "Copy", makeIcon("copy", 14));
  btn.setAttribute("aria-label", "Copy message");
  let timer = null;
  btn.addEventListener("click", async (e) => {
    e.stopPropagation();
    const text = getText();
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      showToast("Could not copy to clipboard", true);
      return;
    }
    clearTimeout(timer);
    btn.classList.add("copied");
    btn.title = "Copied";
    btn.replaceChildren(makeIcon("check", 14));
    timer = setTimeout(() => {
      btn.classList.remove("copied");
      btn.title = "Copy";
      btn.replaceChildren(makeIcon("copy", 14));
    }, 1200);
  });
  return btn;
}

let menu = null;
let menuCleanup = null;

export function closeImageMenu() {
  if (menuCleanup) menuCleanup();
  menuCleanup = null;
  if (menu) menu.remove();
  menu = null;
}

export function openImageMenu(x, y, items) {
  closeImageMenu();
  const node = el("div", "image-menu");
  node.setAttribute("role", "menu");
  for (const item of items) {
    if (item.divider) {
      node.append(el("div", "image-menu-divider"));
      continue;
    }
    const entry = button("image-menu-item", null, item.label);
    entry.setAttribute("role", "menuitem");
    entry.addEventListener("click", () => {
      closeImageMenu();
      item.action();
    });
    node.append(entry);
  }
  document.body.append(node);
  menu = node;
  const w = node.offsetWidth;
  const h = node.offsetHeight;
  node.style.left = `${Math.max(8, Math.min(x, window.innerWidth - w - 8))}px`;
  node.style.top = `${Math.max(8, Math.min(y, window.innerHeight - h - 8))}px`;
  const onDown = (e) => {
    if (!node.contains(e.target)) closeImageMenu();
  };
  const onKey = (e) => {
    if (e.key === "Escape") closeImageMenu();
  };
  document.addEventListener("mousedown", onDown, true);
  document.addEventListener("keydown", onKey, true);
  menuCleanup = () => {
    document.removeEventListener("mousedown", onDown, true);
    document.removeEventListener("keydown", onKey, true);
  };
}

let lightbox = null;
let lightboxCleanup = null;

export function closeLightbox() {
  if (lightboxCleanup) lightboxCleanup();
  lightboxCleanup = null;
  if (lightbox) lightbox.remove();
  lightbox = null;
}

export function openLightbox(src, alt) {
  closeLightbox();
  const node = el("div", "image-lightbox");
  const img = el("img");
  img.src = src;
  img.alt = alt || "";
  const close = button("image-lightbox-close", "Close", makeIcon("x", 18));
  close.addEventListener("click", closeLightbox);
  node.addEventListener("click", (e) => {
    if (e.target === node) closeLightbox();
  });
  node.append(img, close);
  document.body.append(node);
  lightbox = node;
  const onKey = (e) => {
    if (e.key === "Escape") closeLightbox();
  };
  document.addEventListener("keydown", onKey, true);
  lightboxCleanup = () => document.removeEventListener("keydown", onKey, true);
}

export function fileNameOf(path) {
  const text = String(path ?? "");
  const name = text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
  return name || "screenshot.png";
}

export async function copyImageWithToast(path) {
  try {
    await commands.copyImage(path);
    showToast("Image copied to clipboard");
  } catch (err) {
    showToast("Could not copy image: " + errorText(err), true);
  }
}

export async function saveImageWithToast(path, suggestedName) {
  try {
    const saved = await commands.saveImageAs(path, suggestedName ?? null);
    if (typeof saved === "string" && saved) showToast("Saved to " + saved);
  } catch (err) {
    showToast("Could not save image: " + errorText(err), true);
  }
}

export function enhanceImage(img, path) {
  img.title = "Click to enlarge - right-click for Copy Image or Save Image As...";
  img.addEventListener("click", () => openLightbox(img.src, img.alt));
  img.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    openImageMenu(e.clientX, e.clientY, [
      { label: "Copy Image", action: () => copyImageWithToast(path) },
      { label: "Save Image As...", action: () => saveImageWithToast(path, fileNameOf(path)) },
      { divider: true },
      { label: "Open Image", action: () => openLightbox(img.src, img.alt) },
    ]);
  });
}
