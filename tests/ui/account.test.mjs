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

async function fake(what, body) {
  const r = await fetch(CLOUD + "/_fake/" + what, { method: "POST", body: JSON.stringify(body) });
  assert.ok(r.ok, `fake ${what}: ${r.status}`);
}

async function errorShown() {
  await until("the error bar", () => page.isVisible("#error-bar"));
  return page.textContent("#error-text");
}

async function signIn() {
  const before = opened().length;
  await page.click("#signin-google");
  const url = await until("the sign-in handed to the browser", () => opened().length > before && opened().at(-1));
  assert.equal(new URL(url).origin, new URL(CLOUD).origin, url);
  // While the browser has it, the page says so in words.
  await until("the sign-in shown as waiting", async () =>
    (await page.textContent("#account-status")).includes("đang đăng nhập: hãy hoàn tất trong trình duyệt"));
  // The system browser: a tab of its own, outside the page's checks.
  const tab = await context.newPage();
  await tab.goto(url);
  assert.equal(new URL(tab.url()).hostname, "127.0.0.1");
  await until("signed in", async () => (await account()).signed_in);
  await tab.close();
  await until("the page showing the account", async () =>
    (await page.textContent("#account-status")).includes("player@example.com"));
  await until("the sign-in's outcome said", async () =>
    (await page.textContent("#account-note")) === "Đã đăng nhập: player@example.com");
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

  test("a sign-in refused in the browser ends in the error bar with what to do", async () => {
    await page.waitForSelector("#signin-google:not([hidden])");
    await fake("google", { deny: true });
    try {
      const before = opened().length;
      await page.click("#signin-google");
      const url = await until("the sign-in handed to the browser", () => opened().length > before && opened().at(-1));
      const tab = await context.newPage();
      await tab.goto(url);
      await tab.close();
      assert.equal(await errorShown(),
                   "Đăng nhập không thành công: đăng nhập đã bị huỷ hoặc bị từ chối trong trình duyệt. Bấm Đăng nhập để thử lại.");
      assert.equal((await account()).signed_in, false);
      assert.ok(!(await page.textContent("#account-status")).includes("access_denied"));
      await page.click("#error-close");
    } finally {
      await fake("google", { deny: false });
    }
  });

  test("sign-in through the browser, sync, sign-out, and deletion", async () => {
    assert.equal((await account()).configured, true);
    await page.waitForSelector("#signin-google:not([hidden])");
    await signIn();
    const uid = (await account()).user.uid;
    assert.ok(await page.isVisible("#account-delete"));
    // Without a keyring the sign-in lasts until exit: the account view says so.
    const memoryOnly = (await apiGet("/api/log?since=0")).entries.some((e) => e.what.startsWith("Không có kho khoá bí mật"));
    await until("the keyring's warning as it is", async () => (await page.isVisible("#account-keyring")) === memoryOnly);

    // A manual sync reaches the document database and is stamped.
    const reads = async () => (await cloudLog()).filter((e) => e.path.includes("/documents")).length;
    await until("the sign-in's own sync done", async () => { const a = await account(); return a.last_sync && !a.busy; });
    const before = await reads();
    await page.click("#account-sync");
    await until("the sync reaching the cloud", async () => (await reads()) > before);
    await until("the sync done", async () => { const a = await account(); return a.last_sync && !a.busy && !a.error; });
    // Its end is said, at the player's local time.
    const stamp = new Date((await account()).last_sync);
    const two = (n) => String(n).padStart(2, "0");
    await until("the sync's outcome said", async () => (await page.textContent("#account-note")) ===
      `Đã đồng bộ lúc ${stamp.getFullYear()}-${two(stamp.getMonth() + 1)}-${two(stamp.getDate())} ` +
      `${two(stamp.getHours())}:${two(stamp.getMinutes())}:${two(stamp.getSeconds())}`);
    assert.ok(!(await page.textContent("#account-status")).includes("sync"), await page.textContent("#account-status"));

    // A sync the service fails ends in the error bar, with what to do.
    await fake("rules", [{ match: { path: "/documents" }, status: 500, body: { error: { message: "INTERNAL" } } }]);
    try {
      await page.click("#account-sync");
      const text = await errorShown();
      assert.ok(/^Đồng bộ không thành công: dịch vụ tài khoản gặp lỗi \(HTTP 500.*\)\. Hãy thử lại sau ít phút\.$/.test(text), text);
    } finally {
      await fake("rules", []);
    }
    await page.click("#error-close");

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
    // A theme and language chosen on another computer are applied when they arrive.
    await fake("seed", { docs: { [`projects/p1/databases/(default)/documents/users/${uid}/config/main`]: {
      theme: { stringValue: "light" }, lang: { stringValue: "en" }, updatedBy: { stringValue: "mac" },
      updatedAt: { timestampValue: "2030-01-01T00:00:00Z" } } } });
    await page.click("#account-sync");
    await until("the synced theme and language applied", async () =>
      (await page.getAttribute("html", "data-theme")) === "light" && (await page.getAttribute("html", "lang")) === "en");
    assert.equal(await page.inputValue("#theme"), "light");
    await until("the sync said in English", async () => (await page.textContent("#account-note")).startsWith("Synced at "));
    await page.selectOption("#lang", "vi");
    await page.selectOption("#theme", "dark");

    await page.click("#account-delete");
    await until("the account deleted", async () =>
      (await cloudLog()).some((e) => e.path.includes("accounts:delete")));
    await until("signed out after the deletion", async () => !(await account()).signed_in);
    await page.waitForSelector("#signin-google:not([hidden])");
    await until("the deletion said", async () =>
      (await page.textContent("#account-note")) === "Đã xoá tài khoản và dữ liệu đã đồng bộ của nó");
    assert.equal(await page.isVisible("#error-bar"), false, await page.textContent("#error-text"));
  });

  test("no console error, no uncaught exception, no request elsewhere", () => {
    assert.deepEqual(problems, []);
    assert.deepEqual(foreign, []);
  });
});
