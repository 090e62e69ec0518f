// The sound view: every parameter and option of the parameter document under
// its group, simple ones only unless advanced is asked for. Each row shows its
// value and unit, a reset to the style's value, and its help.

import { $, act, api, el } from "./api.js";
import { t } from "./i18n.js";

let doc = null;
let editing = null;  // the key whose slider is held: a refresh leaves it alone
const helpShown = new Set();  // rows whose help is open stay open across refreshes

const decimals = (step) => {
  const s = String(step);
  return s.includes(".") ? Math.min(4, s.length - s.indexOf(".") - 1) : 0;
};

function formatValue(p, value) {
  if (p.kind === "bool") return value >= 0.5 ? "✓" : "–";
  const d = p.kind === "int" ? 0 : decimals(p.step || 0.01);
  return `${Number(value).toFixed(d)}${p.unit ? " " + p.unit : ""}`;
}

async function setValue(key, value) {
  await act(null, () => api("POST", "/api/params", { values: { [key]: value } }));
  await loadParams();
}

async function resetKey(key) {
  await act(null, () => api("POST", "/api/params/reset", { keys: [key] }));
  await loadParams();
}

function helpRow(key, text) {
  return el("p", { class: "help", hidden: !helpShown.has(key) }, text);
}

function toggleHelp(key, help) {
  help.hidden = !help.hidden;
  if (help.hidden) helpShown.delete(key);
  else helpShown.add(key);
}

function paramRow(p) {
  const id = "p-" + p.key;
  const value = el("span", { class: "value" }, formatValue(p, p.value));
  const help = p.help ? helpRow(p.key, p.help) : null;
  let input;
  if (p.kind === "bool") {
    input = el("input", { type: "checkbox", id, checked: p.value >= 0.5,
                          onchange: (e) => setValue(p.key, e.target.checked ? 1 : 0) });
  } else {
    input = el("input", { type: "range", id, min: p.min, max: p.max, step: p.step || "any", value: p.value,
                          oninput: (e) => { editing = p.key; value.textContent = formatValue(p, e.target.value); },
                          onchange: (e) => { editing = null; setValue(p.key, Number(e.target.value)); } });
  }
  const changed = Math.abs(p.value - p.default) > 1e-9;
  return el("div", { class: "param" + (changed ? " changed" : ""), dataset: { key: p.key } },
    el("label", { htmlFor: id, title: p.key }, p.label),
    input, value,
    el("button", { type: "button", class: "reset", title: t("reset"), disabled: !changed,
                   onclick: () => resetKey(p.key) }, "↺"),
    el("button", { type: "button", class: "help-toggle", title: t("help"), disabled: !help,
                   onclick: () => toggleHelp(p.key, help) }, "?"),
    help);
}

function optionRow(o) {
  const id = "o-" + o.key;
  const select = el("select", { id, onchange: (e) => setValue(o.key, e.target.value) },
    o.choices.map((c) => el("option", { value: c.value, selected: c.value === o.value }, c.label)));
  const changed = o.value !== o.default;
  return el("div", { class: "param" + (changed ? " changed" : ""), dataset: { key: o.key } },
    el("label", { htmlFor: id, title: o.key }, o.label),
    select, el("span", { class: "value" }),
    el("button", { type: "button", class: "reset", title: t("reset"), disabled: !changed,
                   onclick: () => resetKey(o.key) }, "↺"),
    el("span"));
}

export function render() {
  if (!doc) return;
  const advanced = $("advanced").checked;
  const groups = new Map();
  const add = (row, node) => {
    if (!advanced && row.level !== "simple") return;
    if (!groups.has(row.group)) groups.set(row.group, []);
    groups.get(row.group).push(node(row));
  };
  for (const p of doc.params || []) add(p, paramRow);
  for (const o of doc.options || []) add(o, optionRow);
  const box = $("params");
  const scroll = window.scrollY;
  box.replaceChildren(...[...groups].map(([name, rows]) =>
    el("div", { class: "group panel" }, el("h3", {}, name), rows)));
  window.scrollTo(0, scroll);
}

export async function loadParams() {
  const next = await api("GET", "/api/params");
  if (editing) return;  // a slider is held: the next refresh shows the result
  doc = next;
  render();
}

export function initParams() {
  $("advanced").addEventListener("change", render);
  $("reset-all").addEventListener("click", (e) => {
    if (!confirm(t("confirmResetAll"))) return;
    act(e.target, async () => {
      await api("POST", "/api/params/reset", {});
      await loadParams();
    });
  });
}
