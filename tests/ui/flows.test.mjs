// Browser flows of the web front end against the running program named by
// ONDREL_URL, in Debian's chromium through playwright-core. Each effect is
// checked through the API; the page must log no console error, throw
// nothing and send every request to the program's origin.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { BASE, ORIGIN, apiGet, apiPost, launchBrowser, until } from "./harness.mjs";

const ARTEFACTS = process.env.ONDREL_UI_ARTEFACTS;
const SCRATCH = process.env.ONDREL_UI_SCRATCH;
const RESOURCES = process.env.ONDREL_UI_RESOURCES;

let context;
let page;
const problems = [];   // console errors and uncaught exceptions
const foreign = [];    // requests to anything but the program
const ranges = [];     // media requests with a Range header

// Routes the page calls that this program may not have yet: a flow needing
// one runs only when the program answers it, and the browser's report of
// the page's 404 for it is not counted as a fault.
const absent = new Set();
async function probeRoutes() {
  const answers = async (method, p) => {
    const r = await fetch(BASE + p, method === "GET" ? {} : {
      method, headers: { "Content-Type": "application/json" }, body: "{}" });
    const doc = await r.json().catch(() => ({}));
    return !(r.status === 404 && doc.error === "không tìm thấy");
  };
  for (const [method, p] of [["POST", "/api/styles/select"], ["POST", "/api/mods/select"], ["GET", "/api/account"],
                             ["POST", "/api/midi/select"], ["POST", "/api/midi/rescan"]])
    if (!(await answers(method, p))) absent.add(p);
}

function watch(p) {
  p.on("console", (m) => {
    if (m.type() !== "error") return;
    const where = m.location().url ? new URL(m.location().url).pathname : "";
    // The browser asks for an icon by itself; pages without one get a 404.
    if (where === "/favicon.ico" || absent.has(where)) return;
    problems.push(`console: ${m.text()} @ ${m.location().url}`);
  });
  p.on("pageerror", (e) => problems.push(`uncaught: ${e.message}`));
  p.on("request", (r) => {
    const url = r.url();
    if (!url.startsWith("data:") && new URL(url).origin !== ORIGIN) foreign.push(url);
    if (r.headers().range && url.includes("/recordings/")) ranges.push(r.headers().range);
  });
  p.on("dialog", (d) => {
    // confirm() and prompt() are answered yes; a prompt gets the name the flow set.
    d.accept(d.type() === "prompt" ? nextPromptAnswer : undefined);
  });
}
let nextPromptAnswer = "";

async function shoot(name) {
  await page.screenshot({ path: path.join(ARTEFACTS, `${name}.png`), fullPage: false });
}

async function show(view) {
  await page.click(`#tabs button[data-view="${view}"]`);
  await page.waitForSelector(`#view-${view}:not([hidden])`);
}

async function errorBarHidden() {
  assert.equal(await page.isVisible("#error-bar"), false, await page.textContent("#error-text"));
}

describe("front end", () => {
  before(async () => {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    await probeRoutes();
    context = await launchBrowser(SCRATCH);
    page = await context.newPage();
    watch(page);
    await page.goto(BASE + "/");
    await page.waitForSelector("#conn.live");
  });

  after(async () => {
    if (context) await context.close();
  });

  test("the page loads, shows the status and talks only to the program", async () => {
    const state = await apiGet("/api/state");
    await until("the style in the status", async () => (await page.textContent("#st-style")) === state.profile.name);
    assert.equal(await page.getAttribute("html", "lang"), "vi");
    await errorBarHidden();
  });

  test("a parameter moved in the page is set and logged as the ui's", async () => {
    await show("sound");
    const doc = await apiGet("/api/params");
    const p = doc.params.find((x) => x.level === "simple" && x.kind === "number" && x.max > x.min && x.help);
    const target = p.value === p.max ? p.min : p.max;
    await page.locator(`#p-${p.key}`).evaluate((input, v) => {
      input.value = String(v);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }, target);
    await until("the parameter set", async () =>
      Math.abs((await apiGet("/api/params")).params.find((x) => x.key === p.key).value - target) < 1e-6);
    const log = await apiGet("/api/log?since=0");
    assert.ok(log.entries.some((e) => e.source === "ui"), JSON.stringify(log.entries.slice(-3)));
    await until("the log line shown", () => page.isVisible('#log li[data-source="ui"]'));
    // Simple rows only, until advanced is asked for; help opens under its row.
    const simple = await page.locator("#params .param").count();
    assert.equal(simple, [...doc.params, ...doc.options].filter((x) => x.level === "simple").length);
    await page.check("#advanced");
    assert.equal(await page.locator("#params .param").count(), doc.params.length + doc.options.length);
    await page.uncheck("#advanced");
    await page.click(`.param[data-key="${p.key}"] button.help-toggle`);
    assert.equal(await page.textContent(`.param[data-key="${p.key}"] .help`), p.help);
    assert.ok(await page.isVisible(`.param[data-key="${p.key}"] .help`));
    // Reset from the row puts the style's value back.
    await page.click(`.param[data-key="${p.key}"] button.reset`);
    await until("the parameter reset", async () => {
      const now = (await apiGet("/api/params")).params.find((x) => x.key === p.key);
      return Math.abs(now.value - now.default) < 1e-6;
    });
    await errorBarHidden();
  });

  test("an option applies its preset; reset all (confirmed) brings the style's values back", async () => {
    await show("sound");
    const value = (doc, key) => doc.options.find((x) => x.key === key)?.value ?? doc.params.find((x) => x.key === key).value;
    const before = await apiGet("/api/params");
    const choice = value(before, "noises") === "off" ? "close" : "off";
    await page.selectOption("#o-noises", choice);
    // The choice sets its preset's levels: key noise at -90 dB for off, -15 dB close.
    const level = choice === "off" ? -90 : -15;
    await until("the option and its preset set", async () => {
      const now = await apiGet("/api/params");
      return value(now, "noises") === choice && Math.abs(value(now, "keyNoiseDb") - level) < 1e-6;
    });
    await page.waitForSelector('.param.changed[data-key="noises"]');
    await page.click("#reset-all");
    await until("the style's values back", async () => {
      const now = await apiGet("/api/params");
      const o = now.options.find((x) => x.key === "noises");
      const p = now.params.find((x) => x.key === "keyNoiseDb");
      return o.value === o.default && Math.abs(p.value - p.default) < 1e-6;
    });
    await page.waitForSelector('.param:not(.changed)[data-key="noises"]');
    await errorBarHidden();
  });

  test("play shows live frames, the tuner's note and a spectrum; panic silences", async () => {
    await show("live");
    const before = Number(await page.textContent("#frames"));
    await page.click("#play");
    await until("the tuner showing a note", async () => /^[A-G]/.test(await page.textContent("#tuner-note")));
    const after = Number(await page.textContent("#frames"));
    assert.ok(after > before, `frames ${before} → ${after}`);
    // Bars stand on the canvas's bottom row across much of its width (the
    // grid lines there are three pixels wide at most).
    const standing = await page.locator("#spectrum").evaluate((c) => {
      const d = c.getContext("2d").getImageData(0, c.height - 1, c.width, 1).data;
      const bg = c.getContext("2d").getImageData(c.width - 1, 0, 1, 1).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - bg[0]) + Math.abs(d[i + 1] - bg[1]) + Math.abs(d[i + 2] - bg[2]) > 30) n++;
      return n / c.width;
    });
    assert.ok(standing > 0.25, `share of columns with a bar: ${standing}`);
    await shoot("live-playing");
    await page.click("#panic");
    await until("silence after panic", async () => !(await apiGet("/api/live")).note.active);
    await errorBarHidden();
  });

  test("styles: select, create, duplicate, export, import and delete", async () => {
    await show("styles");
    if (!absent.has("/api/styles/select")) {
      const list = await apiGet("/api/styles");
      const other = list.styles.find((s) => !s.active);
      await page.click(`li[data-style="${other.id}"] button.select`);
      await until("the style selected", async () => (await apiGet("/api/state")).profile.id === other.id);
    }

    await page.fill("#style-name", "Thử giao diện");
    await page.click("#style-create");
    const created = await until("the style created", async () =>
      (await apiGet("/api/styles")).styles.find((s) => s.name === "Thử giao diện"));
    await page.waitForSelector(`li[data-style="${created.id}"]`);

    const count = (await apiGet("/api/styles")).styles.length;
    await page.click(`li[data-style="${created.id}"] button.duplicate`);
    await until("the style duplicated", async () => (await apiGet("/api/styles")).styles.length === count + 1);

    await page.click(`li[data-style="${created.id}"] button.export`);
    await until("the export's file named", async () => (await page.textContent("#style-note")).includes(".pemblo-style.json"));

    const exported = (await apiPost("/api/styles/export", { id: created.id, write: false })).style;
    exported.name = "Nhập từ file";
    const file = path.join(SCRATCH, "style.pemblo-style.json");
    fs.writeFileSync(file, JSON.stringify(exported));
    await page.setInputFiles("#style-import", file);
    const imported = await until("the style imported", async () =>
      (await apiGet("/api/styles")).styles.find((s) => s.name === "Nhập từ file"));

    for (const id of [imported.id, created.id]) {
      await page.click(`li[data-style="${id}"] button.delete`);
      await until("the style deleted", async () => !(await apiGet("/api/styles")).styles.some((s) => s.id === id));
    }
    await errorBarHidden();
  });

  test("a style's preview plays in the page", async () => {
    await show("styles");
    const active = (await apiGet("/api/styles")).styles.find((s) => s.active);
    await page.click(`li[data-style="${active.id}"] button.preview`);
    const duration = await until("the preview loaded", () => page.locator("#preview-audio").evaluate(async (a) => {
      if (a.hidden || !a.src) return 0;
      if (a.readyState < 1) await new Promise((r) => a.addEventListener("loadedmetadata", r, { once: true }));
      return a.duration;
    }));
    // The same render, cached, as the API gives it.
    const rendered = await apiPost("/api/styles/preview", { id: active.id });
    assert.ok(Math.abs(duration - rendered.seconds) < 0.1, `${duration} s in the page, ${rendered.seconds} s rendered`);
    assert.equal(new URL(await page.getAttribute("#preview-audio", "src"), BASE).pathname, rendered.url);
    await errorBarHidden();
  });

  test("a mod is selected from its card", async (t) => {
    if (absent.has("/api/mods/select")) return t.skip("the program has no mod selection route");
    const mods = await apiGet("/api/mods");
    const other = mods.mods.find((m) => !m.active && m.ready);
    await page.click(`.card[data-mod="${other.id}"]`);
    await until("the mod selected", async () => (await apiGet("/api/state")).mod.id === other.id);
    const back = mods.mods.find((m) => m.active);
    await page.click(`.card[data-mod="${back.id}"]`);
    await until("the mod selected back", async () => (await apiGet("/api/state")).mod.id === back.id);
    await errorBarHidden();
  });

  test("a take is recorded, sought, renamed, trashed and restored", async () => {
    await page.click("#record");
    await until("recording", async () => (await apiGet("/api/state")).recording.active);
    await page.click("#play");
    await until("a second recorded", async () => (await apiGet("/api/state")).recording.seconds >= 1);
    await page.click("#record");
    await until("recording stopped", async () => !(await apiGet("/api/state")).recording.active);
    const take = (await apiGet("/api/recordings")).recordings[0];

    await show("takes");
    const row = page.locator(`#recordings li[data-take="${take.name}"]`);
    await row.waitFor();
    const seekTo = Math.min(0.5, take.seconds / 2);
    const sought = await row.locator("audio").evaluate(async (a, to) => {
      if (a.readyState < 1) await new Promise((r) => a.addEventListener("loadedmetadata", r, { once: true }));
      a.currentTime = to;
      await new Promise((r) => a.addEventListener("seeked", r, { once: true }));
      return { duration: a.duration, at: a.currentTime };
    }, seekTo);
    assert.ok(sought.duration > 0.5, JSON.stringify(sought));
    assert.ok(Math.abs(sought.at - seekTo) < 0.05, JSON.stringify(sought));
    assert.ok(ranges.length > 0, "no range request for the take");

    nextPromptAnswer = "doi-ten-thu";
    await row.locator("button.rename").click();
    const renamed = await until("the take renamed", async () =>
      (await apiGet("/api/recordings")).recordings.find((r) => r.name.startsWith("doi-ten-thu")));
    const renamedRow = page.locator(`#recordings li[data-take="${renamed.name}"]`);
    await renamedRow.waitFor();
    await renamedRow.locator("button.trash").click();
    await until("the take trashed", async () => !(await apiGet("/api/recordings")).recordings.some((r) => r.name === renamed.name));
    await page.click("#undo-trash");
    await until("the take restored", async () => (await apiGet("/api/recordings")).recordings.some((r) => r.name === renamed.name));
    await renamedRow.waitFor();
    await errorBarHidden();
  });

  test("a shared capture is imported, replayed through two styles, and shared out and back", async () => {
    await show("compare");
    // A short phrase as a share package would carry it: breath, one note, release.
    const pack = {
      kind: "pemblo.share", format: 1, app: "Ondrel",
      capture: { name: "Giao dien", settings: null, lines: [
        { t: 0, bytes: [176, 2, 100] }, { t: 0.01, bytes: [144, 62, 100] },
        { t: 0.6, bytes: [128, 62, 0] }, { t: 0.61, bytes: [176, 2, 0] }] },
      styles: [],
    };
    const file = path.join(SCRATCH, "in.pemblo-share.json");
    fs.writeFileSync(file, JSON.stringify(pack));
    const before = (await apiGet("/api/replay/captures")).captures.length;
    await page.setInputFiles("#share-import", file);
    const capture = await until("the capture imported", async () => {
      const list = (await apiGet("/api/replay/captures")).captures;
      return list.length === before + 1 && list.find((c) => c.name.startsWith("Giao dien"));
    });
    await page.waitForSelector(`#replay-capture option[value="${capture.name}"]`, { state: "attached" });
    await page.selectOption("#replay-capture", capture.name);

    const styles = (await apiGet("/api/styles")).styles.slice(0, 2).map((s) => s.id);
    for (const id of styles) await page.check(`#replay-styles input[value="${id}"]`);
    await page.click("#replay-render");
    await until("two renders listed", async () => (await page.locator("#replay-out audio").count()) === 2);
    const played = await page.locator("#replay-out audio").first().evaluate(async (a) => {
      if (a.readyState < 1) await new Promise((r) => a.addEventListener("loadedmetadata", r, { once: true }));
      return a.duration;
    });
    assert.ok(played > 0.3, `render length ${played}`);

    await page.click("#share-export");
    const note = await until("the package written", async () => {
      const text = await page.textContent("#share-note");
      return text.includes(".pemblo-share.json") && text;
    });
    const written = note.slice(note.indexOf("/"));
    assert.ok(fs.existsSync(written), written);
    const back = JSON.parse(fs.readFileSync(written, "utf8"));
    assert.equal(back.styles.length, 2);
    await page.setInputFiles("#share-import", written);
    await until("the package imported back", async () =>
      (await apiGet("/api/replay/captures")).captures.length === before + 2);
    await errorBarHidden();
  });

  test("A/B renders a reference and the style, with its score", async () => {
    await show("compare");
    const refs = (await apiGet("/api/ab/references")).references;
    assert.ok(refs.length > 0, "the built-in mod has no references");
    await page.waitForSelector(`#ab-ref option[value="${refs[0].id}"]`, { state: "attached" });
    await page.selectOption("#ab-ref", refs[0].id);
    await page.click("#ab-render");
    await until("the real and the simulated take listed", async () => (await page.locator("#ab-out audio").count()) === 2);
    const lengths = await page.locator("#ab-out audio").evaluateAll((list) => Promise.all(list.map(async (a) => {
      if (a.readyState < 1) await new Promise((r) => a.addEventListener("loadedmetadata", r, { once: true }));
      return a.duration;
    })));
    assert.ok(lengths.every((d) => d > 0.3), JSON.stringify(lengths));
    // The same render, cached, as the API gives it: its score is the one shown.
    const rendered = await apiPost("/api/ab/render", { reference: refs[0].id });
    assert.equal(await page.textContent("#ab-out p"), `Điểm giống: ${rendered.score.score}`);
    const urls = await page.locator("#ab-out audio").evaluateAll((list) => list.map((a) => new URL(a.src).pathname));
    assert.deepEqual(urls, [rendered.real.url, rendered.sim.url]);
    await errorBarHidden();
  });

  test("MIDI: rescan, off and automatic again; the agent command is copied", async (t) => {
    if (absent.has("/api/midi/select") || absent.has("/api/midi/rescan")) return t.skip("the program has no MIDI selection routes");
    await show("system");
    await page.click("#midi-rescan");
    await page.selectOption("#midi-source", "off");
    await until("MIDI off", async () => (await apiGet("/api/state")).midi.mode === "off");
    await page.selectOption("#midi-source", "auto");
    await until("MIDI automatic", async () => (await apiGet("/api/state")).midi.mode === "auto");

    if (!absent.has("/api/account")) {
      const account = await apiGet("/api/account");
      if (!account.configured) await until("the account shown as not configured", async () =>
        (await page.textContent("#account-status")) === "Chưa cấu hình tài khoản");
      assert.equal(await page.isVisible("#account-delete"), !!account.signed_in);
    }

    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    await page.click("#mcp-copy");
    await until("the copy confirmed", async () => (await page.textContent("#mcp-copy")) === "Đã chép");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, (await apiGet("/api/info")).mcp_command);
    await errorBarHidden();
  });

  test("the language switches to English and back", async () => {
    await page.selectOption("#lang", "en");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.textContent('#tabs button[data-view="takes"]'), "Takes");
    assert.equal(await page.evaluate(() => localStorage.getItem("ondrel.lang")), "en");
    await page.selectOption("#lang", "vi");
    assert.equal(await page.textContent('#tabs button[data-view="takes"]'), "Bản thu");
  });

  test("the theme switches and is kept", async () => {
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await bg(), "rgb(4, 8, 7)");
    await page.selectOption("#theme", "light");
    assert.equal(await bg(), "rgb(240, 235, 221)");
    await page.reload();
    await page.waitForSelector("#conn.live");
    assert.equal(await bg(), "rgb(240, 235, 221)");
    await page.selectOption("#theme", "dark");
    assert.equal(await bg(), "rgb(4, 8, 7)");
  });

  test("screenshots of every view in both themes and languages, and of the fallback", async () => {
    for (const theme of ["dark", "light"]) {
      for (const lang of ["vi", "en"]) {
        await page.selectOption("#theme", theme);
        await page.selectOption("#lang", lang);
        for (const view of ["live", "sound", "styles", "takes", "compare", "system"]) {
          await show(view);
          await page.waitForSelector("body:not([data-loading])");
          await shoot(`${view}-${theme}-${lang}`);
        }
      }
    }
    await page.selectOption("#theme", "dark");
    await page.selectOption("#lang", "vi");
  });

  test("with ui/ taken away the fallback page serves / and /simple, plays and panics", async () => {
    fs.unlinkSync(path.join(RESOURCES, "ui"));
    const simple = await context.newPage();
    watch(simple);
    const state = await apiGet("/api/state");
    for (const p of ["/", "/simple"]) {
      await simple.goto(BASE + p);
      await simple.waitForFunction((name) => document.getElementById("st-style").textContent === name, state.profile.name);
      assert.equal(await simple.locator("#tabs").count(), 0);
    }
    await simple.click("#play");
    await until("a note shown", async () => /^[A-G]/.test(await simple.textContent("#note")));
    await simple.screenshot({ path: path.join(ARTEFACTS, "fallback.png") });
    await simple.click("#panic");
    await until("silence after panic", async () => !(await apiGet("/api/live")).note.active);
    assert.equal(await simple.isVisible("#error"), false, await simple.textContent("#error"));
    await simple.close();
  });

  test("no console error, no uncaught exception, no request elsewhere", () => {
    assert.deepEqual(problems, []);
    assert.deepEqual(foreign, []);
  });
});
