// The front end's entry: the views as a tab list, the header's play, panic
// and record buttons, the status, and the change log, polled each second;
// when the log moves (a change made here, by an agent, the instrument or an
// account pull) state, parameters and lists are read again, and the state is
// also read again when the MIDI connection changes.

import { $, act, api, clearError, el, errorLanguageChanged, explainDisabled, installErrorBar, showError } from "./api.js";
import { currentLang, localTime, programText, setParamLabels, t } from "./i18n.js";
import { initPrefs, onPrefsChange } from "./prefs.js";
import { midiOffText, setMidiInput, setNoteDisplay, setSpectrumFreqs, showLink, sourceText, startLive, themeChanged,
         whenMidiChanges } from "./live.js";
import { modName, styleName } from "./english.js";
import * as params from "./params.js";
import * as playing from "./playing.js";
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
const ACCOUNT_READ_MS = 10000;  // how often a signed-in page looks for preferences synced from elsewhere

// What each view needs read when it is shown or the log moves.
const loaders = {
  live: () => Promise.all([params.loadParams(), styles.loadStyles()]),
  sound: () => params.loadParams(),
  styles: () => styles.loadStyles(),
  takes: () => takes.loadTakes(),
  compare: () => compare.loadCompare(),
  system: () => Promise.all([system.loadMidi(), system.loadAccount(), system.loadInfo()]),
};

const tabs = () => [...$("tabs").querySelectorAll('[role="tab"]')];

function showView(name) {
  const before = view;
  view = VIEWS.includes(name) ? name : "live";
  for (const v of VIEWS) $("view-" + v).hidden = v !== view;
  // One tab in the tab order, the selected one; arrows move between them.
  for (const b of tabs()) {
    const selected = b.dataset.view === view;
    b.setAttribute("aria-selected", String(selected));
    b.tabIndex = selected ? 0 : -1;
    b.classList.toggle("active", selected);
  }
  if (before !== view) clearError();  // an error belongs to the view it happened in
  if (location.hash !== "#" + view) history.replaceState(null, "", "#" + view);
  // Marked while the view's documents are read, so a waiting reader knows when it is complete.
  document.body.dataset.loading = view;
  loaders[view]().catch((e) => showError(e.message)).finally(() => {
    if (document.body.dataset.loading === view) delete document.body.dataset.loading;
  });
}

function tabKeys(e) {
  const list = tabs();
  const at = list.indexOf(e.target);
  if (at < 0) return;
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: list.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  const next = list[(to + list.length) % list.length];
  showView(next.dataset.view);
  next.focus();
}

function showState() {
  if (!state) return;
  const mod = state.mod || {};
  const profile = state.profile || {};
  const lang = currentLang();
  $("st-mod").textContent = modName(mod, lang) || "—";
  $("st-style").textContent = styleName(profile, lang) || "—";
  $("now-mod").textContent = lang === "en" ? modName(mod, lang) : mod.short || mod.name || mod.id || "";
  $("now-style").textContent = styleName(profile, lang);
  const midi = state.midi || {};
  $("st-midi").textContent = midi.connected ? sourceText(midi.connected)
    : midiOffText(midi.mode, state.test_mode);
  setMidiInput(midi.mode, state.test_mode);
  const out = state.output || {};
  $("st-output").textContent = out.device
    ? `${out.device} · ${out.sample_rate} Hz · ${out.latency_ms} ms${out.audio_running === false ? " · " + t("stalled") : ""}`
    : "—";
  const rec = state.recording || {};
  const cap = state.capture || {};
  $("st-rec").textContent = rec.active ? t("recordingNow", rec.seconds) : t("no");
  $("record").textContent = rec.active ? t("stopRecord") : t("record");
  $("record").classList.toggle("on", !!rec.active);
  $("st-cap").textContent = cap.active ? t("capturingNow", cap.messages) : t("no");
  $("capture").textContent = cap.active ? t("captureStop") : t("captureStart");
  $("capture").classList.toggle("on", !!cap.active);
  // A capture records audio too, so it cannot start beside a recording.
  explainDisabled($("capture"), rec.active && !cap.active ? t("whyCaptureWhileRecording") : "");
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
    el("time", { dateTime: e.time || "" }, localTime(e.time)),
    el("span", { class: "src" }, e.source), programText(e.what))));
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
    clearError();  // the program answers again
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
    takes.logMoved(logEntries.values());
    system.logMoved(logEntries.values());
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

// The MIDI connection changed (here or at the instrument): the status and
// the MIDI panel are read again.
async function midiChanged() {
  await loadState();
  if (view === "system") await system.loadMidi();
}

async function start() {
  initPrefs();
  onPrefsChange(() => {
    themeChanged();
    showLink();
    showState();
    params.render();
    playing.render();
    styles.render();
    takes.render();
    compare.render();
    system.render();
    showLog();
    errorLanguageChanged();
  });
  // The parameters' labels name them in log lines: known, the lines are put in English.
  params.onParams((doc) => {
    setParamLabels(doc);
    if (currentLang() === "en") showLog();
  });
  params.initParams();
  playing.initPlaying(() => refresh());
  styles.initStyles(() => loadState());
  takes.initTakes(() => loadState());
  compare.initCompare();
  system.initSystem(() => midiChanged());
  whenMidiChanges(() => midiChanged().catch((e) => showError(e.message)));

  $("tabs").addEventListener("click", (e) => {
    const tab = e.target.closest('[role="tab"]');
    if (tab) showView(tab.dataset.view);
  });
  $("tabs").addEventListener("keydown", tabKeys);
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
  // Whatever the first view: the account (its synced preferences) and the
  // parameters (whose labels name them in the log) are read once.
  system.loadAccount().catch(() => { /* the account view says so when shown */ });
  if (view !== "live" && view !== "sound") params.loadParams().catch((e) => showError(e.message));
  loop(pollLog, 1000);
  // Recording length and capture counts move without log entries.
  loop(() => (state && (state.recording.active || state.capture.active) ? loadState() : null), 1000);
  // Preferences synced from another computer arrive with the account's pulls,
  // which write no log line: a signed-in page reads the account now and then.
  setTimeout(() => loop(() => (system.signedIn() ? system.loadAccount() : null), ACCOUNT_READ_MS), ACCOUNT_READ_MS);
}

start().catch((e) => showError(e.message));
