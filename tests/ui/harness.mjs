// What the browser flows share: the program's address from ONDREL_URL, API
// calls as a test client, polling with a generous limit, and Debian's
// chromium with a fresh profile.

import assert from "node:assert/strict";
import path from "node:path";
import { chromium } from "playwright-core";

export const BASE = process.env.ONDREL_URL;
export const ORIGIN = new URL(BASE).origin;
export const WAIT = 30000;

export async function apiGet(p) {
  const r = await fetch(BASE + p, { headers: { "x-pemblo-client": "test" } });
  assert.ok(r.ok, `GET ${p}: ${r.status}`);
  return r.json();
}

export async function apiPost(p, body = {}) {
  const r = await fetch(BASE + p, {
    method: "POST", headers: { "x-pemblo-client": "test", "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return r.json();
}

// Polls until `check` returns a truthy value; fails with `what` after WAIT.
export async function until(what, check) {
  const end = Date.now() + WAIT;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what} did not happen (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// A fresh profile in `scratch` each run, so nothing of an earlier run is kept.
export function launchBrowser(scratch) {
  return chromium.launchPersistentContext(path.join(scratch, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    viewport: { width: 1280, height: 820 },
  });
}
