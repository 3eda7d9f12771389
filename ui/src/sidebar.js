// The sidebar: new chat, the chat list (open, rename in place, delete, delete all), the projects section and a
// place at the bottom for the account panel. It draws what it is given and reports actions through callbacks.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";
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

  setThreads(threads, activeId, runningIds = new Set()) {
    const rows = threads.map((t) => {
      const row = el("div", "thread-row");
      row.dataset.id = t.id;
      if (t.id === activeId) row.classList.add("active");
      const title = button("thread-btn", t.title, makeIcon("chat", 14), el("span", "thread-title", t.title));
      title.addEventListener("click", () => this.cb.onSelectThread(t.id));
      row.append(title);
      if (runningIds.has(t.id)) {
        const dot = el("span", "thread-running");
        dot.title = "A run is in progress in this chat";
        row.append(dot);
      }
      const rename = button("thread-icon-btn", "Rename chat", makeIcon("edit", 13));
      const del = button("thread-icon-btn danger", "Delete chat", makeIcon("trash", 13));
      rename.addEventListener("click", (e) => {
        e.stopPropagation();
        this.beginRename(row, t, title, [rename, del]);
      });
      del.addEventListener("click", (e) => {
        e.stopPropagation();
        this.cb.onDeleteThread(t.id);
      });
      row.append(rename, del);
      return row;
    });
    this.list.replaceChildren(...rows);
  }

  beginRename(row, thread, titleBtn, iconBtns) {
    if (row.querySelector(".thread-rename")) return;
    const field = el("input", "thread-rename text-input");
    field.value = thread.title;
    titleBtn.replaceWith(field);
    for (const b of iconBtns) b.hidden = true;
    field.focus();
    field.select();
    let done = false;
    const end = (confirmed) => {
      if (done) return;
      done = true;
      const text = field.value.trim();
      if (confirmed && text && text !== thread.title) {
        this.cb.onRenameThread(thread.id, text);
        return;
      }
      if (field.isConnected) field.replaceWith(titleBtn);
      for (const b of iconBtns) b.hidden = false;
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
