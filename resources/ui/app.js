// The front end's entry: views, the header's play, panic and record buttons,
// the status line, and the change log, polled each second; when the log moves
// (a change made here, by an agent, the instrument or an account pull) state,
// parameters and lists are read again.

import { $, act, api, el, installErrorBar, showError } from "./api.js";
import { t } from "./i18n.js";
import { initPrefs, onPrefsChange } from "./prefs.js";
import { setNoteDisplay, setSpectrumFreqs, showLink, startLive, themeChanged } from "./live.js";
import * as params from "./params.js";
import * as styles from "./styles.js";
import * as takes from "./takes.js";
import * as compare from "./compare.js";
import * as system from "./system.js";

installErrorBar();

const VIEWS = ["live", "sound", "styles", "takes", "compare", "system"];
let view = "live";
let state = null;
const logEntries = new Map();  // id → entry, merged entries replaced in place
let logSince = 0;
let reachable = true;

// What each view needs read when it is shown or the log moves.
const loaders = {
  live: () => Promise.resolve(),
  sound: () => params.loadParams(),
  styles: () => styles.loadStyles(),
  takes: () => takes.loadTakes(),
  compare: () => compare.loadCompare(),
  system: () => Promise.all([system.loadMidi(), system.loadAccount(), system.loadInfo()]),
};

function showView(name) {
  view = VIEWS.includes(name) ? name : "live";
  for (const v of VIEWS) $("view-" + v).hidden = v !== view;
  for (const b of $("tabs").querySelectorAll("button")) b.classList.toggle("active", b.dataset.view === view);
  if (location.hash !== "#" + view) history.replaceState(null, "", "#" + view);
  // Marked while the view's documents are read, so a waiting reader knows when it is complete.
  document.body.dataset.loading = view;
  loaders[view]().catch((e) => showError(e.message)).finally(() => {
    if (document.body.dataset.loading === view) delete document.body.dataset.loading;
  });
}

function showState() {
  if (!state) return;
  const mod = state.mod || {};
  const profile = state.profile || {};
  $("st-mod").textContent = mod.name || mod.id || "—";
  $("st-style").textContent = profile.name || profile.id || "—";
  $("now-style").textContent = [mod.short || mod.name, profile.name].filter(Boolean).join(" · ");
  const midi = state.midi || {};
  $("st-midi").textContent = midi.mode === "off" ? t("off") : midi.connected ? midi.connected.name : t("noSource");
  const out = state.output || {};
  $("st-output").textContent = out.device
    ? `${out.device} · ${out.sample_rate} Hz · ${out.latency_ms} ms${out.audio_running === false ? " · " + t("stalled") : ""}`
    : "—";
  const rec = state.recording || {};
  $("st-rec").textContent = rec.active ? t("recordingNow", rec.seconds) : t("no");
  $("record").textContent = rec.active ? t("stopRecord") : t("record");
  $("record").classList.toggle("on", !!rec.active);
  const cap = state.capture || {};
  $("st-cap").textContent = cap.active ? t("capturingNow", cap.messages) : t("no");
  $("capture").textContent = cap.active ? t("captureStop") : t("captureStart");
  $("capture").classList.toggle("on", !!cap.active);
  setNoteDisplay(state.note_display);
}

async function loadState() {
  state = await api("GET", "/api/state");
  showState();
}

// Reads again what the shown view and the status line show.
async function refresh() {
  await Promise.all([loadState(), loaders[view]()]);
}

function showLog() {
  const items = [...logEntries.values()].sort((a, b) => b.id - a.id).slice(0, 200);
  $("log").replaceChildren(...items.map((e) => el("li", { dataset: { id: e.id, source: e.source } },
    el("time", {}, (e.time || "").replace("T", " ").replace(/\.\d+/, "").replace("Z", "")),
    el("span", { class: "src" }, e.source), e.what)));
}

// The newest shown entry is asked for again (since = its id − 1): a merged
// entry keeps its id and changes its text.
async function pollLog() {
  let doc;
  try {
    doc = await api("GET", "/api/log?since=" + Math.max(0, logSince - 1));
  } catch (e) {
    reachable = false;
    $("conn").textContent = t("unreachable");
    $("conn").classList.add("bad");
    return;
  }
  if (!reachable) {
    reachable = true;
    showLink();
  }
  let moved = false;
  for (const entry of doc.entries || []) {
    const old = logEntries.get(entry.id);
    if (!old || old.what !== entry.what || old.source !== entry.source) {
      logEntries.set(entry.id, entry);
      moved = true;
    }
    logSince = Math.max(logSince, entry.id);
  }
  if (moved) {
    showLog();
    await refresh();
  }
}

function loop(work, ms) {
  const run = async () => {
    try {
      await work();
    } catch (e) {
      showError(e.message);
    }
    setTimeout(run, ms);
  };
  run();
}

async function start() {
  initPrefs();
  onPrefsChange(() => {
    themeChanged();
    showLink();
    showState();
    styles.render();
    system.render();
    showLog();
  });
  params.initParams();
  styles.initStyles(() => loadState());
  takes.initTakes(() => loadState());
  compare.initCompare();
  system.initSystem();

  $("tabs").addEventListener("click", (e) => { if (e.target.dataset.view) showView(e.target.dataset.view); });
  window.addEventListener("hashchange", () => showView(location.hash.slice(1)));
  $("play").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/play", { phrase: "demo" })));
  $("panic").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/panic")));
  $("record").addEventListener("click", (e) => act(e.target, async () => {
    const active = state && state.recording && state.recording.active;
    await api("POST", active ? "/api/record/stop" : "/api/record/start");
    await refresh();
  }));
  $("capture").addEventListener("click", (e) => act(e.target, async () => {
    const active = state && state.capture && state.capture.active;
    await api("POST", active ? "/api/capture/stop" : "/api/capture/start");
    await refresh();
  }));

  const info = await system.loadInfo();
  setSpectrumFreqs(info.spectrum_freqs);
  startLive();
  await loadState();
  showView(location.hash.slice(1));
  loop(pollLog, 1000);
  // Recording length and capture counts move without log entries.
  loop(() => (state && (state.recording.active || state.capture.active) ? loadState() : null), 1000);
}

start().catch((e) => showError(e.message));
