// Replay a capture through up to eight styles (and export one render), share
// packages out and in, and A/B renders against a mod's reference recordings
// with the score, its scale, the spectral distance and what the reference is.
// The capture select and the style check boxes follow the change log in
// place; an empty capture is marked, not chosen by itself, and not rendered.

import { $, act, api, el, explainDisabled, readJsonFile } from "./api.js";
import { currentLang, localTime, programText, t } from "./i18n.js";
import { learnBuiltins, modName, nameText, referenceTexts, styleName } from "./english.js";
import { distinctNames } from "./styles.js";

const MAX_STYLES = 8;
let refs = { mod: null, references: [] };
let lastAb = null;  // the last A/B reply, shown again in another language
let captures = [];
let styleList = [];

function player(label, url, extra) {
  return el("li", {}, el("span", { class: "name" }, label),
    el("audio", { controls: true, preload: "metadata", src: url, "aria-label": label }), extra);
}

function chosenStyles() {
  return [...$("replay-styles").querySelectorAll("input:checked")].map((i) => i.value);
}

const chosenCapture = () => captures.find((c) => c.name === $("replay-capture").value) || null;

// Render and share need a capture with messages in it; A/B needs a reference.
function showAvailability() {
  const c = chosenCapture();
  const why = !c ? t("whyNoCapture") : c.empty ? t("whyEmptyCapture") : "";
  explainDisabled($("replay-render"), why, "replay-why");
  explainDisabled($("share-export"), why, "replay-why");
  explainDisabled($("ab-render"), $("ab-ref").value ? "" : t("whyNoReference"));
  $("replay-capture-about").textContent = c
    ? [localTime(c.created), t("messages", c.messages), t("seconds", c.seconds), c.has_audio ? t("withAudio") : null]
      .filter(Boolean).join(" · ")
    : "";
}

// A capture's option: its name, and a mark when it is empty. The details
// stand under the select, which stays narrow enough for a phone.
const captureLabel = (c) => {
  const name = nameText(c.name, currentLang());
  return c.empty ? `${name} · ${t("emptyCapture")}` : name;
};

// Options are made again only when they differ, so a focused select keeps
// its state while the log moves.
function fillSelect(select, wanted, value) {
  const have = [...select.options].map((o) => [o.value, o.textContent]);
  if (JSON.stringify(have) !== JSON.stringify(wanted))
    select.replaceChildren(...wanted.map(([v, label]) => el("option", { value: v }, label)));
  if (select.value !== value) select.value = value;
}

// The check boxes, one per style, kept by id: a box that did not change
// keeps its node and its focus.
function showStyleChecks() {
  const box = $("replay-styles");
  const labels = distinctNames(styleList, (s) => `${styleName(s, currentLang())} (${modName({ id: s.modId, name: s.mod_name }, currentLang())})`);
  const have = new Map([...box.children].map((n) => [n.dataset.key, n]));
  const wanted = styleList.map((s) => {
    let node = have.get(s.id);
    if (!node) {
      node = el("label", { class: "inline", dataset: { key: s.id } },
        el("input", { type: "checkbox", value: s.id,
                      onchange: (e) => { if (chosenStyles().length > MAX_STYLES) { e.target.checked = false; alert(t("tooManyStyles")); } } }),
        el("span", {}));
    }
    const span = node.querySelector("span");
    if (span.textContent !== labels.get(s.id)) span.textContent = labels.get(s.id);
    return node;
  });
  const keep = new Set(wanted);
  for (const n of [...box.children]) if (!keep.has(n)) n.remove();
  wanted.forEach((node, i) => { if (box.children[i] !== node) box.insertBefore(node, box.children[i] || null); });
}

function showCaptures() {
  const keep = $("replay-capture").value;
  // The one shown before stays chosen; otherwise the newest with messages.
  const value = captures.some((c) => c.name === keep) ? keep
    : (captures.find((c) => !c.empty) || captures[0] || { name: "" }).name;
  fillSelect($("replay-capture"), captures.map((c) => [c.name, captureLabel(c)]), value);
}

function chosenReference() {
  return (refs.references || []).find((r) => r.id === $("ab-ref").value) || null;
}

function showReference() {
  const r = chosenReference();
  const texts = r ? referenceTexts(refs.mod, r, currentLang()) : null;
  // Its note (what the recording is) comes with the score.
  $("ab-about").textContent = texts ? [texts.title, texts.description].filter(Boolean).join(" · ") : "";
}

// A reference's title up to its dash names it in the select; the whole
// title and what the recording is stand under it.
const shortTitle = (title) => String(title).split(" — ")[0];

export function render() {
  const keep = $("ab-ref").value;
  const list = refs.references || [];
  fillSelect($("ab-ref"), list.map((r) => [r.id, shortTitle(referenceTexts(refs.mod, r, currentLang()).title)]),
             list.some((r) => r.id === keep) ? keep : (list[0] || { id: "" }).id);
  showReference();
  showCaptures();
  showStyleChecks();
  showAvailability();
  if (lastAb) showAb(lastAb);
}

export async function loadCompare() {
  const [caps, styles, references] = await Promise.all([
    api("GET", "/api/replay/captures"), api("GET", "/api/styles?mod=all"), api("GET", "/api/ab/references")]);
  captures = caps.captures || [];
  styleList = styles.styles || [];
  learnBuiltins(styleList);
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
    const name = styleName({ id: r.style, name: programText(r.name) }, currentLang());
    rows.push(player(`${name} (${modName({ id: r.modId, name: r.mod_name }, currentLang())})`, r.url,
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
       player(`${t("sim")}: ${styleName({ id: reply.style, name: reply.style_name }, lang)}`, reply.sim.url)),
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
  $("share-import-button").addEventListener("click", () => $("share-import").click());
  $("share-import").addEventListener("change", (e) => act(null, async () => {
    const data = await readJsonFile(e.target);
    if (!data) return;
    const reply = await api("POST", "/api/share/import", { data });
    $("share-note").textContent = t("sharedIn", nameText(reply.capture, currentLang()), (reply.styles || []).length);
    await loadCompare();
  }));
  showAvailability();
}
