// The account panel in Debian's chromium against a program with a window
// (sign-in needs one) whose identity file names the fake cloud. The
// program hands Google's sign-in address to the system browser, a desktop
// entry that writes it to ONDREL_BROWSER_LOG; this test opens it in
// chromium, which follows the fake's redirect to the program's loopback
// listener. Each effect is checked through the API and the fake's log.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { BASE, ORIGIN, apiGet, launchBrowser, until } from "./harness.mjs";

const CLOUD = process.env.ONDREL_FAKE_CLOUD;
const BROWSER_LOG = process.env.ONDREL_BROWSER_LOG;

let context;
let page;
const problems = [];
const foreign = [];

const opened = () => (fs.existsSync(BROWSER_LOG) ? fs.readFileSync(BROWSER_LOG, "utf8").split("\n").filter(Boolean) : []);

async function cloudLog() {
  return (await fetch(CLOUD + "/_fake/log")).json();
}

async function account() {
  return apiGet("/api/account");
}

async function signIn() {
  const before = opened().length;
  await page.click("#signin-google");
  const url = await until("the sign-in handed to the browser", () => opened().length > before && opened().at(-1));
  assert.equal(new URL(url).origin, new URL(CLOUD).origin, url);
  // The system browser: a tab of its own, outside the page's checks.
  const tab = await context.newPage();
  await tab.goto(url);
  assert.equal(new URL(tab.url()).hostname, "127.0.0.1");
  await until("signed in", async () => (await account()).signed_in);
  await tab.close();
  await until("the page showing the account", async () =>
    (await page.textContent("#account-status")).includes("player@example.com"));
}

describe("account", () => {
  before(async () => {
    context = await launchBrowser(process.env.ONDREL_UI_SCRATCH);
    page = await context.newPage();
    page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
    page.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
    page.on("request", (r) => { if (new URL(r.url()).origin !== ORIGIN) foreign.push(r.url()); });
    // confirm() is answered yes.
    page.on("dialog", (d) => d.accept());
    await page.goto(BASE + "/");
    await page.waitForSelector("#conn.live");
    await page.click('#tabs button[data-view="system"]');
  });

  after(async () => {
    if (context) await context.close();
  });

  test("sign-in through the browser, sync, sign-out, and deletion", async () => {
    assert.equal((await account()).configured, true);
    await page.waitForSelector("#signin-google:not([hidden])");
    await signIn();
    const uid = (await account()).user.uid;
    assert.ok(await page.isVisible("#account-delete"));

    // A manual sync reaches the document database and is stamped.
    const reads = async () => (await cloudLog()).filter((e) => e.path.includes("/documents")).length;
    await until("the sign-in's own sync done", async () => { const a = await account(); return a.last_sync && !a.busy; });
    const before = await reads();
    await page.click("#account-sync");
    await until("the sync reaching the cloud", async () => (await reads()) > before);
    await until("the sync done", async () => { const a = await account(); return a.last_sync && !a.busy && !a.error; });

    // The theme chosen while signed in goes to the account.
    await page.selectOption("#theme", "light");
    await until("the theme in the account", async () =>
      (await cloudLog()).some((e) => e.path.includes("/documents") && /"stringValue":\s*"light"/.test(e.body)));
    await page.selectOption("#theme", "dark");

    await page.click("#signout");
    await until("signed out", async () => !(await account()).signed_in);
    await page.waitForSelector("#signin-google:not([hidden])");

    await signIn();
    assert.equal((await account()).user.uid, uid);
    await page.click("#account-delete");
    await until("the account deleted", async () =>
      (await cloudLog()).some((e) => e.path.includes("accounts:delete")));
    await until("signed out after the deletion", async () => !(await account()).signed_in);
    await page.waitForSelector("#signin-google:not([hidden])");
    assert.equal(await page.isVisible("#error-bar"), false, await page.textContent("#error-text"));
  });

  test("no console error, no uncaught exception, no request elsewhere", () => {
    assert.deepEqual(problems, []);
    assert.deepEqual(foreign, []);
  });
});
