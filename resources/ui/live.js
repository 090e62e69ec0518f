// The live view: frames of the event stream drawn at most once per animation
// frame, and only when a new frame came. Meters, tuner, MIDI and controller
// inputs, effects, and the spectrum on a log-frequency canvas.

import { $ } from "./api.js";
import { t } from "./i18n.js";

const link = { open: false, ever: false };
let frame = null;
let drawn = null;
let freqs = [];
let noteDisplay = "concert";
let colours = null;
let midiInput = { mode: "auto", test: false };  // from the state document
let midiSeen = null;                            // the connection the last frame showed
let onMidiChange = () => {};

export function setSpectrumFreqs(list) { freqs = Array.isArray(list) ? list : []; drawn = null; }
export function setNoteDisplay(value) { noteDisplay = value || "concert"; drawn = null; }
export function setMidiInput(mode, test) { midiInput = { mode, test: !!test }; drawn = null; }
// Called when the stream shows another MIDI connection than before.
export function whenMidiChanges(f) { onMidiChange = f; }
export function themeChanged() { colours = null; drawn = null; }

const NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"];
// The program's note names: flats, octave 4 from middle C (60).
export const noteName = (n) => NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
const signed = (x, digits) => (x > 0 ? "+" : x < 0 ? "−" : "±") + Math.abs(x).toFixed(digits);

// The note nearest to the sounding pitch and its cents: a bend of more than
// half a semitone sounds as another note than the one fingered.
export function nearestNote(midi, cents) {
  const pitch = midi + cents / 100;
  const nearest = Math.round(pitch);
  return { midi: nearest, cents: (pitch - nearest) * 100 };
}

// "Concert pitch", or the instrument the written pitch is for.
export function displayText(mod) {
  if (noteDisplay === "concert") return t("concertPitch");
  return t("writtenPitch", (mod && (mod.short || mod.name)) || "sax", (mod && mod.key) || "");
}

const clamp01 = (x) => Math.max(0, Math.min(1, Number.isFinite(x) ? x : 0));
const pct = (x) => (clamp01(x) * 100).toFixed(1) + "%";
const dbPct = (db) => pct((db + 60) / 60);
const fixed = (x, n) => (typeof x === "number" && Number.isFinite(x) ? x.toFixed(n) : "—");
const ago = (s) => (s == null ? "—" : t("secondsAgo", s.toFixed(2)));

export function showLink() {
  const conn = $("conn");
  conn.textContent = link.open ? t("live") : link.ever ? t("reconnecting") : t("connecting");
  conn.classList.toggle("live", link.open);
  conn.classList.toggle("bad", !link.open);
}

// What the page says while no source is connected: plainly off, or waiting.
export function midiOffText(mode, test) {
  if (mode === "off") return test ? t("midiOffTest") : t("midiOff");
  return t("noSource");
}

// A MIDI source as "name (type)", its type in the page's language.
const TYPES = { usb: "typeUsb", bluetooth: "typeBluetooth", network: "typeNetwork", virtual: "typeVirtual", other: "typeOther" };
export const sourceText = (s) => `${s.name} (${TYPES[s.type] ? t(TYPES[s.type]) : s.type})`;

// How the instrument sends its breath, as the program names it.
export function fluteModeText(mode) {
  if (mode === "normal") return t("fluteNormal");
  if (mode === "midi") return t("fluteMidi");
  return mode || "—";
}

function text(id, value) {
  const node = $(id);
  if (node.textContent !== value) node.textContent = value;
}

function drawMeters(f) {
  const out = f.out || {};
  $("m-peak").style.width = dbPct(out.peak_db);
  $("m-rms").style.width = dbPct(out.rms_db);
  text("out-db", `${fixed(out.peak_db, 1)} / ${fixed(out.rms_db, 1)} dB`);
  $("clip").classList.toggle("show", !!out.clip);
  $("m-breath").style.width = pct(f.breath);
  $("m-threshold").style.left = pct(f.threshold);
  $("m-target").style.left = pct(f.breath_target);
  text("breath-val", `${fixed(f.breath, 2)} → ${fixed(f.breath_target, 2)}`);
  $("m-dyn").style.width = pct(f.dyn);
  text("dyn-val", `${fixed(f.dyn, 2)} · ${fixed(f.level_db, 1)} dB`);
  // The sample layers' weights mean something only while a note sounds:
  // in silence the engine keeps its last (or first) mix, not a pp layer.
  const sounding = !!(f.note && f.note.active);
  const layers = sounding && Array.isArray(f.layers) ? f.layers : [];
  for (let i = 0; i < 3; i++) $("m-l" + i).style.width = pct(layers[i]);
  text("layers-val", layers.length ? layers.map((x) => fixed(x, 2)).join(" · ") : t("layersSilent"));
}

function drawTuner(f) {
  const note = f.note || {};
  const mod = f.mod || {};
  // Written pitch is the sounding pitch moved by the instrument's offset;
  // a mod the program does not know uses the alto's, as the program does.
  const offset = noteDisplay === "concert" ? 0 : Number.isInteger(mod.written_offset) ? mod.written_offset : 9;
  text("tuner-display", displayText(mod));
  if (note.active && Number.isInteger(note.midi)) {
    const near = nearestNote(note.midi, Number(note.cents) || 0);
    text("tuner-note", noteName(near.midi + offset));
    text("tuner-cents", `${signed(near.cents, 1)} ¢`);
    text("tuner-hz", `${fixed(note.hz, 1)} Hz`);
    text("tuner-fingered", near.midi !== note.midi
      ? t("fingered", noteName(note.midi + offset), signed(Number(note.cents) || 0, 1)) : "");
    $("tuner-needle").style.left = pct(0.5 + near.cents / 100);
    $("tuner").classList.toggle("in-tune", Math.abs(near.cents) <= 10);
  } else {
    text("tuner-note", "—");
    text("tuner-cents", "");
    text("tuner-hz", "");
    text("tuner-fingered", "");
    $("tuner-needle").style.left = "50%";
    $("tuner").classList.remove("in-tune");
  }
}

function drawInputs(f) {
  const midi = f.midi || {};
  $("midi-dot").classList.toggle("on", midi.activity_ago != null && midi.activity_ago < 0.25);
  text("midi-name", midi.connected ? sourceText(midi) : midiOffText(midiInput.mode, midiInput.test));
  const seen = midi.connected ? `${midi.name}\n${midi.type}` : "";
  if (midiSeen !== null && seen !== midiSeen) onMidiChange();
  midiSeen = seen;
  text("midi-flute", fluteModeText(midi.flute_mode));
  const i = f.inputs || {};
  text("in-bite", fixed(i.bite, 2));
  text("in-overblow", fixed(i.overblow, 2));
  text("in-velocity", i.velocity != null ? String(i.velocity) : "—");
  text("in-porta", fixed(i.porta, 2));
  text("in-glide", fixed(i.glide_cents, 1));
  text("in-bend", fixed(i.bend_cents, 1));
  text("in-ctl", i.last_ctl ? `CC${i.last_ctl.num} = ${i.last_ctl.val} · ${ago(i.last_ctl.ago)}` : "—");
  text("in-fn", i.fn_state != null ? `${i.fn_state} · ${i.fn_semis}` : "—");
  const fx = f.fx || {};
  const vib = fx.vibrato || {};
  text("fx-vib", `${fixed(vib.depth, 1)} · ${fixed(vib.rate, 2)} Hz${vib.auto ? " · " + t("auto") : ""}`);
  text("fx-growl", fixed(fx.growl, 2));
  text("fx-edge", fixed(fx.edge, 2));
  text("fx-noise", fixed(fx.noise, 2));
  text("fx-reverb", fixed(fx.reverb, 2));
  text("fx-legato", ago(fx.legato_ago));
  text("fx-attack", ago(fx.attack_ago));
}

function palette(canvas) {
  if (!colours) {
    const css = getComputedStyle(canvas);
    colours = { bg: css.getPropertyValue("--bg").trim(), fg: css.getPropertyValue("--fg").trim(),
                accent: css.getPropertyValue("--accent").trim(), line: css.getPropertyValue("--line").trim() };
  }
  return colours;
}

// Bands on a log axis: each band spans from the geometric midpoints to its
// neighbours; levels from −100 dB (floor) to 0 dB (top).
function drawSpectrum(f) {
  const canvas = $("spectrum");
  const levels = f.spectrum;
  const width = canvas.clientWidth || canvas.width;
  const height = canvas.clientHeight || canvas.height;
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const g = canvas.getContext("2d");
  const c = palette(canvas);
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = c.bg;
  g.fillRect(0, 0, width, height);
  g.strokeStyle = c.line;
  g.lineWidth = 1;
  const n = Math.min(freqs.length, Array.isArray(levels) ? levels.length : 0);
  if (n < 2) return;
  const lo = Math.log(freqs[0] / Math.sqrt(freqs[1] / freqs[0]));
  const hi = Math.log(freqs[n - 1] * Math.sqrt(freqs[n - 1] / freqs[n - 2]));
  const x = (hz) => ((Math.log(hz) - lo) / (hi - lo)) * width;
  g.fillStyle = c.fg;
  g.font = "11px system-ui, sans-serif";
  for (const [hz, label] of [[100, "100 Hz"], [1000, "1 kHz"], [10000, "10 kHz"]]) {
    if (hz <= freqs[0] || hz >= freqs[n - 1]) continue;
    g.beginPath();
    g.moveTo(x(hz) + 0.5, 0);
    g.lineTo(x(hz) + 0.5, height);
    g.stroke();
    // A label that would run off the right edge goes left of its line.
    const wide = g.measureText(label).width;
    g.fillText(label, x(hz) + 4 + wide > width ? x(hz) - 4 - wide : x(hz) + 4, 12);
  }
  g.fillStyle = c.accent;
  for (let i = 0; i < n; i++) {
    const left = i === 0 ? 0 : x(Math.sqrt(freqs[i - 1] * freqs[i]));
    const right = i === n - 1 ? width : x(Math.sqrt(freqs[i] * freqs[i + 1]));
    const level = clamp01((levels[i] + 100) / 100);
    const h = level * height;
    // A gap between bars only where they are wide enough to spare one.
    const span = right - left;
    g.fillRect(left, height - h, Math.max(1, span >= 4 ? span - 1 : span), h);
  }
}

function draw() {
  requestAnimationFrame(draw);
  if (!frame || frame === drawn) return;
  drawn = frame;
  drawMeters(frame);
  drawTuner(frame);
  drawInputs(frame);
  drawSpectrum(frame);
}

export function startLive() {
  showLink();
  const stream = new EventSource("/api/stream");
  stream.onopen = () => { link.open = link.ever = true; showLink(); };
  // The browser reconnects by itself after the stream's retry delay.
  stream.onerror = () => { link.open = false; showLink(); };
  stream.onmessage = (e) => {
    frame = JSON.parse(e.data);
    if (!link.open) { link.open = link.ever = true; showLink(); }
  };
  requestAnimationFrame(draw);
}
