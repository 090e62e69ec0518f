// The controls a player reaches for while playing, on the live view: the
// sound (mod) and style pickers and the volume, speaker, reverb and
// transpose rows, the same rows as the sound view's (controls.js).

import { $, act, api, el } from "./api.js";
import { currentLang } from "./i18n.js";
import { RowSet } from "./controls.js";
import { onParams, paramsDoc, rowHooks } from "./params.js";
import { distinctNames, modsDoc, onStyles, stylesDoc } from "./styles.js";
import { modName, styleDescription } from "./english.js";

const KEYS = ["volumeDb", "monitorVolume", "reverbWet", "transpose"];
const rows = new RowSet({ param: "live-", option: "live-o-" }, rowHooks);
let onChange = () => {};
let laidOut = false;

function fill(select, options, value) {
  const wanted = options.map(([v, label]) => [v, label]);
  const have = [...select.options].map((o) => [o.value, o.textContent]);
  if (JSON.stringify(wanted) !== JSON.stringify(have))
    select.replaceChildren(...wanted.map(([v, label]) => el("option", { value: v }, label)));
  if (select.value !== value) select.value = value;
}

function showPickers() {
  const mods = modsDoc();
  const styles = stylesDoc();
  if (mods) {
    const ready = (mods.mods || []).filter((m) => m.ready || m.active);
    fill($("pick-mod"), ready.map((m) => [m.id, modName(m, currentLang())]), mods.active || "");
  }
  if (styles) {
    const list = styles.styles || [];
    const names = distinctNames(list);
    fill($("pick-style"), list.map((s) => [s.id, names.get(s.id)]), styles.active || "");
    const active = list.find((s) => s.active);
    $("pick-style-about").textContent = active ? styleDescription(active, currentLang()) : "";
    $("pick-modified").hidden = !styles.modified;
  }
}

function showRows() {
  const doc = paramsDoc();
  if (!doc) return;
  const list = rows.show(doc, (item) => KEYS.includes(item.key));
  list.sort((a, b) => KEYS.indexOf(a.key) - KEYS.indexOf(b.key));
  if (!laidOut && list.length) {
    $("live-controls").replaceChildren(...list.map((r) => r.node));
    laidOut = true;
  }
}

export function render() {
  showPickers();
  showRows();
}

export function initPlaying(afterChange) {
  onChange = afterChange;
  onParams(showRows);
  onStyles(showPickers);
  // Whatever the answer, the lists are read again, so a refused choice
  // shows the one in force.
  $("pick-mod").addEventListener("change", (e) =>
    act(null, () => api("POST", "/api/mods/select", { id: e.target.value })).then(() => onChange()));
  $("pick-style").addEventListener("change", (e) =>
    act(null, () => api("POST", "/api/styles/select", { id: e.target.value })).then(() => onChange()));
}
