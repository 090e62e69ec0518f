// Replay a capture through up to eight styles (and export one render), share
// packages out and in, and A/B renders against a mod's reference recordings
// with the score, its scale, the spectral distance and what the reference is.

import { $, act, api, el, explainDisabled, readJsonFile } from "./api.js";
import { currentLang, t } from "./i18n.js";
import { referenceTexts } from "./english.js";

const MAX_STYLES = 8;
let refs = { mod: null, references: [] };
let lastAb = null;  // the last A/B reply, shown again in another language

function player(label, url, extra) {
  return el("li", {}, el("span", { class: "name" }, label),
    el("audio", { controls: true, preload: "metadata", src: url, "aria-label": label }), extra);
}

function chosenStyles() {
  return [...$("replay-styles").querySelectorAll("input:checked")].map((i) => i.value);
}

// Render and share need a capture; A/B needs a reference.
function showAvailability() {
  const noCapture = $("replay-capture").value ? "" : t("whyNoCapture");
  explainDisabled($("replay-render"), noCapture);
  explainDisabled($("share-export"), noCapture);
  explainDisabled($("ab-render"), $("ab-ref").value ? "" : t("whyNoReference"));
}

function chosenReference() {
  return (refs.references || []).find((r) => r.id === $("ab-ref").value) || null;
}

function showReference() {
  const r = chosenReference();
  const texts = r ? referenceTexts(refs.mod, r, currentLang()) : null;
  // Its note (what the recording is) comes with the score.
  $("ab-about").textContent = texts ? texts.description : "";
}

export function render() {
  const keep = $("ab-ref").value;
  $("ab-ref").replaceChildren(...(refs.references || []).map((r) =>
    el("option", { value: r.id, selected: r.id === keep }, referenceTexts(refs.mod, r, currentLang()).title)));
  showReference();
  showAvailability();
  if (lastAb) showAb(lastAb);
}

export async function loadCompare() {
  const [caps, styles, references] = await Promise.all([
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
  refs = references || { mod: null, references: [] };
  render();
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

// The score with its scale, the distance it comes from, and the reference's
// own note that it is not a real player.
function showAb(reply) {
  const lang = currentLang();
  const r = (refs.references || []).find((x) => x.id === reply.reference);
  const texts = referenceTexts(reply.mod, r || { id: reply.reference, title: reply.real.title }, lang);
  const score = reply.score && typeof reply.score === "object" ? reply.score : null;
  const facts = score
    ? [el("p", { class: "score" }, el("strong", {}, t("score", score.score)), " ", t("scoreRange")),
       el("p", { class: "small" }, t("distance", Number(score.ltas_distance_db).toFixed(2)), " · ", t("scoreScale"))]
    : [el("p", { class: "score" }, t("noScore"))];
  $("ab-out").replaceChildren(
    el("ul", { class: "list" },
       player(`${t("real")}: ${texts.title}`, reply.real.url),
       player(`${t("sim")}: ${reply.style_name}`, reply.sim.url)),
    ...facts,
    texts.notes ? el("p", { class: "small note" }, texts.notes) : null);
}

async function abRender(button) {
  const reference = $("ab-ref").value;
  lastAb = null;
  $("ab-out").replaceChildren(el("p", { class: "dim" }, t("rendering")));
  const reply = await act(button, () => api("POST", "/api/ab/render", { reference }));
  if (!reply) { $("ab-out").replaceChildren(); return; }
  lastAb = reply;
  showAb(reply);
}

export function initCompare() {
  $("replay-capture").addEventListener("change", showAvailability);
  $("ab-ref").addEventListener("change", () => { showReference(); showAvailability(); });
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
  showAvailability();
}
