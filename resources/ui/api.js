// The one way the page talks to the program: JSON in and out, sent as the
// "ui" client, an error document turned into an Error with its own message.
// Also the error bar, which any uncaught fault fills so that it is seen, in
// the page's language; the reasons shown beside disabled controls; and the
// keyed lists whose unchanged rows stay as they are.

import { currentLang, programText, t } from "./i18n.js";

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

export async function api(method, path, body) {
  const init = { method, headers: { "x-pemblo-client": "ui" } };
  if (method === "POST") {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body || {});
  }
  let reply;
  try {
    reply = await fetch(path, init);
  } catch (_) {
    // No answer at all: the program has gone (or is restarting).
    throw new ApiError(t("programGone"), 0);
  }
  let doc = null;
  try {
    doc = await reply.json();
  } catch (_) {
    // Not JSON: judged by the status alone.
  }
  if (doc && doc.ok === false && typeof doc.error === "string") throw new ApiError(doc.error, reply.status);
  if (!reply.ok) throw new ApiError((doc && doc.error) || `HTTP ${reply.status}`, reply.status);
  return doc;
}

let shownError = null;  // the program's own text of the error shown, put in the page's language again on a switch
let focusBeforeError = null;

// `message`: the program's text (shown in the page's language) or the page's own.
export function showError(message) {
  const bar = document.getElementById("error-bar");
  shownError = String(message || t("unknownError"));
  document.getElementById("error-text").textContent = programText(shownError);
  if (bar.hidden) focusBeforeError = document.activeElement;
  bar.hidden = false;
}

export function errorLanguageChanged() {
  if (shownError !== null) document.getElementById("error-text").textContent = programText(shownError);
}

export function clearError() {
  const bar = document.getElementById("error-bar");
  const inside = bar.contains(document.activeElement);
  bar.hidden = true;
  shownError = null;
  // Closed from its own button: the focus goes back where it was.
  if (inside) {
    const back = focusBeforeError && focusBeforeError.isConnected && !focusBeforeError.disabled ? focusBeforeError
      : document.querySelector('#tabs [aria-selected="true"]');
    if (back) back.focus({ preventScroll: true });
  }
  focusBeforeError = null;
}

export function installErrorBar() {
  window.addEventListener("error", (e) => showError(e.message));
  window.addEventListener("unhandledrejection", (e) => showError(e.reason && e.reason.message ? e.reason.message : e.reason));
  document.getElementById("error-close").addEventListener("click", clearError);
  // Escape closes the error bar, or else the help open where the focus is
  // (or every open help).
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    if (!document.getElementById("error-bar").hidden) {
      clearError();
      e.preventDefault();
      return;
    }
    const row = document.activeElement && document.activeElement.closest && document.activeElement.closest(".param");
    const toggles = row ? [...row.querySelectorAll('.help-toggle[aria-expanded="true"]')]
      : [...document.querySelectorAll('.view:not([hidden]) .help-toggle[aria-expanded="true"]')];
    if (!toggles.length) return;
    for (const b of toggles) b.click();
    e.preventDefault();
  });
}

// Disables a control that cannot work now and shows the reason as text
// beside it (a disabled control cannot be focused, and a phone has no
// hover); an empty reason enables it again. Controls that always share one
// reason may share its element: `whyId`.
export function explainDisabled(control, why, whyId = control.id ? control.id + "-why" : null) {
  control.disabled = !!why;
  if (why) {
    control.dataset.why = why;
    control.title = why;
  } else if (control.dataset.why) {
    delete control.dataset.why;
    control.removeAttribute("title");
  }
  if (!whyId) return;
  let note = document.getElementById(whyId);
  if (!note) {
    note = el("span", { id: whyId, class: "why small" });
    control.after(note);
  }
  if (note.textContent !== (why || "")) note.textContent = why || "";
  note.hidden = !why;
  const described = (control.getAttribute("aria-describedby") || "").split(" ").filter((x) => x && x !== whyId);
  if (why) described.push(whyId);
  if (described.length) control.setAttribute("aria-describedby", described.join(" "));
  else control.removeAttribute("aria-describedby");
}

// Keeps `list`'s rows in step with `items`, keyed by `key(item)`: a row
// whose item did not change is left as it is (its focus, its player's
// position), a changed one (or one in another language) is updated by
// `update(node, item)` or, when that returns false, made again; new rows are made by `make(item)` and rows
// move only when out of order. An empty list shows `empty`.
export function keyedRows(list, items, key, make, update, empty) {
  const have = new Map([...list.children].filter((n) => n.dataset.key !== undefined).map((n) => [n.dataset.key, n]));
  const wanted = [];
  for (const item of items) {
    const k = String(key(item));
    let node = have.get(k);
    const sig = JSON.stringify([currentLang(), item]);  // a row is also made anew in another language
    if (node && node.dataset.sig !== sig) {
      if (update(node, item) === false) {
        const fresh = make(item);
        const place = focusPlace(node);
        node.replaceWith(fresh);
        node = fresh;
        if (place) (node.querySelector(`${place}:not(:disabled)`) || node.querySelector("button:not(:disabled)"))?.focus({ preventScroll: true });
      }
    } else if (!node) {
      node = make(item);
    }
    node.dataset.key = k;
    node.dataset.sig = sig;
    wanted.push(node);
  }
  if (!wanted.length) wanted.push(list.querySelector("li.empty") || el("li", { class: "dim empty" }, empty));
  const keep = new Set(wanted);
  for (const n of [...list.children]) if (!keep.has(n)) n.remove();
  wanted.forEach((node, i) => {
    if (list.children[i] !== node) list.insertBefore(node, list.children[i] || null);
  });
}

// A selector for the button of `row` that has the focus: its first class.
function focusPlace(row) {
  const at = document.activeElement;
  if (!at || !row.contains(at) || at.tagName !== "BUTTON" || !at.classList[0]) return null;
  return "button." + CSS.escape(at.classList[0]);
}

// Gives the focus to a row's button after the row it was on went away: the
// same button of the row now at `index` (or the one before it), or `fallback`.
export function focusRow(list, index, cls, fallback) {
  const rows = [...list.children].filter((n) => n.dataset.key !== undefined);
  const row = rows[Math.min(index, rows.length - 1)];
  const button = row && (row.querySelector(`button.${cls}:not(:disabled)`) || row.querySelector("button:not(:disabled)"));
  const target = button || (fallback && !fallback.disabled ? fallback : list);
  target.focus({ preventScroll: true });
}

// Where the focus is lost to: nowhere, or the page itself.
export const focusLost = () => !document.activeElement || document.activeElement === document.body;

// Runs a user action with its button disabled; a failure shows in the bar,
// a success clears an earlier failure from it.
export async function act(button, work) {
  // Disabling the button takes the focus from it: it is given back after.
  const focused = button && document.activeElement === button;
  if (button) button.disabled = true;
  try {
    const result = await work();
    clearError();
    return result;
  } catch (e) {
    showError(e.message);
    return undefined;
  } finally {
    // A button disabled with a reason meanwhile stays so.
    if (button) {
      button.disabled = !!button.dataset.why;
      const lost = !document.activeElement || document.activeElement === document.body;
      if (focused && lost && !button.disabled && button.isConnected) button.focus({ preventScroll: true });
    }
  }
}

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value == null) continue;
    if (key === "class") node.className = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) {
    if (child == null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export const $ = (id) => document.getElementById(id);

// Reads a chosen file as JSON; an unreadable file is the user's error.
export async function readJsonFile(input) {
  const file = input.files && input.files[0];
  input.value = "";
  if (!file) return null;
  try {
    return JSON.parse(await file.text());
  } catch (_) {
    throw new Error(t("badFile"));
  }
}
