// Mods and styles: the mod cards with their images, the active mod's styles
// with select, preview, duplicate, rename, export and delete, and creating,
// saving and importing styles.

import { $, act, api, el, readJsonFile } from "./api.js";
import { currentLang, t } from "./i18n.js";
import { modDescription, styleDescription } from "./english.js";

let mods = null;
let styles = null;
let onChange = () => {};
const listeners = [];

export function modsDoc() { return mods; }
export function stylesDoc() { return styles; }
export function onStyles(f) { listeners.push(f); }

function note(text) { $("style-note").textContent = text || ""; }

async function changed() {
  await loadStyles();
  onChange();
}

// A card is a button: Enter and Space choose it, as a click does.
function modCard(m) {
  const image = m.image && m.image.url ? el("img", { src: m.image.url, alt: "" }) : null;
  const select = () => act(null, async () => {
    await api("POST", "/api/mods/select", { id: m.id });
    await changed();
  });
  const description = modDescription(m, currentLang());
  return el("div", { class: "card" + (m.active ? " active" : ""), dataset: { mod: m.id }, tabIndex: 0, role: "button",
                     "aria-pressed": String(!!m.active),
                     onclick: select,
                     onkeydown: (e) => {
                       if (e.key === "Enter" || e.key === " ") {
                         e.preventDefault();  // Space would scroll the page
                         select();
                       }
                     } },
    image,
    el("div", { class: "title" }, m.name || m.id),
    el("div", { class: "dim small" },
       m.ready ? t("stylesCount", m.styles) : t("notReady"), description ? " · " + description : ""));
}

async function preview(s, button) {
  const reply = await act(button, () => api("POST", "/api/styles/preview", { id: s.id }));
  if (!reply) return;
  const audio = $("preview-audio");
  audio.hidden = false;
  audio.src = reply.url;
  audio.play().catch(() => { /* no sound device to start on: the controls remain */ });
}

function styleRow(s) {
  // The list is made anew after the action: the focus goes back to the same place.
  const run = (work) => (e) => {
    const place = placeOf(e.currentTarget);
    return act(e.currentTarget, async () => { await work(); await changed(); }).then(() => {
      if (!document.activeElement || document.activeElement === document.body) focusAgain(place);
    });
  };
  // Each button's description names its style, for a reader that meets the button alone.
  const nameId = "style-name-" + s.id;
  const button = (cls, props, label) => el("button", { type: "button", class: cls, "aria-describedby": nameId, ...props }, label);
  return el("li", { class: s.active ? "active" : "", dataset: { style: s.id } },
    el("span", { class: "name", id: nameId }, s.name, s.builtin ? el("span", { class: "dim small" }, " · " + t("builtin")) : null,
       s.description ? el("span", { class: "dim small" }, " — " + styleDescription(s, currentLang())) : null),
    button("select", { disabled: s.active, onclick: run(() => api("POST", "/api/styles/select", { id: s.id })) }, t("select")),
    button("preview", { onclick: (e) => preview(s, e.target) }, t("preview")),
    button("duplicate", { onclick: run(() => api("POST", "/api/styles/duplicate", { id: s.id })) }, t("duplicate")),
    s.builtin ? null : button("rename", { onclick: run(async () => {
      const name = prompt(t("promptRenameStyle"), s.name);
      if (name && name.trim()) await api("POST", "/api/styles/update", { id: s.id, name });
    }) }, t("rename")),
    button("export", { onclick: (e) => act(e.target, async () => {
      const reply = await api("POST", "/api/styles/export", { id: s.id });
      note(t("exportedTo", (reply.style && (reply.style.file || reply.style.path)) || s.name));
    }) }, t("export")),
    s.builtin ? null : button("delete danger", { onclick: run(async () => {
      if (confirm(t("confirmDeleteStyle", s.name))) await api("POST", "/api/styles/delete", { id: s.id });
    }) }, t("delete")));
}

// Where `at` is in the lists, so that a new list can give the focus back.
function placeOf(at) {
  if (!at || !at.closest) return null;
  const card = at.closest("[data-mod]");
  if (card) return `.card[data-mod="${CSS.escape(card.dataset.mod)}"]`;
  const row = at.closest("li[data-style]");
  if (row && at.tagName === "BUTTON") return `li[data-style="${CSS.escape(row.dataset.style)}"] button.${at.classList[0]}`;
  return null;
}

// A button now disabled (Select on the style just chosen) hands the focus
// to the next one of its row.
function focusAgain(place) {
  let again = place && document.querySelector(place);
  if (again && again.disabled) again = again.parentElement.querySelector("button:not(:disabled)");
  if (again) again.focus({ preventScroll: true });
}

export function render() {
  const place = placeOf(document.activeElement);
  if (mods) $("mods").replaceChildren(...(mods.mods || []).map(modCard));
  if (styles) {
    $("styles").replaceChildren(...(styles.styles || []).map(styleRow));
    $("modified").hidden = !styles.modified;
  }
  focusAgain(place);
  for (const f of listeners) f();
}

export async function loadStyles() {
  const [m, s] = await Promise.all([api("GET", "/api/mods"), api("GET", "/api/styles")]);
  mods = m;
  styles = s;
  render();
}

export function initStyles(afterChange) {
  onChange = afterChange;
  $("style-create").addEventListener("click", (e) => act(e.target, async () => {
    const reply = await api("POST", "/api/styles/create", { name: $("style-name").value });
    $("style-name").value = "";
    note(reply.style ? reply.style.name : "");
    await changed();
  }));
  $("style-save").addEventListener("click", (e) => act(e.target, async () => {
    const active = styles && (styles.styles || []).find((s) => s.active);
    const name = $("style-name").value.trim();
    // An own style is saved over; a built-in one (or a new name) becomes a new style.
    const body = name ? { name } : active && !active.builtin ? { id: active.id, name: active.name } : { name: "" };
    await api("POST", "/api/styles/save", body);
    $("style-name").value = "";
    await changed();
  }));
  $("style-import").addEventListener("change", (e) => act(null, async () => {
    const data = await readJsonFile(e.target);
    if (!data) return;
    const reply = await api("POST", "/api/styles/import", { data });
    const ignored = reply.ignored && reply.ignored.length ? " · " + t("ignoredKeys", reply.ignored.join(", ")) : "";
    note(t("importedStyle", reply.style ? reply.style.name : "") + ignored);
    await changed();
  }));
}
