// The sidebar: new chat, the chat list (open, rename in place, delete, delete all), the projects section and a
// place at the bottom for the account panel. It draws what it is given and reports actions through callbacks.
import { button, el } from "./dom.js";
import { makeIcon, maskIcon } from "./icons.js";
import { projectName } from "./paths.js";

function menuButton(icon, label) {
  const b = button("menu-btn sidebar-action", label, makeIcon(icon, 16), el("span", null, label));
  return b;
}

export class Sidebar {
  constructor(callbacks) {
    this.cb = callbacks;
    this.collapsed = false;
    this.node = el("aside", "sidebar");
    const newChat = menuButton("plus", "New chat");
    newChat.addEventListener("click", () => this.cb.onNewChat());
    const chatsHeader = el("div", "sidebar-header");
    const deleteAll = button("thread-icon-btn danger sidebar-delete-all", "Delete all chats", makeIcon("trash", 13));
    deleteAll.addEventListener("click", () => this.cb.onDeleteAllThreads());
    chatsHeader.append(el("span", null, "Chats"), deleteAll);
    this.list = el("div", "thread-list");
    this.rows = new Map(); // chat id -> its row in the list
    // Rows are copies of one built row, their icons masks and their clicks taken by one listener on the list: a
    // long list costs few elements and no handlers a row.
    this.rowModel = el("div", "thread-row");
    this.rowModel.append(
      button("thread-btn", null, maskIcon("chat", 14), el("span", "thread-title")),
      button("thread-icon-btn", "Rename chat", maskIcon("edit", 13)),
      button("thread-icon-btn danger", "Delete chat", maskIcon("trash", 13)),
    );
    this.list.addEventListener("click", (e) => this.onListClick(e));
    const projectsHeader = el("div", "sidebar-header");
    projectsHeader.append(el("span", null, "Projects"));
    this.projects = el("div", "sidebar-projects");
    const open = menuButton("folder", "Open project");
    open.addEventListener("click", () => this.cb.onOpenProjectBrowser("open"));
    const create = menuButton("plus", "New project");
    create.addEventListener("click", () => this.cb.onOpenProjectBrowser("create"));
    this.bottom = el("div", "sidebar-bottom");
    this.node.append(newChat, chatsHeader, this.list, projectsHeader, this.projects, open, create, this.bottom);
  }

  // The chat list follows `threads` in its order; a chat keeps its row (its elements) for as long as it
  // is listed, and only what changed in it is touched: title, active mark, running dot, place in the list.
  setThreads(threads, activeId, runningIds = new Set()) {
    const listed = new Set(threads.map((t) => t.id));
    for (const [id, row] of this.rows) {
      if (listed.has(id)) continue;
      row.node.remove();
      this.rows.delete(id);
    }
    let at = this.list.firstChild;
    const placed = new Set();
    for (const t of threads) {
      if (placed.has(t.id)) continue;
      placed.add(t.id);
      let row = this.rows.get(t.id);
      if (!row) {
        row = this.makeRow(t.id);
        this.rows.set(t.id, row);
      }
      this.drawRow(row, t.title ?? "", t.id === activeId, runningIds.has(t.id));
      if (row.node === at) at = at.nextSibling;
      else this.list.insertBefore(row.node, at);
    }
  }

  makeRow(id) {
    const node = this.rowModel.cloneNode(true);
    node.dataset.id = id;
    const [title, rename, del] = node.children;
    return { id, node, title, label: title.lastChild, dot: null, icons: [rename, del], text: null, field: null, renamed: false };
  }

  onListClick(e) {
    const target = e.target instanceof Element ? e.target.closest("button") : null;
    const row = target && this.rows.get(target.parentElement?.dataset.id);
    if (!row || target.parentElement !== row.node) return;
    if (target === row.title) {
      this.cb.onSelectThread(row.id);
      return;
    }
    // The icon buttons' clicks go no further than their own action.
    e.stopPropagation();
    if (target === row.icons[0]) this.beginRename(row);
    else if (target === row.icons[1]) this.cb.onDeleteThread(row.id);
  }

  drawRow(row, text, active, running) {
    if (row.text !== text) {
      row.text = text;
      row.title.title = text;
      row.label.textContent = text;
    }
    row.node.classList.toggle("active", active);
    if (running && !row.dot) {
      row.dot = el("span", "thread-running");
      row.dot.title = "A run is in progress in this chat";
      row.icons[0].before(row.dot);
    } else if (!running && row.dot) {
      row.dot.remove();
      row.dot = null;
    }
    // A confirmed rename keeps its field until the list is drawn again; one still being typed stays.
    if (row.renamed) this.endRename(row);
  }

  beginRename(row) {
    if (row.field) return;
    const field = el("input", "thread-rename text-input");
    row.field = field;
    field.value = row.text;
    row.title.replaceWith(field);
    for (const b of row.icons) b.hidden = true;
    field.focus();
    field.select();
    let done = false;
    const end = (confirmed) => {
      if (done) return;
      done = true;
      const text = field.value.trim();
      if (confirmed && text && text !== row.text) {
        row.renamed = true;
        this.cb.onRenameThread(row.id, text);
        return;
      }
      this.endRename(row);
    };
    field.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        end(true);
      } else if (e.key === "Escape") {
        e.preventDefault();
        end(false);
      }
    });
    field.addEventListener("blur", () => end(true));
  }

  endRename(row) {
    const field = row.field;
    row.field = null;
    row.renamed = false;
    if (field && field.isConnected) field.replaceWith(row.title);
    for (const b of row.icons) b.hidden = false;
  }

  setProjects(recent, current) {
    const items = [];
    if (current) {
      const line = el("div", "sidebar-current", projectName(current));
      line.title = current;
      items.push(line);
    } else items.push(el("div", "sidebar-current", "No project open"));
    for (const path of recent || []) {
      if (path === current) continue;
      const b = button("menu-btn sidebar-recent", path, makeIcon("folder", 13), el("span", null, projectName(path)));
      b.addEventListener("click", () => this.cb.onOpenProject(path));
      items.push(b);
    }
    this.projects.replaceChildren(...items);
  }

  toggleCollapsed() {
    this.collapsed = !this.collapsed;
    this.node.classList.toggle("collapsed", this.collapsed);
    return this.collapsed;
  }

  mountAboveActions(node) {
    this.bottom.append(node);
  }
}
