// Takes: the recordings with a player that seeks (the server answers byte
// ranges), rename, trash with undo, open, reveal and share; the captures with
// their files. Opening goes through the program, never a link or new window.
//
// What cannot work is disabled with the reason as its title: undo when the
// program holds nothing to undo (read from the change log: the program
// remembers only its last trash, and any undo empties that), share outside
// the program's window (the picker belongs to the window).

import { $, act, api, el, explainDisabled as disable } from "./api.js";
import { t } from "./i18n.js";

const TRASHED = "Đã chuyển vào Thùng rác: ";
const RESTORED = "Đã lấy lại từ Thùng rác: ";

let onChange = () => {};
let lastTrash = 0;  // id of the newest trash line after the newest undo line
let consumed = 0;   // the trash line an undo from here has used

export const inWindow = () => !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ondrel);

async function changed() {
  await loadTakes();
  onChange();
}

function showUndo() {
  disable($("undo-trash"), lastTrash && lastTrash !== consumed ? "" : t("whyNothingToUndo"));
}

// The change log as the page holds it, newest first or not.
export function logMoved(entries) {
  let trash = 0;
  let undo = 0;
  for (const e of entries) {
    const what = String(e.what || "");
    if (what.startsWith(TRASHED)) trash = Math.max(trash, e.id);
    else if (what.startsWith(RESTORED)) undo = Math.max(undo, e.id);
  }
  lastTrash = trash > undo ? trash : 0;
  showUndo();
}

// A take's player lets go of its file before the file moves or goes: left to
// itself it may still ask for a further range under the old name.
function releasePlayer(from) {
  const audio = from.closest("li")?.querySelector("audio");
  if (!audio) return;
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
}

function takeActions(kind, name, nameId) {
  // The list is read again whatever comes of the action, so a released
  // player gets its file back.
  const run = (work) => (e) => act(e.target, async () => {
    try {
      await work(e.target);
    } finally {
      await changed();
    }
  });
  const button = (cls, props, label) => el("button", { type: "button", class: cls, "aria-describedby": nameId, ...props }, label);
  const share = button("share", { onclick: (e) => act(e.target, () => {
    const r = e.target.getBoundingClientRect();
    return api("POST", "/api/recordings/share",
               { kind, name, rect: { x: r.left + window.screenX, y: r.top + window.screenY, w: r.width, h: r.height } });
  }) }, t("share"));
  if (!inWindow()) disable(share, t("whyShareInBrowser"));
  return [
    button("rename", { onclick: run(async (target) => {
      const to = prompt(t("promptRename"), name.replace(/\.wav$/i, ""));
      if (!to || !to.trim()) return;
      releasePlayer(target);
      await api("POST", "/api/recordings/rename", { kind, name, to });
    }) }, t("rename")),
    button("open", { onclick: (e) => act(e.target, () => api("POST", "/api/recordings/open", { kind, name })) }, t("open")),
    button("reveal", { onclick: (e) => act(e.target, () => api("POST", "/api/recordings/reveal", { kind, name })) }, t("reveal")),
    share,
    button("trash danger", { onclick: run(async (target) => {
      if (!confirm(t("confirmTrash", name))) return;
      releasePlayer(target);
      await api("POST", "/api/recordings/delete", { kind, name });
    }) }, t("delete")),
  ];
}

function recordingRow(r, i) {
  const nameId = "rec-name-" + i;
  return el("li", { dataset: { take: r.name } },
    el("span", { class: "name", id: nameId }, r.name, el("span", { class: "dim small" }, " · " + t("seconds", r.seconds))),
    el("audio", { controls: true, preload: "metadata", src: r.url, "aria-label": r.name }),
    takeActions("recording", r.name, nameId));
}

function captureRow(c, i) {
  const nameId = "cap-name-" + i;
  return el("li", { dataset: { take: c.name } },
    el("span", { class: "name", id: nameId }, c.name, el("span", { class: "dim small" }, " · " + (c.created || ""))),
    takeActions("capture", c.name, nameId));
}

function fill(list, rows) {
  list.replaceChildren(...(rows.length ? rows : [el("li", { class: "dim" }, t("none"))]));
}

export async function loadTakes() {
  const [recs, caps] = await Promise.all([api("GET", "/api/recordings"), api("GET", "/api/captures")]);
  // A list whose audio is playing is left alone, so playback is not cut.
  const playing = [...$("recordings").querySelectorAll("audio")].some((a) => !a.paused);
  if (!playing) fill($("recordings"), (recs.recordings || []).map(recordingRow));
  fill($("captures"), (caps.captures || []).map(captureRow));
  showUndo();
}

export function initTakes(afterChange) {
  onChange = afterChange;
  showUndo();
  $("undo-trash").addEventListener("click", (e) => act(e.target, async () => {
    // One undo uses the program's memory whatever comes of it.
    consumed = lastTrash;
    try {
      await api("POST", "/api/recordings/undo-delete");
    } finally {
      showUndo();
      await changed();
    }
  }));
  $("rec-folder").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/recordings/folder", { kind: "recording" })));
  $("cap-folder").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/recordings/folder", { kind: "capture" })));
}
