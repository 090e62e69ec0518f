// Mods and styles: the mod cards with their images, the active mod's styles
// with select, preview, duplicate, rename, export and delete, and creating,
// saving and importing styles. Create and save say beforehand what they
// lack; a name already taken is warned of, and styles sharing a name are
// told apart by a number wherever they are listed.

import { $, act, api, el, explainDisabled, focusLost, focusRow, keyedRows, readJsonFile } from "./api.js";
import { currentLang, t } from "./i18n.js";
import { learnBuiltins, modDescription, modName, styleDescription, styleName } from "./english.js";

let mods = null;
let styles = null;
let onChange = () => {};
const listeners = [];

export function modsDoc() { return mods; }
export function stylesDoc() { return styles; }
export function onStyles(f) { listeners.push(f); }

function note(text) { $("style-note").textContent = text || ""; }

// Each style's name as shown, in the page's language; a name that several
// styles of `list` share gets " (2)", " (3)"… from its second one on.
// `label(s)`: the text to tell apart (the name by default).
export function distinctNames(list, label = (s) => styleName(s, currentLang())) {
  const seen = new Map();
  const out = new Map();
  for (const s of list) {
    const text = label(s);
    const key = text.trim().toLocaleLowerCase();
    const n = (seen.get(key) || 0) + 1;
    seen.set(key, n);
    out.set(s.id, n > 1 ? `${text} (${n})` : text);
  }
  return out;
}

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
    el("div", { class: "title" }, modName(m, currentLang())),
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

function styleRow(s, shownName) {
  // The row may be made anew after the action: the focus goes back to the same place.
  const run = (work) => (e) => {
    const place = placeOf(e.currentTarget);
    return act(e.currentTarget, async () => { await work(); await changed(); }).then(() => {
      if (focusLost()) focusAgain(place);
    });
  };
  // A deleted style's row goes: the focus goes to the row now in its place.
  const remove = (e) => {
    const target = e.currentTarget;
    const index = [...$("styles").children].indexOf(target.closest("li"));
    return act(target, async () => {
      if (!confirm(t("confirmDeleteStyle", shownName))) return;
      await api("POST", "/api/styles/delete", { id: s.id });
      await changed();
    }).then(() => {
      if (focusLost() || !target.isConnected) focusRow($("styles"), index, "delete", null);
    });
  };
  // Each button's description names its style, for a reader that meets the button alone.
  const nameId = "style-name-" + s.id;
  const button = (cls, props, label) => el("button", { type: "button", class: cls, "aria-describedby": nameId, ...props }, label);
  return el("li", { class: s.active ? "active" : "", dataset: { style: s.id } },
    el("span", { class: "name", id: nameId }, shownName, s.builtin ? el("span", { class: "dim small" }, " · " + t("builtin")) : null,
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
      note(t("exportedTo", (reply.style && (reply.style.file || reply.style.path)) || shownName));
    }) }, t("export")),
    s.builtin ? null : button("delete danger", { onclick: remove }, t("delete")));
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

// What create and save lack, said before they are pressed, and a name
// already taken.
function showNaming() {
  const name = $("style-name").value.trim();
  const list = (styles && styles.styles) || [];
  const active = list.find((s) => s.active);
  explainDisabled($("style-create"), name ? "" : t("whyNoName"));
  explainDisabled($("style-save"), name || (active && !active.builtin) ? "" : t("whySaveNeedsName"));
  const lower = name.toLocaleLowerCase();
  const taken = name && list.find((s) => s.name.trim().toLocaleLowerCase() === lower
    || styleName(s, currentLang()).trim().toLocaleLowerCase() === lower);
  const warning = taken ? t("nameTaken", name) : "";
  if ($("style-name-warn").textContent !== warning) $("style-name-warn").textContent = warning;
}

export function render() {
  const place = placeOf(document.activeElement);
  // Cards too stay as they are while their mod does not change.
  if (mods) keyedRows($("mods"), mods.mods || [], (m) => m.id, modCard, () => false, t("none"));
  if (styles) {
    const list = styles.styles || [];
    const names = distinctNames(list);
    keyedRows($("styles"), list.map((s) => ({ ...s, shown: names.get(s.id) })), (s) => s.id,
              (s) => styleRow(s, s.shown), () => false, t("none"));
    $("modified").hidden = !styles.modified;
  }
  showNaming();
  if (focusLost()) focusAgain(place);
  for (const f of listeners) f();
}

export async function loadStyles() {
  const [m, s] = await Promise.all([api("GET", "/api/mods"), api("GET", "/api/styles")]);
  mods = m;
  styles = s;
  learnBuiltins(s.styles);
  render();
}

export function initStyles(afterChange) {
  onChange = afterChange;
  $("style-name").addEventListener("input", showNaming);
  $("style-import-button").addEventListener("click", () => $("style-import").click());
  // Emptied after its style is made, the name box disables create (and
  // perhaps save): the focus goes back to the box for the next name.
  const named = (work) => (e) => act(e.currentTarget, work).then(() => {
    if (focusLost()) $("style-name").focus({ preventScroll: true });
  });
  $("style-create").addEventListener("click", named(async () => {
    const reply = await api("POST", "/api/styles/create", { name: $("style-name").value });
    $("style-name").value = "";
    note(reply.style ? styleName(reply.style, currentLang()) : "");
    await changed();
  }));
  $("style-save").addEventListener("click", named(async () => {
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
    note(t("importedStyle", reply.style ? styleName(reply.style, currentLang()) : "") + ignored);
    await changed();
  }));
}
