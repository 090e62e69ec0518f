// Takes: the recordings with a player that seeks (the server answers byte
// ranges), rename, trash with undo, open, reveal and share; the captures with
// their count of messages (an empty one marked), their audio's player and
// files. Opening goes through the program, never a link or new window.
//
// The lists follow the change log in place: a row whose take did not change
// keeps its node, so its focus and its player's position stay. After an
// action that takes a row away the focus goes to the next row, the list, or
// the control that can undo it.
//
// What cannot work is disabled with the reason shown beside it: undo when
// the program holds nothing to undo (read from the change log: the program
// remembers only its last trash, and any undo empties that), share outside
// the program's window (the picker belongs to the window).

import { $, act, api, el, explainDisabled as disable, focusLost, focusRow, keyedRows } from "./api.js";
import { currentLang, localTime, t } from "./i18n.js";
import { nameText } from "./english.js";

const TRASHED = "Đã chuyển vào Thùng rác: ";
const RESTORED = "Đã lấy lại từ Thùng rác: ";

let onChange = () => {};
let lastTrash = 0;  // id of the newest trash line after the newest undo line
let consumed = 0;   // the trash line an undo from here has used
let recs = [];
let caps = [];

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

const rowIndex = (row) => [...row.parentElement.children].indexOf(row);

function takeActions(kind, name, nameId) {
  const list = () => $(kind === "recording" ? "recordings" : "captures");
  const button = (cls, props, label) => el("button", { type: "button", class: cls, "aria-describedby": nameId, ...props }, label);
  const share = button("share", { onclick: (e) => act(e.currentTarget, () => {
    const r = e.currentTarget.getBoundingClientRect();
    return api("POST", "/api/recordings/share",
               { kind, name, rect: { x: r.left + window.screenX, y: r.top + window.screenY, w: r.width, h: r.height } });
  }) }, t("share"));
  // One reason for every row's share, shown once above the lists.
  if (!inWindow()) {
    disable(share, t("whyShareInBrowser"), null);
    share.setAttribute("aria-describedby", `${nameId} share-why`);
  }
  // Renaming: the list is read again whatever comes of it (so a released
  // player gets its file back), and the focus stays on the take's row,
  // under its new name when it has one.
  const rename = async (e) => {
    const target = e.currentTarget;
    let now = name;
    await act(target, async () => {
      try {
        const to = prompt(t("promptRename"), name.replace(/\.wav$/i, ""));
        if (!to || !to.trim()) return;
        releasePlayer(target);
        now = (await api("POST", "/api/recordings/rename", { kind, name, to })).name || name;
      } finally {
        await changed();
      }
    });
    if (!focusLost() && document.activeElement !== target) return;
    const row = list().querySelector(`li[data-key="${CSS.escape(now)}"]`) || list().querySelector(`li[data-key="${CSS.escape(name)}"]`);
    const again = row && row.querySelector("button.rename");
    if (again) again.focus({ preventScroll: true });
  };
  // Trashing: the focus goes to the row that takes its place, or to undo.
  const trash = async (e) => {
    const target = e.currentTarget;
    const index = rowIndex(target.closest("li"));
    let gone = false;
    await act(target, async () => {
      try {
        if (!confirm(t("confirmTrash", nameText(name, currentLang())))) return;
        releasePlayer(target);
        await api("POST", "/api/recordings/delete", { kind, name });
        gone = true;
      } finally {
        await changed();
      }
    });
    if (gone && (focusLost() || !target.isConnected)) {
      lastTrash = lastTrash || -1;  // the log line that arms undo may come a moment later
      showUndo();
      focusRow(list(), index, "trash", $("undo-trash"));
    }
  };
  return [
    button("rename", { onclick: rename }, t("rename")),
    button("open", { onclick: (e) => act(e.currentTarget, () => api("POST", "/api/recordings/open", { kind, name })) }, t("open")),
    button("reveal", { onclick: (e) => act(e.currentTarget, () => api("POST", "/api/recordings/reveal", { kind, name })) }, t("reveal")),
    share,
    button("trash danger", { onclick: trash }, t("delete")),
  ];
}

// Ids of the names stay fixed for a row's life: taken from its key.
let nextNameId = 0;

function recordingMeta(r) { return " · " + t("seconds", r.seconds) + " · " + localTime(r.created); }

function captureMeta(c) {
  return [" · " + localTime(c.created), t("messages", c.messages), t("seconds", c.seconds)].join(" · ");
}

function recordingRow(r) {
  const nameId = "take-name-" + nextNameId++;
  return el("li", { dataset: { take: r.name } },
    el("span", { class: "name", id: nameId }, el("span", { class: "shown" }, nameText(r.name, currentLang())),
       el("span", { class: "dim small meta" }, recordingMeta(r))),
    el("audio", { controls: true, preload: "metadata", src: r.url, "aria-label": nameText(r.name, currentLang()) }),
    takeActions("recording", r.name, nameId));
}

function captureRow(c) {
  const nameId = "take-name-" + nextNameId++;
  return el("li", { dataset: { take: c.name }, class: c.empty ? "empty-capture" : "" },
    el("span", { class: "name", id: nameId }, el("span", { class: "shown" }, nameText(c.name, currentLang())),
       el("span", { class: "dim small meta" }, captureMeta(c)),
       c.empty ? el("span", { class: "warn small mark" }, " · " + t("emptyCapture")) : null),
    c.audio_url ? el("audio", { controls: true, preload: "metadata", src: c.audio_url, "aria-label": nameText(c.name, currentLang()) }) : null,
    takeActions("capture", c.name, nameId));
}

// A row whose take changed (its length, its date, the language) is updated
// in place: its player keeps its position while its address stays.
function updateRow(node, item, meta) {
  const text = node.querySelector(".meta");
  if (text) text.textContent = meta(item);
  const shown = node.querySelector(".shown");
  if (shown) shown.textContent = nameText(item.name, currentLang());
  const audio = node.querySelector("audio");
  const url = item.url || item.audio_url || null;
  if (!!audio !== !!url || (item.empty !== undefined && node.classList.contains("empty-capture") !== !!item.empty)) return false;
  if (audio && audio.getAttribute("src") !== url) audio.src = url;
  if (audio) audio.setAttribute("aria-label", nameText(item.name, currentLang()));
  const mark = node.querySelector(".mark");
  if (mark) mark.textContent = " · " + t("emptyCapture");
  for (const [cls, key] of [["rename", "rename"], ["open", "open"], ["reveal", "reveal"], ["share", "share"], ["trash", "delete"]]) {
    const b = node.querySelector("button." + cls);
    if (b && b.textContent !== t(key)) b.textContent = t(key);
  }
  const share = node.querySelector("button.share");
  if (share && share.dataset.why) disable(share, t("whyShareInBrowser"), null);
  return true;
}

export function render() {
  keyedRows($("recordings"), recs, (r) => r.name, recordingRow, (n, r) => updateRow(n, r, recordingMeta), t("none"));
  keyedRows($("captures"), caps, (c) => c.name, captureRow, (n, c) => updateRow(n, c, captureMeta), t("none"));
  $("share-why").textContent = inWindow() ? "" : t("whyShareInBrowser");
  $("share-why").hidden = inWindow();
  showUndo();
}

export async function loadTakes() {
  const [r, c] = await Promise.all([api("GET", "/api/recordings"), api("GET", "/api/replay/captures")]);
  recs = r.recordings || [];
  caps = c.captures || [];
  render();
}

export function initTakes(afterChange) {
  onChange = afterChange;
  showUndo();
  $("undo-trash").addEventListener("click", (e) => {
    const list = $("recordings");
    const before = new Set([...$("recordings").children, ...$("captures").children].map((n) => n.dataset.key));
    return act(e.currentTarget, async () => {
      // One undo uses the program's memory whatever comes of it.
      consumed = lastTrash;
      try {
        await api("POST", "/api/recordings/undo-delete");
      } finally {
        showUndo();
        await changed();
      }
    }).then(() => {
      if (!focusLost()) return;
      // The take that came back, or else the list.
      const back = [...$("recordings").children, ...$("captures").children]
        .find((n) => n.dataset.key !== undefined && !before.has(n.dataset.key));
      const target = back ? back.querySelector("button.rename") : list;
      target.focus({ preventScroll: true });
    });
  });
  $("rec-folder").addEventListener("click", (e) => act(e.currentTarget, () => api("POST", "/api/recordings/folder", { kind: "recording" })));
  $("cap-folder").addEventListener("click", (e) => act(e.currentTarget, () => api("POST", "/api/recordings/folder", { kind: "capture" })));
}
