// The panel above the composer that lists the messages waiting for the current run: one row per message with
// its thumbnail, text and position, buttons to send it next or remove it, and drag and drop to reorder.
// It reports through the chat view's onQueuePromote, onQueueRemove and onQueueReorder.
import { button, el } from "./dom.js";
import { makeIcon } from "./icons.js";
import { reorderIds } from "./composer_rules.js";

export class QueuePanel {
  constructor(view) {
    this.view = view;
    this.dragId = null;
    this.node = el("div", "queue-panel");
    this.node.hidden = true;
    const head = el("div", "queue-head");
    this.count = el("span", "queue-count");
    head.append(this.count, el("span", "queue-hint", "Drag to reorder - the top one runs next"));
    this.list = el("div", "queue-list");
    this.node.append(head, this.list);
  }

  set(messages) {
    this.node.hidden = messages.length === 0;
    this.count.textContent = messages.length === 1 ? "1 pending" : `${messages.length} pending`;
    this.dragId = null;
    this.list.replaceChildren(...messages.map((item, index) => this.row(item, index, messages.length)));
  }

  clearMarks(except = null) {
    for (const row of this.list.children) {
      if (row !== except) row.classList.remove("drop-before", "drop-after");
    }
  }

  row(item, index, total) {
    const v = this.view;
    const row = el("div", "queue-row");
    row.dataset.id = item.id;
    row.draggable = true;
    row.title = "Drag to reorder";
    const thumbBox = el("span", "queue-thumb");
    const attachments = item.attachments || [];
    const image = attachments.find((a) => a.kind === "image" && a.previewDataUrl);
    if (image) {
      const img = el("img");
      img.src = image.previewDataUrl;
      img.alt = image.name;
      thumbBox.append(img);
    } else thumbBox.append(makeIcon(attachments.length ? "file" : "chat", 13));
    const text = el("span", "queue-text", item.text.trim() || "(attachment only)");
    const actions = el("span", "queue-actions");
    actions.append(el("span", "queue-order", `${index + 1}/${total}`));
    // A row button calls the view's callback of that name with the message's id; its click stays off the row.
    const action = (title, icon, callback) => {
      const b = button("queue-btn", title, makeIcon(icon, 13));
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        if (v[callback]) v[callback](item.id);
      });
      return b;
    };
    if (index > 0) actions.append(action("Send this one next", "up", "onQueuePromote"));
    const grip = el("span", "queue-grip");
    grip.title = "Drag to reorder";
    grip.append(makeIcon("menu", 13));
    actions.append(action("Remove from the queue", "trash", "onQueueRemove"), grip);
    row.append(thumbBox, text, actions);

    const lowerHalf = (e) => {
      const r = row.getBoundingClientRect();
      return e.clientY > r.top + r.height / 2;
    };
    row.addEventListener("dragstart", (e) => {
      this.dragId = item.id;
      row.classList.add("dragging");
      e.dataTransfer.setData("text/plain", item.id);
      e.dataTransfer.effectAllowed = "move";
    });
    // Only a row of this list being dragged is handled here; anything else (a file) goes on to the chat.
    row.addEventListener("dragover", (e) => {
      if (this.dragId === null) return;
      e.preventDefault();
      e.stopPropagation();
      e.dataTransfer.dropEffect = "move";
      if (this.dragId === item.id) {
        this.clearMarks();
        return;
      }
      const after = lowerHalf(e);
      this.clearMarks(row);
      row.classList.toggle("drop-before", !after);
      row.classList.toggle("drop-after", after);
    });
    row.addEventListener("drop", (e) => {
      if (this.dragId === null) return;
      e.preventDefault();
      e.stopPropagation();
      const dragged = e.dataTransfer.getData("text/plain") || this.dragId;
      const ids = [...this.list.children].map((r) => r.dataset.id);
      const order = reorderIds(ids, dragged, item.id, lowerHalf(e));
      this.endDrag();
      if (order && v.onQueueReorder) v.onQueueReorder(order);
    });
    row.addEventListener("dragend", () => this.endDrag());
    return row;
  }

  endDrag() {
    this.dragId = null;
    this.clearMarks();
    for (const row of this.list.children) row.classList.remove("dragging");
  }
}
