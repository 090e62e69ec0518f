// Takes: the recordings with a player that seeks (the server answers byte
// ranges), rename, trash with undo, open, reveal and share; the captures with
// their files. Opening goes through the program, never a link or new window.

import { $, act, api, el } from "./api.js";
import { t } from "./i18n.js";

let onChange = () => {};

async function changed() {
  await loadTakes();
  onChange();
}

function takeActions(kind, name) {
  const run = (work) => (e) => act(e.target, async () => { await work(); await changed(); });
  return [
    el("button", { type: "button", class: "rename", onclick: run(async () => {
      const to = prompt(t("promptRename"), name.replace(/\.wav$/i, ""));
      if (to && to.trim()) await api("POST", "/api/recordings/rename", { kind, name, to });
    }) }, t("rename")),
    el("button", { type: "button", class: "open",
                   onclick: (e) => act(e.target, () => api("POST", "/api/recordings/open", { kind, name })) }, t("open")),
    el("button", { type: "button", class: "reveal",
                   onclick: (e) => act(e.target, () => api("POST", "/api/recordings/reveal", { kind, name })) }, t("reveal")),
    el("button", { type: "button", class: "share", onclick: (e) => act(e.target, () => {
      const r = e.target.getBoundingClientRect();
      return api("POST", "/api/recordings/share",
                 { kind, name, rect: { x: r.left + window.screenX, y: r.top + window.screenY, w: r.width, h: r.height } });
    }) }, t("share")),
    el("button", { type: "button", class: "trash danger", onclick: run(async () => {
      if (confirm(t("confirmTrash", name))) await api("POST", "/api/recordings/delete", { kind, name });
    }) }, t("delete")),
  ];
}

function recordingRow(r) {
  return el("li", { dataset: { take: r.name } },
    el("span", { class: "name" }, r.name, el("span", { class: "dim small" }, " · " + t("seconds", r.seconds))),
    el("audio", { controls: true, preload: "metadata", src: r.url }),
    takeActions("recording", r.name));
}

function captureRow(c) {
  return el("li", { dataset: { take: c.name } },
    el("span", { class: "name" }, c.name, el("span", { class: "dim small" }, " · " + (c.created || ""))),
    takeActions("capture", c.name));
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
}

export function initTakes(afterChange) {
  onChange = afterChange;
  $("undo-trash").addEventListener("click", (e) => act(e.target, async () => {
    await api("POST", "/api/recordings/undo-delete");
    await changed();
  }));
  $("rec-folder").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/recordings/folder", { kind: "recording" })));
  $("cap-folder").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/recordings/folder", { kind: "capture" })));
}
