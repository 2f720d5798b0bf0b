// The console in a browser: draws the window model the server streams (every
// window at its rectangle, every control at its place from the dialog
// units) and sends what the person does back as the input a real control
// would get. Nothing is kept here but what the person is typing.
"use strict";

const token = document.getElementById("desktop").dataset.token;
const windowsRoot = document.getElementById("windows");
const scopeRoot = document.getElementById("scope");
const resultRoot = document.getElementById("result");
const statusLine = document.getElementById("console-status");
const consoleTitle = document.getElementById("console-title");
const connection = document.getElementById("connection");

// Inputs go out one after another, in the order the person gave them.
let queue = Promise.resolve();
function send(fields) {
  queue = queue.then(async () => {
    const body = new URLSearchParams(fields);
    try {
      const answer = await fetch("api/input", {
        method: "POST",
        headers: { "X-Console-Token": token, "Content-Type": "application/x-www-form-urlencoded" },
        body: body.toString(),
      });
      const result = await answer.json();
      if (!result.ok) console.warn("console: " + result.error);
      return result;
    } catch (error) {
      console.warn("console: " + error);
    }
  });
  return queue;
}
window.consoleSend = send;

// Texts the person is typing and has not handed over yet, by window.
const typing = new Map();

function plain(text) {
  // The mnemonic marks of dialog texts ("&Apply") are not shown.
  return (text || "").replace(/&(&?)/g, "$1");
}

function place(element, control) {
  const r = control.rect;
  element.style.left = r.x + "px";
  element.style.top = r.y + "px";
  element.style.width = r.w + "px";
  element.style.height = r.h + "px";
  element.dataset.hwnd = control.hwnd;
  element.dataset.id = control.id;
  element.classList.add("control");
  if (!control.visible) element.classList.add("hidden");
  if (!control.enabled && "disabled" in element) element.disabled = true;
}

function make(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function editControl(control) {
  let element;
  if (control.multiline) {
    element = make("textarea");
  } else {
    element = make("input");
    element.type = control.password ? "password" : "text";
  }
  place(element, control);
  if (control.readOnly) element.readOnly = true;
  if (control.password) {
    // A stored password never comes here: the page only says that one is set.
    element.value = "";
    element.placeholder = control.passwordSet ? "\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf (задан)" : "";
    element.autocomplete = "new-password";
  } else {
    element.value = control.text || "";
  }
  if (typing.has(control.hwnd)) element.value = typing.get(control.hwnd);
  element.addEventListener("input", () => typing.set(control.hwnd, element.value));
  element.addEventListener("change", () => {
    const text = element.value;
    typing.delete(control.hwnd);
    send({ action: "type", hwnd: control.hwnd, text });
  });
  if (!control.multiline) {
    element.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        element.dispatchEvent(new Event("change"));
        event.preventDefault();
        send({ action: "enter", hwnd: control.hwnd });
      }
    });
  }
  return element;
}

function buttonControl(control) {
  if (control.buttonType === "groupBox") {
    const box = make("fieldset");
    box.appendChild(make("legend", "", plain(control.text)));
    place(box, control);
    return box;
  }
  if (control.buttonType === "checkBox" || control.buttonType === "radioButton") {
    const label = make("label");
    const input = make("input");
    input.type = control.buttonType === "checkBox" ? "checkbox" : "radio";
    input.checked = control.checked === 1;
    input.disabled = !control.enabled;
    input.dataset.hwnd = control.hwnd;
    input.addEventListener("click", (event) => {
      event.preventDefault();  // the model says what is checked
      send(control.buttonType === "checkBox" ? { action: "check", hwnd: control.hwnd, on: input.checked ? "1" : "0" }
                                             : { action: "click", hwnd: control.hwnd });
    });
    label.appendChild(input);
    label.appendChild(document.createTextNode(plain(control.text)));
    place(label, control);
    if (!control.enabled) label.style.color = "#aca899";
    return label;
  }
  const button = make("button", control.default ? "default" : "", plain(control.text));
  button.type = "button";
  place(button, control);
  button.addEventListener("click", () => send({ action: "click", hwnd: control.hwnd }));
  return button;
}

function upDownControl(control) {
  const box = make("div", "updown");
  place(box, control);
  for (const [label, steps] of [["\u25b2", 1], ["\u25bc", -1]]) {
    const button = make("button", "", label);
    button.type = "button";
    button.disabled = !control.enabled;
    button.dataset.hwnd = control.hwnd;
    button.addEventListener("click", () => send({ action: "spin", hwnd: control.hwnd, steps: String(steps) }));
    box.appendChild(button);
  }
  return box;
}

function two(n) { return String(n).padStart(2, "0"); }

function dateTimeControl(control) {
  const box = make("div", "timepicker");
  place(box, control);
  const value = control.value;
  if (control.showNone) {
    const use = make("input");
    use.type = "checkbox";
    use.checked = value !== null;
    use.disabled = !control.enabled;
    use.addEventListener("click", (event) => {
      event.preventDefault();
      send({ action: "time", hwnd: control.hwnd, value: use.checked ? time.value || "00:00" : "none" });
    });
    box.appendChild(use);
  }
  const time = make("input");
  time.type = control.timeFormat ? "time" : "date";
  time.dataset.hwnd = control.hwnd;
  time.disabled = !control.enabled || value === null;
  if (value) time.value = control.timeFormat ? two(value.hour) + ":" + two(value.minute)
                                             : value.year + "-" + two(value.month) + "-" + two(value.day);
  time.addEventListener("change", () => {
    if (control.timeFormat && time.value) send({ action: "time", hwnd: control.hwnd, value: time.value });
  });
  box.appendChild(time);
  return box;
}

function comboControl(control) {
  const select = make("select");
  place(select, control);
  select.style.height = "";
  (control.items || []).forEach((text, index) => {
    const option = make("option", "", text);
    option.value = String(index);
    select.appendChild(option);
  });
  select.value = String(control.selection);
  select.addEventListener("change", () => send({ action: "choose", hwnd: control.hwnd, index: select.value }));
  return select;
}

function listViewControl(control) {
  const box = make("div", "listview");
  place(box, control);
  const table = make("table");
  const head = make("tr");
  for (const column of control.columns || []) {
    const th = make("th", "", column.text);
    if (column.width) th.style.width = column.width + "px";
    head.appendChild(th);
  }
  table.appendChild(head);
  (control.items || []).forEach((item, index) => {
    const row = make("tr", item.selected ? "selected" : "");
    for (const text of [item.text, ...(item.subItems || [])]) row.appendChild(make("td", "", text));
    row.addEventListener("click", (event) => {
      event.stopPropagation();
      if (control.enabled) send({ action: "item", hwnd: control.hwnd, index: String(index), add: event.ctrlKey ? "1" : "0" });
    });
    row.addEventListener("dblclick", () => control.enabled && send({ action: "item", hwnd: control.hwnd, index: String(index) }));
    table.appendChild(row);
  });
  box.appendChild(table);
  box.addEventListener("click", () => control.enabled && send({ action: "empty", hwnd: control.hwnd }));
  return box;
}

function ipControl(control) {
  const input = make("input");
  input.type = "text";
  place(input, control);
  input.value = control.text || "";
  input.addEventListener("change", () => send({ action: "ip", hwnd: control.hwnd, value: input.value }));
  return input;
}

function tabControl(control, sheet) {
  const tabs = make("div", "tabs");
  place(tabs, control);
  tabs.style.height = "";
  (control.tabs || []).forEach((text, index) => {
    const tab = make("button", index === control.selection ? "selected" : "", plain(text));
    tab.type = "button";
    tab.addEventListener("click", () => {
      if (sheet) send({ action: "page", hwnd: sheet.hwnd, index: String(index) });
    });
    tabs.appendChild(tab);
  });
  return tabs;
}

function staticControl(control) {
  if (control.staticType === "icon" || control.staticType === "bitmap") {
    const picture = make("div", "static icon");
    place(picture, control);
    picture.style.width = Math.min(control.rect.w, 32) + "px";
    picture.style.height = Math.min(control.rect.h, 32) + "px";
    return picture;
  }
  // A label one line high keeps to its line, as the dialog's font would fit it.
  const text = make("div", control.rect.h <= 16 ? "static line" : "static", plain(control.text));
  place(text, control);
  if (!control.enabled) text.style.color = "#aca899";
  return text;
}

// A child window: a control, or a dialog inside a sheet (a page), drawn
// with its own children.
function child(control, sheet) {
  switch (control.kind) {
    case "edit": return editControl(control);
    case "button": return buttonControl(control);
    case "upDown": return upDownControl(control);
    case "dateTimePicker": return dateTimeControl(control);
    case "comboBox": return comboControl(control);
    case "listView": return listViewControl(control);
    case "ipAddress": return ipControl(control);
    case "tabControl": return tabControl(control, sheet);
    case "static": return staticControl(control);
    default: {
      const box = make("div", "container");
      place(box, control);
      for (const inner of control.children || []) box.appendChild(child(inner, sheet));
      return box;
    }
  }
}

function messageBox(win, frame) {
  frame.classList.add("messagebox");
  frame.appendChild(make("div", "message", win.message));
  const buttons = make("div", "buttons");
  for (const spec of win.buttons || []) {
    const button = make("button", "", plain(spec.text));
    button.type = "button";
    button.addEventListener("click", () => send({ action: "answer", hwnd: win.hwnd, id: String(spec.id) }));
    buttons.appendChild(button);
  }
  frame.appendChild(buttons);
  frame.style.height = "";
  frame.style.minWidth = "260px";
}

function topLevel(win, index) {
  const frame = make("div", "window");
  frame.dataset.hwnd = win.hwnd;
  frame.style.left = win.rect.x + "px";
  frame.style.top = win.rect.y + "px";
  frame.style.zIndex = String(10 + index);
  if (!win.enabled) frame.classList.add("disabled");
  frame.appendChild(make("div", "caption", win.kind === "messageBox" ? win.caption || "\u00a0" : plain(win.text)));
  if (win.kind === "messageBox") {
    messageBox(win, frame);
    return frame;
  }
  const client = make("div", "client");
  client.style.width = win.rect.w + "px";
  client.style.height = win.rect.h + "px";
  const sheet = win.kind === "propertySheet" || win.kind === "wizard" ? win : null;
  if (win.kind === "wizard" && (win.headerTitle || win.headerSubtitle)) {
    const header = make("div", "wizard-header");
    header.appendChild(make("b", "", win.headerTitle || ""));
    header.appendChild(make("span", "", win.headerSubtitle || ""));
    frame.appendChild(header);
  }
  for (const control of win.children || []) client.appendChild(child(control, sheet));
  frame.appendChild(client);
  return frame;
}

function scopeNode(node) {
  const item = make("li");
  const line = make("div", "node" + (node.selected ? " selected" : ""));
  line.dataset.node = String(node.id);
  const twisty = make("span", "twisty", node.expanded ? (node.children.length ? "\u25be" : "") : "\u25b8");
  twisty.addEventListener("click", (event) => {
    event.stopPropagation();
    if (!node.expanded) send({ action: "expand", node: String(node.id) });
  });
  line.appendChild(twisty);
  line.appendChild(document.createTextNode(node.name));
  line.addEventListener("click", () => send({ action: "select", node: String(node.id) }));
  line.addEventListener("dblclick", () => send({ action: "expand", node: String(node.id) }));
  item.appendChild(line);
  if (node.children && node.children.length) {
    const list = make("ul");
    for (const inner of node.children) list.appendChild(scopeNode(inner));
    item.appendChild(list);
  }
  return item;
}

function resultView(view) {
  resultRoot.replaceChildren();
  if (!view) return;
  if (view.title) resultRoot.appendChild(make("h1", "", view.title));
  if (view.text && view.text.trim()) resultRoot.appendChild(make("p", "", view.text));
  (view.tasks || []).forEach((task, index) => {
    const button = make("button", "task");
    button.type = "button";
    button.dataset.task = String(index);
    button.appendChild(document.createTextNode(task.text));
    button.appendChild(make("small", "", task.help));
    button.addEventListener("click", () => send({ action: "task", index: String(index) }));
    resultRoot.appendChild(button);
  });
  if ((view.columns || []).length) {
    const table = make("table");
    const head = make("tr");
    for (const column of view.columns) head.appendChild(make("th", "", column));
    table.appendChild(head);
    (view.rows || []).forEach((row, index) => {
      const line = make("tr", (view.selectedRows || []).includes(index) ? "selected" : "");
      line.dataset.row = String(index);
      for (const text of row) line.appendChild(make("td", "", text));
      line.addEventListener("click", (event) =>
        send({ action: "row", index: String(index), add: event.ctrlKey ? "1" : "0" }));
      table.appendChild(line);
    });
    resultRoot.appendChild(table);
  }
}

function consoleWindow(win) {
  consoleTitle.textContent = win.text || "Console Root";
  scopeRoot.replaceChildren();
  if (win.scope) {
    const list = make("ul");
    list.appendChild(scopeNode(win.scope));
    scopeRoot.appendChild(list);
  }
  resultView(win.view);
  statusLine.textContent = win.status || "";
}

let revision = 0;
function render(model) {
  if (model.revision < revision) return;
  revision = model.revision;
  // The element the person is in keeps the focus and the caret.
  const active = document.activeElement;
  const activeHwnd = active && active.dataset ? active.dataset.hwnd : undefined;
  const caret = active && "selectionStart" in active ? [active.selectionStart, active.selectionEnd] : null;
  windowsRoot.replaceChildren();
  let index = 0;
  for (const win of model.windows || []) {
    if (!win.visible) continue;
    if (win.kind === "console") consoleWindow(win);
    else windowsRoot.appendChild(topLevel(win, index++));
  }
  document.body.dataset.revision = String(revision);
  if (activeHwnd) {
    const again = windowsRoot.querySelector('[data-hwnd="' + activeHwnd + '"]');
    if (again && again.tagName === active.tagName) {
      again.focus();
      if (caret && typing.has(activeHwnd)) try { again.setSelectionRange(caret[0], caret[1]); } catch (e) { /* not text */ }
    }
  }
}

function connect() {
  const events = new EventSource("api/events?token=" + encodeURIComponent(token));
  events.onopen = () => { connection.hidden = true; };
  events.onmessage = (event) => render(JSON.parse(event.data));
  events.onerror = () => { connection.hidden = false; };
}

fetch("api/model", { headers: { "X-Console-Token": token } })
  .then((answer) => answer.json())
  .then(render)
  .finally(connect);
