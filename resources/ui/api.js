// The one way the page talks to the program: JSON in and out, sent as the
// "ui" client, an error document turned into an Error with its own message.
// Also the error bar, which any uncaught fault fills so that it is seen.

import { t } from "./i18n.js";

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
  const reply = await fetch(path, init);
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

export function showError(message) {
  const bar = document.getElementById("error-bar");
  document.getElementById("error-text").textContent = String(message || t("unknownError"));
  bar.hidden = false;
}

export function clearError() {
  document.getElementById("error-bar").hidden = true;
}

export function installErrorBar() {
  window.addEventListener("error", (e) => showError(e.message));
  window.addEventListener("unhandledrejection", (e) => showError(e.reason && e.reason.message ? e.reason.message : e.reason));
  document.getElementById("error-close").addEventListener("click", clearError);
}

// Disables a control that cannot work now, with the reason as its title;
// an empty reason enables it again.
export function explainDisabled(control, why) {
  control.disabled = !!why;
  if (why) {
    control.dataset.why = why;
    control.title = why;
  } else if (control.dataset.why) {
    delete control.dataset.why;
    control.removeAttribute("title");
  }
}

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
