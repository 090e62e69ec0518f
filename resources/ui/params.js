// The sound view: every parameter and option of the parameter document under
// its group, simple ones only unless advanced is asked for; the filter looks
// through all of them, in both languages. Rows are kept and updated in
// place (controls.js); the list is laid out again only when the rows shown
// change. The document is also handed to the live view's controls.

import { $, act, api, el, showError } from "./api.js";
import { currentLang, t } from "./i18n.js";
import { RowSet } from "./controls.js";

let doc = null;
let layout = "";  // the groups and rows now laid out
const listeners = [];

// How rows write, reset and learn the outcome; shared by every view's rows.
export const rowHooks = {
  write: (key, value) => act(null, () => api("POST", "/api/params", { values: { [key]: value } })),
  reset: (key) => act(null, () => api("POST", "/api/params/reset", { keys: [key] })),
  settled: () => loadParams().catch((e) => showError(e.message)),
};

const rows = new RowSet({ param: "p-", option: "o-" }, rowHooks);

// Letters without their marks, so "am luong" finds "Âm lượng".
export const fold = (text) => String(text).normalize("NFD").replace(/\p{M}/gu, "").replace(/đ/g, "d")
  .replace(/Đ/g, "D").toLowerCase();

export function onParams(f) { listeners.push(f); }

export function paramsDoc() { return doc; }

export function render() {
  if (!doc) return;
  const advanced = $("advanced").checked;
  const query = fold($("param-filter").value.trim());
  let shown = rows.show(doc, (item) => query !== "" || advanced || item.level === "simple");
  if (query) shown = shown.filter((row) => fold(row.words()).includes(query));
  const groups = new Map();
  for (const row of shown) {
    const name = row.group();
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(row);
  }
  const next = [currentLang(), query, ...[...groups].map(([name, list]) => name + ":" + list.map((r) => r.key).join(","))]
    .join("\n");
  const count = query ? t("matches", shown.length) : "";
  if ($("param-count").textContent !== count) $("param-count").textContent = count;  // a status: said when it changes
  if (next === layout) return;  // every row is already updated in place
  layout = next;
  const box = $("params");
  const focused = box.contains(document.activeElement) ? document.activeElement : null;
  const scroll = window.scrollY;
  box.replaceChildren(...(shown.length
    ? [...groups].map(([name, list]) => el("section", { class: "group panel" }, el("h2", { class: "group-title" }, name), list.map((r) => r.node)))
    : [el("p", { class: "dim" }, t("noMatch", $("param-filter").value.trim()))]));
  // Moving a focused row takes the focus away: it is given back.
  if (focused && box.contains(focused)) focused.focus({ preventScroll: true });
  window.scrollTo(0, scroll);
}

export async function loadParams() {
  doc = await api("GET", "/api/params");
  render();
  for (const f of listeners) f(doc);
}

export function initParams() {
  $("advanced").addEventListener("change", render);
  $("param-filter").addEventListener("input", render);
  $("reset-all").addEventListener("click", (e) => {
    if (!confirm(t("confirmResetAll"))) return;
    act(e.target, async () => {
      await api("POST", "/api/params/reset", {});
      await loadParams();
    });
  });
}
