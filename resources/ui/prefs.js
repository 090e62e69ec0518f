// Language and theme: kept in local storage, told to the window shell
// through its message bridge when the page runs inside it, and to the
// account when signed in. Preferences pulled from the account are adopted
// once per new pull stamp.

import { api } from "./api.js";
import { setLang, translate } from "./i18n.js";

const THEMES = ["dark", "light", "system"];
const state = { theme: "dark", lang: "vi", signedIn: false };
const listeners = [];

function stored(key) {
  try { return localStorage.getItem(key); } catch (_) { return null; }
}

function store(key, value) {
  try { localStorage.setItem(key, value); } catch (_) { /* private mode: the choice lasts this visit */ }
}

function tellShell(message) {
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ondrel;
  if (bridge) bridge.postMessage(message);
}

function apply() {
  document.documentElement.dataset.theme = state.theme;
  setLang(state.lang);
  translate();
  document.getElementById("theme").value = state.theme;
  document.getElementById("lang").value = state.lang;
  for (const f of listeners) f();
}

export function onPrefsChange(f) { listeners.push(f); }

// `remote`: the change came from the account, so it is not pushed back.
export function setPrefs(change, remote = false) {
  if (change.theme && THEMES.includes(change.theme)) state.theme = change.theme;
  if (change.lang === "vi" || change.lang === "en") state.lang = change.lang;
  store("ondrel.theme", state.theme);
  store("ondrel.lang", state.lang);
  apply();
  tellShell({ theme: state.theme, lang: state.lang });
  if (state.signedIn && !remote) {
    api("POST", "/api/account/prefs", { theme: state.theme, lang: state.lang }).catch(() => {
      // The account keeps the last pushed value; the local choice stands.
    });
  }
}

// The account document: sign-in state and preferences pulled from elsewhere.
// The last adopted stamp is stored, so a reload does not undo a later local choice.
export function accountSeen(doc) {
  state.signedIn = !!(doc && doc.signed_in);
  const remote = doc && doc.remote_prefs;
  if (!remote || typeof remote.at !== "string" || remote.at === "") return;
  if (remote.at === stored("ondrel.remoteAt")) return;
  store("ondrel.remoteAt", remote.at);
  if (remote.theme || remote.lang) setPrefs({ theme: remote.theme, lang: remote.lang }, true);
}

export function initPrefs() {
  const theme = stored("ondrel.theme");
  const lang = stored("ondrel.lang");
  if (THEMES.includes(theme)) state.theme = theme;
  if (lang === "en" || lang === "vi") state.lang = lang;
  apply();
  // The window takes the page's theme and language from the start, not only
  // after a change: its toolkit parts (select pop-ups) follow the theme.
  tellShell({ theme: state.theme, lang: state.lang });
  document.getElementById("theme").addEventListener("change", (e) => setPrefs({ theme: e.target.value }));
  document.getElementById("lang").addEventListener("change", (e) => setPrefs({ lang: e.target.value }));
}
