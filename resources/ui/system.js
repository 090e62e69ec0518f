// MIDI sources (select, rescan, Bluetooth pairing), the account (sign-in,
// sync, sign-out, deletion) and the info document with the agent command.
//
// Account work answers at once and goes on in the program: the page reads
// the account document until it is idle and then says how the work ended,
// a failure in the error bar with what the player can do.

import { $, act, api, el, explainDisabled, focusLost, showError } from "./api.js";
import { currentLang, localTime, programText, t } from "./i18n.js";
import { nameText } from "./english.js";
import { accountSeen } from "./prefs.js";
import { midiOffText, noteName, sourceText } from "./live.js";

// The program's line when the sign-in cannot be kept in a keyring.
const MEMORY_ONLY = "Không có kho khoá bí mật (Secret Service): lần đăng nhập này chỉ giữ đến khi thoát chương trình";
const BUSY = { signin: "busySignin", sync: "busySync", delete: "busyDelete" };
const FOLLOW_MS = 700;
const COPIED_MS = 2000;

let info = null;
let midi = null;
let account = null;  // null: not loaded; false: the program has no account routes
let onMidiChange = () => {};
let following = null;  // the account work being followed: "signin", "sync", "delete", "signout"
let followTimer = 0;
let memoryOnly = false;

// A test run never opens MIDI input: choosing a source there cannot work.
function showMidi() {
  if (!midi) return;
  const test = !!(info && info.test_mode);
  const value = midi.mode === "off" ? "off" : midi.mode === "manual" && midi.selected != null ? String(midi.selected) : "auto";
  $("midi-source").replaceChildren(
    el("option", { value: "auto" }, t("midiAuto")),
    el("option", { value: "off" }, t("midiOffChoice")),
    ...(midi.sources || []).map((s) => el("option", { value: String(s.id) }, sourceText(s))));
  $("midi-source").value = value;
  // One reason for both, shown once under the select.
  explainDisabled($("midi-source"), test ? t("midiTestMode") : "", "midi-why");
  explainDisabled($("midi-rescan"), test ? t("midiTestMode") : "", "midi-why");
  $("midi-state").textContent = midi.connected ? t("midiConnectedTo", sourceText(midi.connected))
    : midi.mode === "off" ? midiOffText("off", test) : t("midiWaiting");
  $("midi-list").replaceChildren(...(midi.sources || []).map((s) => el("li", {},
    el("span", { class: "name" }, s.name), el("span", { class: "dim" }, sourceText(s).slice(s.name.length + 2, -1)),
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
    text = t("signedInAs", u.email || u.name || u.uid || "") + (account.last_sync ? " · " + t("lastSync", localTime(account.last_sync)) : "");
  } else text = t("signedOut");
  if (account && account.busy) text += " · " + t(BUSY[account.busy] || "busyOther");
  else if (account && account.error) text += " · " + t("accountFailed");
  $("account-status").textContent = text;
  $("account-keyring").hidden = !memoryOnly;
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
    ...row("bank", info.bank ? `${nameText(info.bank.name, currentLang())} · ${noteName(info.bank.low_midi)}–${noteName(info.bank.high_midi)}` : "—"),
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

export const signedIn = () => !!(account && account.signed_in);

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
  // Work started elsewhere (the menu, an agent, the sync after a sign-in) is
  // followed as well, but only a failure of it is said.
  if (account && account.busy && !following) follow(account.busy, account, true);
  return account;
}

// The change log's lines the account view shows: the keyring warning.
export function logMoved(entries) {
  const seen = [...entries].some((e) => e.what === MEMORY_ONLY);
  if (seen === memoryOnly) return;
  memoryOnly = seen;
  showAccount();
}

// Why account work failed, in the page's language, with what to do.
function failureText(kind, error) {
  const http = /^HTTP (\d{3})\b/.exec(error);
  const status = http ? Number(http[1]) : 0;
  let why;
  let advice;
  if (/^access_denied\b/.test(error) || error === "Google không trả về mã đăng nhập") {
    why = t("signinRefused");
    advice = t("adviceSignIn");
  } else if (status === 401 || status === 403 || error === "phiên đăng nhập hết hạn") {
    why = t("serviceRefusedSignin", status ? "HTTP " + status : programText(error));
    advice = kind === "signin" ? t("adviceSignIn") : t("adviceSignInAgain");
  } else if (status >= 500) {
    why = t("serviceFailed", error);
    advice = t("adviceLater");
  } else if (status) {
    why = t("serviceRefused", error);
    advice = kind === "signin" ? t("adviceSignIn") : t("adviceLater");
  } else {
    why = programText(error).replace(/\.$/, "");
    advice = kind === "signin" ? t("adviceSignIn") : t("adviceNetwork");
  }
  const key = { signin: "failedSignin", sync: "failedSync", delete: "failedDelete" }[kind] || "failedAccount";
  return t(key, why, advice);
}

function accountNote(text) { $("account-note").textContent = text; }

// Reads the account document until its work is done, then says how it
// ended. Work the program queues may not have begun at the first read: it
// is done once it was seen busy and is no more, or once the document moved
// (a sync stamp, the sign-in state, an error), or after a few idle reads.
const IDLE_READS = 6;

function follow(kind, before = account, quiet = false) {
  following = kind;
  clearTimeout(followTimer);
  const mark = (doc) => JSON.stringify(doc ? [doc.signed_in, doc.last_sync, doc.error] : null);
  const start = mark(before);
  let sawBusy = !!(before && before.busy);
  let idle = 0;
  const step = async () => {
    let doc;
    try {
      doc = await loadAccount();
    } catch (e) {
      following = null;
      showError(e.message);
      return;
    }
    if (doc && doc.busy) sawBusy = true;
    const done = doc && !doc.busy && (sawBusy || mark(doc) !== start || ++idle >= IDLE_READS);
    if (!done) {
      followTimer = setTimeout(step, FOLLOW_MS);
      return;
    }
    following = null;
    ended(kind, doc, quiet);
  };
  followTimer = setTimeout(step, FOLLOW_MS);
}

function ended(kind, doc, quiet = false) {
  if (!doc) return;
  if (doc.error) {
    accountNote("");
    showError(failureText(kind, doc.error));
    return;
  }
  if (quiet) return;
  const u = doc.user || {};
  if (kind === "signin") accountNote(doc.signed_in ? t("accountSignedIn", u.email || u.name || u.uid || "") : "");
  else if (kind === "sync") accountNote(doc.last_sync ? t("accountSynced", localTime(doc.last_sync)) : "");
  else if (kind === "delete") accountNote(doc.signed_in ? "" : t("accountDeleted"));
  else if (kind === "signout") accountNote(doc.signed_in ? "" : t("accountSignedOut"));
  // The button pressed may be hidden now: the focus goes to the one now shown.
  if (focusLost() || ($("view-system").contains(document.activeElement) && document.activeElement.hidden)) {
    const next = ["account-sync", "signin-google"].map($).find((b) => !b.hidden);
    if (next) next.focus({ preventScroll: true });
  }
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
  $("midi-bt").addEventListener("click", (e) => act(e.target, async () => {
    await api("POST", "/api/midi/bluetooth");
    $("midi-note").textContent = t("bluetoothNotice");
  }));
  const accountAction = (path, body, kind, ask) => (e) => act(e.target, async () => {
    if (ask && !confirm(t(ask))) return;
    accountNote("");
    const before = account;
    let reply;
    try {
      reply = await api("POST", path, body);
    } catch (e) {
      // A refusal at once (no window, not configured) with what to do.
      throw new Error(failureText(kind, e.message));
    }
    if (reply && reply.ok === false && reply.error) throw new Error(failureText(kind, reply.error));
    // Work that goes on is followed to its end.
    if (reply && reply.pending) follow(kind, before);
    else ended(kind, await loadAccount());
  });
  $("signin-google").addEventListener("click", accountAction("/api/account/signin", { provider: "google" }, "signin"));
  $("signin-apple").addEventListener("click", accountAction("/api/account/signin", { provider: "apple" }, "signin"));
  $("account-sync").addEventListener("click", accountAction("/api/account/sync", {}, "sync"));
  $("signout").addEventListener("click", accountAction("/api/account/signout", {}, "signout", "confirmSignOut"));
  $("account-delete").addEventListener("click", accountAction("/api/account/delete", { confirm: true }, "delete", "confirmDeleteAccount"));
  // "Copied" for a moment, then the button is itself again.
  let copiedTimer = 0;
  $("mcp-copy").addEventListener("click", (e) => act(e.target, async () => {
    await copyText($("mcp-command").textContent);
    e.target.textContent = t("copied");
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => { e.target.textContent = t("copy"); }, COPIED_MS);
  }));
}
