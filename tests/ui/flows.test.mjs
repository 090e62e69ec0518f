// Browser flows of the web front end against the running program named by
// ONDREL_URL, in Debian's chromium through playwright-core. Each effect is
// checked through the API; the page must log no console error, throw
// nothing and send every request to the program's origin.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { BASE, ORIGIN, apiGet, apiPost, launchBrowser, until } from "./harness.mjs";

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const VIEWS = ["live", "sound", "styles", "takes", "compare", "system"];
const NOTE_NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"];
const noteName = (n) => NOTE_NAMES[n % 12] + (Math.floor(n / 12) - 1);
// Letters only Vietnamese writes: vowels with their marks, and đ.
const VIETNAMESE = /[àáạảãâầấậẩẫăằắặẳẵèéẹẻẽêềếệểễìíịỉĩòóọỏõôồốộổỗơờớợởỡùúụủũưừứựửữỳýỵỷỹđ]/i;

// Names the flows give in Vietnamese: the player's own words, kept in English too.
const GIVEN = ["Thử giao diện", "Nhập từ file", "Nhập bằng bàn phím", "Tiêu điểm một", "Tiêu điểm hai"];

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

// Requests a flow makes fail on purpose: the browser's report of them is
// not counted as a fault.
const refusedOnPurpose = new Set();

function watch(p) {
  p.on("console", (m) => {
    if (m.type() !== "error") return;
    const where = m.location().url ? new URL(m.location().url).pathname : "";
    // The browser asks for an icon by itself; pages without one get a 404.
    if (where === "/favicon.ico" || absent.has(where) || refusedOnPurpose.has(where)) return;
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
  await page.waitForSelector("body:not([data-loading])");
}

// The reason a control is disabled, as the player meets it: visible text
// beside it, which the control names as its description.
async function shownReason(control, whyId) {
  return page.evaluate(([c, w]) => {
    const node = document.querySelector(c);
    const why = document.getElementById(w);
    if (!node || !node.disabled || !why || why.hidden || !why.getClientRects().length) return null;
    if (!(node.getAttribute("aria-describedby") || "").split(" ").includes(w)) return `${c} not described by ${w}`;
    return why.textContent;
  }, [control, whyId]);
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
    // The views are a tab list: the shown one is selected and arrows move between them.
    assert.equal(await page.getAttribute('#tabs [role="tab"][aria-selected="true"]', "data-view"), "live");
    await page.focus("#tab-live");
    await page.keyboard.press("ArrowRight");
    await page.waitForSelector("#view-sound:not([hidden])");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-sound");
    assert.equal(await page.getAttribute("#tab-sound", "aria-selected"), "true");
    await page.keyboard.press("ArrowLeft");
    await page.waitForSelector("#view-live:not([hidden])");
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
    const row = `#params .param[data-key="${p.key}"]`;
    // Reset and help are named with their parameter.
    assert.equal(await page.getAttribute(`${row} button.reset`, "aria-label"), `Đặt lại ${p.label}`);
    assert.equal(await page.getAttribute(`${row} button.help-toggle`, "aria-label"), `Giải thích ${p.label}`);
    await page.click(`${row} button.help-toggle`);
    assert.equal(await page.textContent(`${row} .help`), p.help);
    assert.ok(await page.isVisible(`${row} .help`));
    assert.equal(await page.getAttribute(`${row} button.help-toggle`, "aria-expanded"), "true");
    // Escape closes it, and opens nothing else.
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible(`${row} .help`), false);
    assert.equal(await page.getAttribute(`${row} button.help-toggle`, "aria-expanded"), "false");
    await page.click(`${row} button.help-toggle`);
    // Reset from the row puts the style's value back.
    await page.click(`${row} button.reset`);
    await until("the parameter reset", async () => {
      const now = (await apiGet("/api/params")).params.find((x) => x.key === p.key);
      return Math.abs(now.value - now.default) < 1e-6;
    });
    await errorBarHidden();
  });

  test("the keyboard moves a slider press after press; the row, focus, scroll and open help stay", async () => {
    await show("sound");
    const key = "tuneA4";  // 415–466 Hz in steps of 0.5
    const value = async () => (await apiGet("/api/params")).params.find((x) => x.key === key).value;
    const start = await value();
    const row = `#params .param[data-key="${key}"]`;
    await page.click(`${row} button.help-toggle`);
    await page.focus(`#p-${key}`);
    await page.evaluate((id) => { window.sliderBefore = document.getElementById(id); }, `p-${key}`);
    const scroll = await page.evaluate(() => window.scrollY);
    // Each press sets the slider at once; the program must end at what the
    // slider shows. Page keys move further than two arrow steps.
    const top = Math.min(466, start + 2);
    const steps = [
      ["ArrowRight", 4, (v) => v === top],
      ["ArrowLeft", 1, (v) => v === top - 0.5],
      ["End", 1, (v) => v === 466],
      ["PageDown", 2, (v) => v < 465],
      ["Home", 1, (v) => v === 415],
      ["PageUp", 1, (v) => v > 416 && v < 466],
    ];
    for (const [name, times, expected] of steps) {
      for (let i = 0; i < times; i++) await page.keyboard.press(name);
      const set = Number(await page.inputValue(`#p-${key}`));
      assert.ok(expected(set), `${name} ×${times}: the slider at ${set}`);
      await until(`${name} ×${times} applied`, async () => (await value()) === set);
      const where = await page.evaluate((id) => ({
        focused: document.activeElement && document.activeElement.id,
        same: window.sliderBefore === document.getElementById(id),
        text: document.getElementById(id).getAttribute("aria-valuetext"),
      }), `p-${key}`);
      assert.deepEqual(where, { focused: `p-${key}`, same: true, text: `${set.toFixed(1)} Hz` }, name);
      assert.ok(await page.isVisible(`${row} .help`), `help closed after ${name}`);
      assert.equal(await page.evaluate(() => window.scrollY), scroll, `scrolled after ${name}`);
    }
    // Reset from the keyboard: once at the style's value its button is
    // disabled, and the focus goes back to the slider.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.className), "reset");
    await page.keyboard.press("Enter");
    await until("the style's value back", async () => {
      const p = (await apiGet("/api/params")).params.find((x) => x.key === key);
      return Math.abs(p.value - p.default) < 1e-6;
    });
    await until("the focus on the slider", async () => (await page.evaluate(() => document.activeElement.id)) === `p-${key}`);
    await page.click(`${row} button.help-toggle`);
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
    // In silence the levels show no layer mix (the engine keeps its last one).
    await until("silence", async () => !(await apiGet("/api/live")).note.active);
    await until("no layers in silence", async () => (await page.textContent("#layers-val")).startsWith("—"));
    // Pressed from the keyboard, the button keeps the focus through its action.
    await page.focus("#play");
    await page.keyboard.press("Enter");
    await until("the tuner showing a note", async () => /^[A-G]/.test(await page.textContent("#tuner-note")));
    await until("the layers while playing", async () => /^\d\.\d\d · /.test(await page.textContent("#layers-val")));
    // No frame counter in sight: the tuner shows the note, cents and Hz.
    assert.ok(!(await page.textContent("#tuner")).includes("#"), await page.textContent("#tuner"));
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
    assert.equal(await page.evaluate(() => document.activeElement.id), "play");
    await shoot("live-playing");
    await page.click("#panic");
    await until("silence after panic", async () => !(await apiGet("/api/live")).note.active);
    await errorBarHidden();
  });

  test("a bent note shows in the tuner as the note it sounds, in concert or written pitch", async () => {
    await show("live");
    // Db5 fingered, bent 173 cents down: 502 Hz, which is B4 +29 cents.
    const range = (await apiGet("/api/params")).params.find((x) => x.key === "bendRange").value;
    const bend = Math.round(8192 - (173 / (range * 100)) * 8192);
    await apiPost("/api/events", { events: [
      { t: 0, type: "cc", a: 2, b: 100 }, { t: 0.01, type: "on", a: 73, b: 100 }, { t: 0.02, type: "bend", a: 0, b: bend }] });
    await until("the sounding note B4", async () => (await page.textContent("#tuner-note")) === "B4");
    // Read from one drawn frame: the pitch moves a little from frame to frame.
    const tuner = await page.evaluate(() => ({
      cents: Number(document.getElementById("tuner-cents").textContent.replace("−", "-").replace("¢", "")),
      needle: parseFloat(document.getElementById("tuner-needle").style.left),
      fingered: document.getElementById("tuner-fingered").textContent,
    }));
    // The pitch wavers with the style's vibrato: the cents shown are the
    // fingered note's moved two semitones up, whatever they are now.
    const fingered = /Db5, uốn (\S+) ¢/.exec(tuner.fingered);
    assert.ok(fingered, JSON.stringify(tuner));
    const bent = Number(fingered[1].replace("−", "-"));
    assert.ok(Math.abs(tuner.cents - (bent + 200)) < 0.11 && tuner.cents > 0 && tuner.cents < 50, JSON.stringify(tuner));
    assert.ok(Math.abs(tuner.needle - (50 + tuner.cents)) < 0.2, JSON.stringify(tuner));
    assert.equal(await page.locator(".cents .marks span").count(), 7);
    assert.equal(await page.textContent("#tuner-display"), "Cao độ thật (concert)");
    // Written for the alto (E♭): nine semitones above the sounding note.
    await apiPost("/api/params", { values: { noteDisplay: "eb" } });
    await until("the written note", async () => (await page.textContent("#tuner-note")) === "Ab5");
    assert.equal(await page.textContent("#tuner-display"), "Nốt viết cho sax Alto (E♭)");
    await apiPost("/api/params", { values: { noteDisplay: "concert" } });
    await until("concert again", async () => (await page.textContent("#tuner-note")) === "B4");
    await apiPost("/api/panic");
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
    // A card is a button: Space chooses it too.
    const back = mods.mods.find((m) => m.active);
    assert.equal(await page.getAttribute(`.card[data-mod="${back.id}"]`, "role"), "button");
    await page.focus(`.card[data-mod="${back.id}"]`);
    await page.keyboard.press("Space");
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

  test("the import buttons are in the tab order and open the file chooser from the keyboard", async () => {
    // The browser is told to hand file choosers over as soon as one is
    // listened for, but without waiting: listened for from here on, the
    // choosers below cannot open before it knows.
    const anyChooser = () => {};
    page.on("filechooser", anyChooser);
    const active = (await apiGet("/api/styles")).styles.find((x) => x.active);
    const exported = (await apiPost("/api/styles/export", { id: active.id, write: false })).style;
    exported.name = "Nhập bằng bàn phím";
    const file = path.join(SCRATCH, "keyboard.pemblo-style.json");
    fs.writeFileSync(file, JSON.stringify(exported));
    await show("styles");
    // Tabbing from the name box reaches the import button.
    await page.focus("#style-name");
    let reached = false;
    for (let i = 0; i < 4 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = (await page.evaluate(() => document.activeElement.id)) === "style-import-button";
    }
    assert.ok(reached, "Import… is not in the tab order");
    assert.equal(await page.evaluate(() => document.activeElement.id), "style-import-button");
    const [styleChooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Enter")]);
    await styleChooser.setFiles(file);
    const imported = await until("the style imported from the keyboard", async () =>
      (await apiGet("/api/styles")).styles.find((x) => x.name === "Nhập bằng bàn phím"));
    await apiPost("/api/styles/delete", { id: imported.id });

    await show("compare");
    const pack = { kind: "pemblo.share", format: 1, app: "Ondrel", styles: [],
                   capture: { name: "Ban phim", settings: null, lines: [
                     { t: 0, bytes: [176, 2, 100] }, { t: 0.01, bytes: [144, 62, 100] },
                     { t: 0.5, bytes: [128, 62, 0] }, { t: 0.51, bytes: [176, 2, 0] }] } };
    const packFile = path.join(SCRATCH, "keyboard.pemblo-share.json");
    fs.writeFileSync(packFile, JSON.stringify(pack));
    await page.focus("#share-import-button");
    const [shareChooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Space")]);
    await shareChooser.setFiles(packFile);
    await until("the package imported from the keyboard", async () =>
      (await apiGet("/api/replay/captures")).captures.some((c) => c.name.startsWith("Ban phim")));
    page.off("filechooser", anyChooser);
    await errorBarHidden();
  });

  test("after a delete, a rename (also a refused one) and an undo the focus goes to the next place, never the page", async () => {
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      const row = a && a.closest("li");
      return { tag: a ? a.tagName : null, cls: a ? a.className : null, row: row ? row.dataset.key : null,
               list: a && a.closest("ul") ? a.closest("ul").id : a ? a.id : null };
    });
    // Styles: the row after the deleted one takes the focus.
    await show("styles");
    const ids = [];
    for (const name of ["Tiêu điểm một", "Tiêu điểm hai"])
      ids.push((await apiPost("/api/styles/create", { name })).style.id);
    await page.waitForSelector(`li[data-style="${ids[1]}"]`);
    const rows = await page.locator("#styles li").evaluateAll((list) => list.map((li) => li.dataset.key));
    await page.focus(`li[data-style="${ids[0]}"] button.delete`);
    await page.keyboard.press("Enter");
    await until("the style deleted", async () => !(await apiGet("/api/styles")).styles.some((x) => x.id === ids[0]));
    // (or the one before, when it was the last)
    const next = rows[rows.indexOf(ids[0]) + 1] || rows[rows.indexOf(ids[0]) - 1];
    await until("the focus on the next row", async () => (await focused()).row === next);
    assert.equal((await focused()).tag, "BUTTON");
    await apiPost("/api/styles/delete", { id: ids[1] });

    // Takes: two recordings to work on.
    for (let i = 0; i < 2; i++) {
      await apiPost("/api/record/start");
      await new Promise((r) => setTimeout(r, 300));
      await apiPost("/api/record/stop");
    }
    await show("takes");
    const [first, second] = (await apiGet("/api/recordings")).recordings;
    await page.waitForSelector(`#recordings li[data-key="${second.name}"]`);
    // Renamed: the focus stays on the row under its new name.
    nextPromptAnswer = "tieu-diem-moi";
    await page.focus(`#recordings li[data-key="${first.name}"] button.rename`);
    await page.keyboard.press("Enter");
    const renamed = await until("the take renamed", async () =>
      (await apiGet("/api/recordings")).recordings.find((r) => r.name.startsWith("tieu-diem-moi")));
    await until("the focus on the renamed row", async () => {
      const f = await focused();
      return f.row === renamed.name && f.cls === "rename";
    });
    // Refused (the name is taken): the focus stays on the row, the error says
    // why, and Escape closes it.
    refusedOnPurpose.add("/api/recordings/rename");
    nextPromptAnswer = renamed.name.replace(/\.wav$/, "");
    await page.focus(`#recordings li[data-key="${second.name}"] button.rename`);
    await page.keyboard.press("Enter");
    await until("the refusal shown", () => page.isVisible("#error-bar"));
    assert.equal(await page.textContent("#error-text"), "đã có bản thu tên này");
    assert.deepEqual(await focused(), { tag: "BUTTON", cls: "rename", row: second.name, list: "recordings" });
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#error-bar"), false);
    assert.equal((await focused()).row, second.name);
    // Trashed: the focus goes to the row now in its place.
    const order = await page.locator("#recordings li").evaluateAll((list) => list.map((li) => li.dataset.key));
    await page.focus(`#recordings li[data-key="${renamed.name}"] button.trash`);
    await page.keyboard.press("Enter");
    await until("the take trashed", async () => !(await apiGet("/api/recordings")).recordings.some((r) => r.name === renamed.name));
    const after = order[order.indexOf(renamed.name) + 1] || order[order.indexOf(renamed.name) - 1];
    await until("the focus on the next take", async () => (await focused()).row === after);
    // Undone: the take that came back has the focus.
    await until("undo possible", async () => !(await page.isDisabled("#undo-trash")));
    await page.focus("#undo-trash");
    await page.keyboard.press("Enter");
    await until("the take restored", async () => (await apiGet("/api/recordings")).recordings.some((r) => r.name === renamed.name));
    await until("the focus on the restored take", async () => (await focused()).row === renamed.name);
    assert.notEqual((await focused()).tag, "BODY");
    await errorBarHidden();
  });

  test("a log line from elsewhere leaves the focused row, its node and a paused player's position as they were", async () => {
    // A take long enough to pause inside.
    await apiPost("/api/record/start");
    await apiPost("/api/play", { phrase: "demo" });
    await until("a second recorded", async () => (await apiGet("/api/state")).recording.seconds >= 1.2);
    await apiPost("/api/record/stop");
    await apiPost("/api/panic");
    const take = (await apiGet("/api/recordings")).recordings[0];
    await show("takes");
    const row = `#recordings li[data-key="${take.name}"]`;
    await page.waitForSelector(row);
    await page.locator(`${row} audio`).evaluate(async (a) => {
      if (a.readyState < 1) await new Promise((r) => a.addEventListener("loadedmetadata", r, { once: true }));
      a.currentTime = 0.66;
      await new Promise((r) => a.addEventListener("seeked", r, { once: true }));
      window.keptRow = a.closest("li");
      window.keptAudio = a;
    });
    await page.focus(`${row} button.rename`);
    await page.evaluate(() => { window.keptFocus = document.activeElement; });
    // Another client's change: a log line, and the lists read again.
    const readAgain = (p) => page.waitForResponse((r) => new URL(r.url()).pathname === p).then((r) => r.finished());
    const tune = (await apiGet("/api/params")).params.find((x) => x.key === "tuneA4");
    const listRead = readAgain("/api/recordings");
    await apiPost("/api/params", { values: { tuneA4: tune.value === 441 ? 442 : 441 } });
    await listRead;
    await new Promise((r) => setTimeout(r, 300));  // the read's answer drawn
    const kept = await page.evaluate((sel) => ({
      row: window.keptRow === document.querySelector(sel),
      audio: window.keptAudio === document.querySelector(sel + " audio"),
      focus: window.keptFocus === document.activeElement,
      at: window.keptAudio.currentTime,
      paused: window.keptAudio.paused,
    }), row);
    assert.deepEqual({ ...kept, at: Math.round(kept.at * 100) / 100 }, { row: true, audio: true, focus: true, at: 0.66, paused: true });

    // Replay & compare: a focused check box keeps its node, its state and the focus.
    await show("compare");
    const style = (await apiGet("/api/styles")).styles[0].id;
    const box = `#replay-styles input[value="${style}"]`;
    await page.focus(box);
    await page.keyboard.press("Space");
    await page.evaluate((sel) => { window.keptBox = document.querySelector(sel); window.keptSelect = document.getElementById("replay-capture").value; }, box);
    const capturesRead = readAgain("/api/replay/captures");
    await apiPost("/api/params", { values: { tuneA4: tune.value } });
    await capturesRead;
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await page.evaluate((sel) => ({
      node: window.keptBox === document.querySelector(sel), focus: window.keptBox === document.activeElement,
      checked: window.keptBox.checked, capture: document.getElementById("replay-capture").value === window.keptSelect,
    }), box), { node: true, focus: true, checked: true, capture: true });
    await page.keyboard.press("Space");
    await errorBarHidden();
  });

  test("what cannot work is disabled with its reason; an error goes when the view changes or an action succeeds", async () => {
    // Each reason is text beside its control, which it describes: a
    // disabled control cannot be focused and a phone has no hover.
    // No capture yet: render and share wait for one.
    if ((await apiGet("/api/replay/captures")).captures.length === 0) {
      await show("compare");
      for (const id of ["#replay-render", "#share-export"])
        assert.equal(await shownReason(id, "replay-why"),
                     "Chưa chọn tín hiệu nào: ghi tín hiệu ở trang Bản thu hoặc nhập một gói chia sẻ", id);
    }
    // The last trash was undone: nothing to undo. Sharing belongs to the program's window.
    await show("takes");
    await until("undo disabled with its reason", async () => (await shownReason("#undo-trash", "undo-trash-why")) ===
      "Chưa có gì để hoàn tác: lần xoá gần nhất đã được lấy lại, hoặc chưa xoá bản nào");
    assert.equal(await shownReason("#recordings button.share", "share-why"),
                 "Chia sẻ mở bảng chọn của cửa sổ Ondrel; trong trình duyệt hãy dùng “Hiện trong thư mục”");
    // A capture records audio too: it cannot start during a recording.
    await apiPost("/api/record/start");
    await until("capture disabled with its reason", async () => (await shownReason("#capture", "capture-why")) ===
      "Đang ghi âm: dừng ghi âm rồi mới ghi tín hiệu (ghi tín hiệu cũng ghi cả âm thanh)");
    await apiPost("/api/record/stop");
    await until("capture possible again", async () => !(await page.isDisabled("#capture")));
    assert.equal(await page.isVisible("#capture-why"), false);
    // Create and save say beforehand that they need a name; a name already
    // taken is warned of.
    await show("styles");
    await page.fill("#style-name", "");
    assert.equal(await shownReason("#style-create", "style-create-why"), "Gõ tên cho bản sax mới trước");
    const builtin = (await apiGet("/api/styles")).styles.find((x) => x.active && x.builtin);
    if (builtin) assert.equal(await shownReason("#style-save", "style-save-why"), "Bản có sẵn được lưu thành bản mới: gõ tên cho nó trước");
    const taken = (await apiGet("/api/styles")).styles[0].name;
    await page.fill("#style-name", taken);
    assert.equal(await page.isDisabled("#style-create"), false);
    assert.equal(await page.textContent("#style-name-warn"), `Đã có bản sax tên “${taken}”: chọn tên khác để dễ phân biệt`);
    await page.fill("#style-name", "");

    // A refused action shows its error; another view, or a later action that works, clears it.
    refusedOnPurpose.add("/api/styles/import");
    const notAStyle = path.join(SCRATCH, "not-a-style.json");
    fs.writeFileSync(notAStyle, JSON.stringify({ kind: "something else" }));
    await show("styles");
    await page.setInputFiles("#style-import", notAStyle);
    await until("the error shown", () => page.isVisible("#error-bar"));
    await show("live");
    assert.equal(await page.isVisible("#error-bar"), false);
    await show("styles");
    await page.setInputFiles("#style-import", notAStyle);
    await until("the error shown again", () => page.isVisible("#error-bar"));
    await page.click("#panic");
    await until("the error cleared by a later action", async () => !(await page.isVisible("#error-bar")));
    // A program that has gone is said plainly, not as the browser's "Failed to fetch".
    refusedOnPurpose.add("/api/panic");
    await page.route("**/api/panic", (r) => r.abort());
    try {
      await page.click("#panic");
      await until("the error shown", () => page.isVisible("#error-bar"));
      assert.equal(await page.textContent("#error-text"),
                   "Ondrel không trả lời: có thể chương trình đã đóng. Hãy mở lại Ondrel rồi tải lại trang này.");
    } finally {
      await page.unroute("**/api/panic");
    }
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#error-bar"), false);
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

  test("an empty capture is marked, not chosen by itself, and cannot be rendered", async () => {
    // No instrument in a test run: a capture gets no message.
    await apiPost("/api/capture/start");
    await new Promise((r) => setTimeout(r, 300));
    await apiPost("/api/capture/stop");
    const list = (await apiGet("/api/replay/captures")).captures;
    const empty = list.find((c) => c.empty);
    assert.ok(empty, JSON.stringify(list));
    assert.ok(list.some((c) => !c.empty), "no capture with messages to prefer");
    await show("takes");
    await until("the empty capture marked", async () =>
      (await page.textContent(`#captures li[data-key="${empty.name}"]`)).includes("trống"));
    // A fresh page chooses the newest capture with messages.
    await page.reload();
    await page.waitForSelector("#conn.live");
    await show("compare");
    const chosen = await page.inputValue("#replay-capture");
    assert.notEqual(chosen, empty.name);
    assert.equal(list.find((c) => c.name === chosen).empty, false);
    assert.ok((await page.locator(`#replay-capture option[value="${empty.name}"]`).textContent()).endsWith("· trống"));
    await page.selectOption("#replay-capture", empty.name);
    assert.equal(await shownReason("#replay-render", "replay-why"),
                 "Tín hiệu này trống (0 tín hiệu MIDI), không có gì để dựng: hãy ghi lại khi đã nối sáo");
    await page.selectOption("#replay-capture", chosen);
    assert.equal(await page.isDisabled("#replay-render"), false);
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
    // The score with its scale and the distance it comes from, and what the
    // reference is (the program's own note on it).
    const facts = await page.textContent("#ab-out");
    assert.ok(facts.includes(`Điểm giống: ${rendered.score.score} trên thang 0–100`), facts);
    assert.ok(facts.includes(`Lệch phổ: ${rendered.score.ltas_distance_db.toFixed(2)} dB`), facts);
    if (refs[0].notes) assert.ok(facts.includes(refs[0].notes), facts);
    assert.ok((await page.textContent("#view-compare")).includes("Điểm giống chỉ so màu tiếng"));
    const urls = await page.locator("#ab-out audio").evaluateAll((list) => list.map((a) => new URL(a.src).pathname));
    assert.deepEqual(urls, [rendered.real.url, rendered.sim.url]);
    await errorBarHidden();
  });

  test("MIDI: a test run says plainly that its input is off and offers no choice; the agent command is copied", async () => {
    await show("system");
    // The program's state agrees: a test run never opens MIDI input.
    const state = await apiGet("/api/state");
    assert.equal(state.midi.mode, "off");
    assert.equal(state.midi.connected, null);
    const reason = "Chế độ thử không mở đầu vào MIDI";
    await until("the source select disabled with its reason", async () =>
      (await page.isDisabled("#midi-source")) && (await page.getAttribute("#midi-source", "title")) === reason);
    assert.equal(await page.getAttribute("#midi-rescan", "title"), reason);
    assert.equal(await page.textContent("#midi-state"), "Đầu vào MIDI tắt (chế độ thử không mở MIDI)");
    assert.equal(await page.textContent("#st-midi"), "Đầu vào MIDI tắt (chế độ thử không mở MIDI)");
    // The select is named by its label.
    assert.equal(await page.locator("#midi-source").evaluate((s) => s.labels[0].textContent.trim()), "Nguồn MIDI");

    if (!absent.has("/api/account")) {
      const account = await apiGet("/api/account");
      if (!account.configured) await until("the account shown as not configured", async () =>
        (await page.textContent("#account-status")) === "Chưa cấu hình tài khoản");
      assert.equal(await page.isVisible("#account-delete"), !!account.signed_in);
    }

    // The bank's range by its notes' names, not MIDI numbers.
    const bank = (await apiGet("/api/info")).bank;
    if (bank) assert.ok((await page.textContent("#info")).includes(`· ${noteName(bank.low_midi)}–${noteName(bank.high_midi)}`),
                        await page.textContent("#info"));

    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    await page.click("#mcp-copy");
    await until("the copy confirmed", async () => (await page.textContent("#mcp-copy")) === "Đã chép");
    await until("the button itself again", async () => (await page.textContent("#mcp-copy")) === "Chép");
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

  test("in English the program's own texts are English; the function keys show symbols that render", async () => {
    await show("sound");
    await page.check("#advanced");
    const doc = await apiGet("/api/params");
    const labels = async () => page.locator("#params .param label").allTextContents();
    // Vietnamese, the program's own texts, with the function keys drawn by symbols fonts have.
    assert.ok((await labels()).some((x) => x.includes("▲")));
    assert.ok(!(await labels()).some((x) => /[⿵⿶]/.test(x)));
    await page.selectOption("#lang", "en");
    assert.equal((await labels()).length, doc.params.length + doc.options.length);
    const shown = await page.evaluate(() => [
      ...document.querySelectorAll("#params .param label, #params .group-title, #params .param .value, " +
                                   "#params .param option, #params .param .help")].map((n) => n.textContent));
    assert.ok([...doc.params, ...doc.options].filter((x) => VIETNAMESE.test(x.label)).length > 50);
    assert.deepEqual(shown.filter((x) => VIETNAMESE.test(x)), []);
    assert.equal(await page.textContent('#params .param[data-key="volumeDb"] label'), "Volume");
    // The filter finds a row by its English name, and by its Vietnamese one without the marks.
    for (const words of ["room reverb", "vang phong"]) {
      await page.fill("#param-filter", words);
      assert.deepEqual(await page.locator("#params .param").evaluateAll((rows) => rows.map((r) => r.dataset.key)), ["reverbWet"], words);
    }
    await page.fill("#param-filter", "");
    await page.uncheck("#advanced");
    // Descriptions of the built-in mods and styles.
    await show("styles");
    // (A style of the player's own keeps the words it was given.)
    const builtin = new Set((await apiGet("/api/styles")).styles.filter((x) => x.builtin).map((x) => x.id));
    const described = await page.evaluate((ids) => [
      ...document.querySelectorAll(".card .dim"),
      ...[...document.querySelectorAll("#styles li")].filter((li) => ids.includes(li.dataset.style))
        .flatMap((li) => [...li.querySelectorAll(".name .dim")]).filter((n) => n.textContent.startsWith(" — "))]
      .map((n) => n.textContent), [...builtin]);
    assert.ok(described.length > 2, JSON.stringify(described));
    assert.deepEqual(described.filter((x) => VIETNAMESE.test(x)), []);
    await page.selectOption("#lang", "vi");
  });

  test("in English no Vietnamese letter is left in any view, but in names the player gave", async () => {
    // What the player named (styles, takes, captures) keeps its words; the
    // language's own name in its select is Vietnamese by right.
    const styles = (await apiGet("/api/styles?mod=all")).styles.filter((x) => !x.builtin).map((x) => x.name);
    const takes = (await apiGet("/api/recordings")).recordings.map((r) => r.name);
    const captures = (await apiGet("/api/replay/captures")).captures.map((c) => c.name);
    const named = [...GIVEN, ...styles, ...takes, ...captures, ...takes.map((n) => n.replace(/\.wav$/, ""))]
      .map((n) => n.replace(/ \(bản sao\)| \(nhận\)/g, "")).sort((a, b) => b.length - a.length);
    await page.selectOption("#lang", "en");
    try {
      const left = [];
      for (const view of VIEWS) {
        await show(view);
        if (view === "sound") await page.check("#advanced");
        const texts = await page.evaluate(() => {
          const out = [document.body.innerText];
          for (const n of document.querySelectorAll("option, [placeholder], [aria-label], [title]")) {
            if (n.closest("[lang]:not(html)") || n.closest("[hidden]")) continue;
            if (n.tagName === "OPTION") out.push(n.textContent);
            for (const a of ["placeholder", "aria-label", "title"]) if (n.getAttribute(a)) out.push(n.getAttribute(a));
          }
          return out;
        });
        if (view === "sound") await page.uncheck("#advanced");
        for (const text of texts) {
          let rest = text.replaceAll("Tiếng Việt", "");
          for (const n of named) rest = rest.replaceAll(n, "");
          for (const line of rest.split("\n")) if (VIETNAMESE.test(line)) left.push(`${view}: ${line}`);
        }
      }
      assert.deepEqual([...new Set(left)], []);
    } finally {
      await page.selectOption("#lang", "vi");
    }
  });

  test("every view fits a 390 px screen without sideways scrolling, in both languages", async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      for (const lang of ["vi", "en"]) {
        await page.selectOption("#lang", lang);
        for (const view of VIEWS) {
          await show(view);
          if (view === "sound") await page.check("#advanced");
          const [scrolled, width] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
          assert.ok(scrolled <= width, `${lang} ${view}: ${scrolled} px wide in ${width}`);
          // No select cuts the text of its choice: the text, measured in the
          // select's font, fits inside it beside the arrow.
          const cut = await page.evaluate(() => {
            const g = document.createElement("canvas").getContext("2d");
            return [...document.querySelectorAll(".view:not([hidden]) select")].filter((s) => s.getClientRects().length)
              .map((s) => {
                const css = getComputedStyle(s);
                g.font = `${css.fontWeight} ${css.fontSize} ${css.fontFamily}`;
                const text = s.selectedOptions[0] ? s.selectedOptions[0].textContent : "";
                const room = s.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight) - 16;
                return { id: s.id, text, need: Math.ceil(g.measureText(text).width), room };
              }).filter((x) => x.need > x.room);
          });
          assert.deepEqual(cut, [], `${lang} ${view}`);
          if (view === "sound") await page.uncheck("#advanced");
          if (lang === "en") await shoot(`en-${view}-390`);
        }
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 820 });
      await page.selectOption("#lang", "vi");
    }
  });

  test("axe-core finds nothing serious or critical in any view, in either theme or language", async () => {
    const serious = [];
    const report = [];
    for (const theme of ["dark", "light"]) {
      await page.selectOption("#theme", theme);
      for (const lang of ["vi", "en"]) {
        await page.selectOption("#lang", lang);
        for (const view of VIEWS) {
          await show(view);
          if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: AXE });
          const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] }))
            .violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) })));
          report.push({ theme, lang, view, violations: found });
          for (const v of found)
            if (v.impact === "serious" || v.impact === "critical") serious.push(`${theme} ${lang} ${view}: ${v.id} (${v.impact}) ${v.nodes.join(", ")}`);
        }
      }
    }
    fs.writeFileSync(path.join(ARTEFACTS, "axe.json"), JSON.stringify(report, null, 1));
    await page.selectOption("#theme", "dark");
    await page.selectOption("#lang", "vi");
    assert.deepEqual(serious, []);
  });

  test("inside the program's window the page tells it the theme and language at once and on each change", async () => {
    // The window's message bridge as WebKit offers it, recording what the page posts.
    const inside = await context.newPage();
    watch(inside);
    await inside.addInitScript(() => {
      window.posted = [];
      window.webkit = { messageHandlers: { ondrel: { postMessage: (m) => window.posted.push(m) } } };
    });
    await inside.goto(BASE + "/");
    await inside.waitForSelector("#conn.live");
    assert.deepEqual(await inside.evaluate(() => window.posted[0]), { theme: "dark", lang: "vi" });
    await inside.selectOption("#theme", "light");
    assert.deepEqual(await inside.evaluate(() => window.posted.at(-1)), { theme: "light", lang: "vi" });
    // Inside the window, sharing is offered.
    await inside.click('#tabs button[data-view="takes"]');
    await inside.waitForSelector("#recordings button.share");
    assert.equal(await inside.locator("#recordings button.share").first().isDisabled(), false);
    await inside.selectOption("#theme", "dark");
    await inside.close();
  });

  test("screenshots of every view in both themes and languages, and of the fallback", async () => {
    for (const theme of ["dark", "light"]) {
      for (const lang of ["vi", "en"]) {
        await page.selectOption("#theme", theme);
        await page.selectOption("#lang", lang);
        for (const view of VIEWS) {
          await show(view);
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
