// MIDI sources (select, rescan, Bluetooth pairing), the account (sign-in,
// sync, sign-out, deletion) and the info document with the agent command.

import { $, act, api, el, explainDisabled } from "./api.js";
import { t } from "./i18n.js";
import { accountSeen } from "./prefs.js";
import { midiOffText } from "./live.js";

let info = null;
let midi = null;
let account = null;  // null: not loaded; false: the program has no account routes
let onMidiChange = () => {};

// A test run never opens MIDI input: choosing a source there cannot work.
function showMidi() {
  if (!midi) return;
  const test = !!(info && info.test_mode);
  const value = midi.mode === "off" ? "off" : midi.mode === "manual" && midi.selected != null ? String(midi.selected) : "auto";
  $("midi-source").replaceChildren(
    el("option", { value: "auto" }, t("midiAuto")),
    el("option", { value: "off" }, t("midiOffChoice")),
    ...(midi.sources || []).map((s) => el("option", { value: String(s.id) }, `${s.name} (${s.type})`)));
  $("midi-source").value = value;
  explainDisabled($("midi-source"), test ? t("midiTestMode") : "");
  explainDisabled($("midi-rescan"), test ? t("midiTestMode") : "");
  $("midi-state").textContent = midi.connected ? t("midiConnectedTo", `${midi.connected.name} (${midi.connected.type})`)
    : midi.mode === "off" ? midiOffText("off", test) : t("midiWaiting");
  $("midi-list").replaceChildren(...(midi.sources || []).map((s) => el("li", {},
    el("span", { class: "name" }, s.name), el("span", { class: "dim" }, s.type),
    s.connected ? el("span", { class: "warn" }, t("connected")) : null,
    s.offline ? el("span", { class: "dim" }, t("offline")) : null)));
}

function showAccount() {
  const signedIn = !!(account && account.signed_in);
  let text;
  if (account === false) text = t("accountUnavailable");
  else if (!account) text = "";
  else if (!account.configured) text = t("notConfigured");
  else if (signedIn) {
    const u = account.user || {};
    text = t("signedInAs", u.email || u.name || u.uid || "") + (account.last_sync ? " · " + t("lastSync", account.last_sync) : "");
  } else text = t("signedOut");
  if (account && account.busy) text += " · " + account.busy;
  if (account && account.error) text += " · " + account.error;
  $("account-status").textContent = text;
  const usable = !!(account && account.configured);
  $("signin-google").hidden = signedIn || !usable;
  $("signin-apple").hidden = signedIn || !usable;
  $("account-sync").hidden = !signedIn;
  $("signout").hidden = !signedIn;
  $("account-delete").hidden = !signedIn;
}

function showInfo() {
  if (!info) return;
  const d = info.data || {};
  const row = (key, value) => [el("dt", {}, t(key)), el("dd", {}, value)];
  $("info").replaceChildren(
    ...row("version", `${info.app} ${info.version}`),
    ...row("sampleRate", `${info.sample_rate} Hz`),
    ...row("port", String(info.port)),
    ...row("bank", info.bank ? `${info.bank.name} · ${info.bank.low_midi}–${info.bank.high_midi}` : "—"),
    ...row("dataFolders", [d.recordings, d.profiles, d.previews, d.support].filter(Boolean).join("\n")),
    ...(info.test_mode ? row("testMode", "✓") : []));
  $("mcp-command").textContent = info.mcp_command || "";
}

export function render() {
  showMidi();
  showAccount();
  showInfo();
}

export function infoDoc() { return info; }

export async function loadInfo() {
  info = await api("GET", "/api/info");
  showInfo();
  showMidi();
  return info;
}

export async function loadMidi() {
  midi = await api("GET", "/api/midi/sources");
  showMidi();
}

export async function loadAccount() {
  try {
    account = await api("GET", "/api/account");
    accountSeen(account);
  } catch (e) {
    if (e.status !== 404) throw e;
    account = false;
  }
  showAccount();
}

async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(text);
    return;
  }
  // The fallback the embedded view always has: a selected, hidden field.
  const area = el("textarea", { value: text, style: "position:fixed;opacity:0" });
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

// `midiChanged`: the status is read again after a MIDI change made here.
export function initSystem(midiChanged) {
  onMidiChange = midiChanged;
  // The select keeps the focus while its choice is sent (a disabled control would lose it).
  $("midi-source").addEventListener("change", (e) => act(null, async () => {
    const reply = await api("POST", "/api/midi/select", { source: e.target.value });
    midi = reply.midi || midi;
    showMidi();
    await onMidiChange();
  }));
  $("midi-rescan").addEventListener("click", (e) => act(e.target, async () => {
    const reply = await api("POST", "/api/midi/rescan");
    midi = reply.midi || midi;
    showMidi();
    await onMidiChange();
  }));
  $("midi-bt").addEventListener("click", (e) => act(e.target, () => api("POST", "/api/midi/bluetooth")));
  const accountAction = (path, body, ask) => (e) => act(e.target, async () => {
    if (ask && !confirm(t(ask))) return;
    await api("POST", path, body);
    await loadAccount();
  });
  $("signin-google").addEventListener("click", accountAction("/api/account/signin", { provider: "google" }));
  $("signin-apple").addEventListener("click", accountAction("/api/account/signin", { provider: "apple" }));
  $("account-sync").addEventListener("click", accountAction("/api/account/sync", {}));
  $("signout").addEventListener("click", accountAction("/api/account/signout", {}, "confirmSignOut"));
  $("account-delete").addEventListener("click", accountAction("/api/account/delete", { confirm: true }, "confirmDeleteAccount"));
  $("mcp-copy").addEventListener("click", (e) => act(e.target, async () => {
    await copyText($("mcp-command").textContent);
    e.target.textContent = t("copied");
  }));
}
