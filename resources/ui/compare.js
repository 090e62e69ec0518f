// Replay a capture through up to eight styles (and export one render), share
// packages out and in, and A/B renders against a mod's real recordings.

import { $, act, api, el, readJsonFile } from "./api.js";
import { t } from "./i18n.js";

const MAX_STYLES = 8;

function player(label, url, extra) {
  return el("li", {}, el("span", { class: "name" }, label), el("audio", { controls: true, preload: "metadata", src: url }), extra);
}

function chosenStyles() {
  return [...$("replay-styles").querySelectorAll("input:checked")].map((i) => i.value);
}

export async function loadCompare() {
  const [caps, styles, refs] = await Promise.all([
    api("GET", "/api/replay/captures"), api("GET", "/api/styles?mod=all"), api("GET", "/api/ab/references")]);
  const keepCapture = $("replay-capture").value;
  $("replay-capture").replaceChildren(...(caps.captures || []).map((c) =>
    el("option", { value: c.name, selected: c.name === keepCapture },
       `${c.name} · ${t("messages", c.messages)} · ${t("seconds", c.seconds)}`)));
  const keep = new Set(chosenStyles());
  $("replay-styles").replaceChildren(...(styles.styles || []).map((s) =>
    el("label", { class: "inline" },
       el("input", { type: "checkbox", value: s.id, checked: keep.has(s.id),
                     onchange: (e) => { if (chosenStyles().length > MAX_STYLES) { e.target.checked = false; alert(t("tooManyStyles")); } } }),
       `${s.name} (${s.mod_name})`)));
  const keepRef = $("ab-ref").value;
  $("ab-ref").replaceChildren(...(refs.references || []).map((r) =>
    el("option", { value: r.id, selected: r.id === keepRef }, r.title || r.id)));
}

async function replay(button) {
  const capture = $("replay-capture").value;
  const styles = chosenStyles();
  $("replay-out").replaceChildren(el("li", { class: "dim" }, t("rendering")));
  const reply = await act(button, () => api("POST", "/api/replay/render",
    { capture, trim: $("replay-trim").checked, ...(styles.length ? { styles } : {}) }));
  if (!reply) { $("replay-out").replaceChildren(); return; }
  const rows = [];
  if (reply.original) rows.push(player(t("original"), reply.original.url));
  for (const r of reply.renders || []) {
    rows.push(player(`${r.name} (${r.mod_name})`, r.url,
      el("button", { type: "button", class: "export", onclick: (e) => act(e.target, async () => {
        const out = await api("POST", "/api/replay/export", { capture, style: r.style });
        $("share-note").textContent = t("exportedTo", out.file);
      }) }, t("export"))));
  }
  $("replay-out").replaceChildren(...rows);
}

async function abRender(button) {
  const reference = $("ab-ref").value;
  $("ab-out").replaceChildren(el("p", { class: "dim" }, t("rendering")));
  const reply = await act(button, () => api("POST", "/api/ab/render", { reference }));
  if (!reply) { $("ab-out").replaceChildren(); return; }
  $("ab-out").replaceChildren(
    el("ul", { class: "list" },
       player(`${t("real")}: ${reply.real.title || reply.reference}`, reply.real.url),
       player(`${t("sim")}: ${reply.style_name}`, reply.sim.url)),
    el("p", {}, reply.score != null ? t("score", typeof reply.score === "object" ? reply.score.score : reply.score) : t("noScore")));
}

export function initCompare() {
  $("replay-render").addEventListener("click", (e) => replay(e.target));
  $("ab-render").addEventListener("click", (e) => abRender(e.target));
  $("share-export").addEventListener("click", (e) => act(e.target, async () => {
    const styles = chosenStyles();
    const reply = await api("POST", "/api/share/export",
                            { capture: $("replay-capture").value, ...(styles.length ? { styles } : {}) });
    $("share-note").textContent = t("sharedTo", reply.file);
  }));
  $("share-import").addEventListener("change", (e) => act(null, async () => {
    const data = await readJsonFile(e.target);
    if (!data) return;
    const reply = await api("POST", "/api/share/import", { data });
    $("share-note").textContent = t("sharedIn", reply.capture, (reply.styles || []).length);
    await loadCompare();
  }));
}
