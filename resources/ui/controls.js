// One parameter or option of the parameter document as a row: its name, its
// control, the value with its unit, a reset to the style's value and its
// help. A row is built once and then updated in place from each fresh
// document, so keyboard focus, the scroll position and open help stay put;
// the sound view and the live view's controls are made of these rows.
//
// A value set here is sent at once; presses that come while one is on its
// way are folded into one more send, so sends never overtake each other.
// While a row has a send pending, documents leave its control alone.

import { el } from "./api.js";
import { currentLang, t } from "./i18n.js";
import { choiceText, optionTexts, paramTexts } from "./english.js";

const decimals = (step) => {
  const s = String(step);
  return s.includes(".") ? Math.min(4, s.length - s.indexOf(".") - 1) : 0;
};

// A parameter's value as shown: its step's decimals and its unit.
export function formatValue(p, value, unit) {
  if (p.kind === "bool") return Number(value) >= 0.5 ? t("on") : t("off");
  const d = p.kind === "int" ? 0 : decimals(p.step || 0.01);
  return `${Number(value).toFixed(d)}${unit ? " " + unit : ""}`;
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export class ParamRow {
  // `item`: a parameter or option of the document; `isOption`: which of the
  // two; `prefix`: keeps control ids apart between views; `hooks`:
  // write(key, value) and reset(key), each a promise, and settled(), called
  // when the row's writes are done.
  constructor(item, isOption, prefix, hooks) {
    this.key = item.key;
    this.isOption = isOption;
    this.hooks = hooks;
    this.item = item;
    this.pending = 0;        // writes on their way
    this.queued = undefined; // the value to send once the one on its way is answered
    this.holding = false;    // the slider is held by the pointer
    const id = prefix + item.key;
    this.label = el("label", { htmlFor: id, title: item.key });
    this.value = el("span", { class: "value", "aria-hidden": "true" });
    this.reset = el("button", { type: "button", class: "reset", onclick: () => this.resetToStyle() }, "↺");
    if (isOption) {
      this.input = el("select", { id, onchange: () => this.write(this.input.value) });
    } else if (item.kind === "bool") {
      this.input = el("input", { type: "checkbox", id, onchange: () => this.write(this.input.checked ? 1 : 0) });
    } else {
      this.input = el("input", {
        type: "range", id, min: item.min, max: item.max, step: item.step || "any",
        // Dragging shows the value as it goes; the value is sent when let go
        // (or at once for each key press, which fires change too).
        oninput: () => this.showValue(this.input.value),
        onchange: () => { this.holding = false; this.write(Number(this.input.value)); },
        onpointerdown: () => { this.holding = true; },
        onpointerup: () => { this.holding = false; },
        onpointercancel: () => { this.holding = false; },
      });
    }
    this.help = el("p", { class: "help", id: id + "-help", hidden: true });
    // Options have no help: a blank cell keeps the row's columns.
    this.helpButton = isOption ? el("span", { class: "blank" }) : el("button", {
      type: "button", class: "help-toggle", "aria-controls": id + "-help", "aria-expanded": "false",
      onclick: () => this.toggleHelp() }, "?");
    this.node = el("div", { class: "param" + (isOption ? " option" : item.kind === "bool" ? " switch" : ""), dataset: { key: item.key } },
      this.label, this.input, this.value, this.reset, this.helpButton, this.help);
    this.update(item);
  }

  texts() {
    return this.isOption ? optionTexts(this.item, currentLang()) : paramTexts(this.item, currentLang());
  }

  group() { return this.texts().group; }

  // Words the sound view's filter looks in: both languages' names, the key,
  // the group and the help.
  words() {
    const own = this.texts();
    return [this.key, this.item.label, this.item.group, this.item.help, own.label, own.group, own.help].join(" ");
  }

  showValue(raw) {
    if (this.isOption) return;
    const text = formatValue(this.item, raw, this.texts().unit);
    setText(this.value, text);
    if (this.input.type === "range") this.input.setAttribute("aria-valuetext", text);
  }

  // New values and texts from a fresh document (or the language changed).
  update(item) {
    this.item = item;
    const texts = this.texts();
    setText(this.label, texts.label);
    const changed = this.isOption ? item.value !== item.default : Math.abs(item.value - item.default) > 1e-9;
    this.node.classList.toggle("changed", changed);
    this.reset.disabled = !changed;
    this.reset.setAttribute("aria-label", t("resetNamed", texts.label));
    const styleValue = this.isOption
      ? choiceText(item, (item.choices || []).find((c) => c.value === item.default) || { label: item.default }, currentLang())
      : formatValue(item, item.default, texts.unit);
    this.reset.title = changed ? t("resetTo", styleValue) : t("atStyleValue");
    if (this.isOption) this.updateChoices(item);
    if (this.pending === 0 && !this.holding) {
      if (this.isOption) this.input.value = item.value;
      else if (item.kind === "bool") this.input.checked = item.value >= 0.5;
      else if (Number(this.input.value) !== item.value) this.input.value = item.value;
      this.showValue(item.value);
    } else {
      this.showValue(this.isOption ? "" : this.input.value);
    }
    if (!this.isOption) {
      setText(this.help, texts.help);
      this.helpButton.disabled = !texts.help;
      this.helpButton.setAttribute("aria-label", t("helpNamed", texts.label));
      this.helpButton.title = texts.help ? t("help") : t("noHelp");
      if (!texts.help) this.setHelpOpen(false);
    }
  }

  updateChoices(o) {
    const lang = currentLang();
    const wanted = (o.choices || []).map((c) => [c.value, choiceText(o, c, lang)]);
    const have = [...this.input.options].map((opt) => [opt.value, opt.textContent]);
    if (JSON.stringify(wanted) === JSON.stringify(have)) return;
    this.input.replaceChildren(...wanted.map(([value, label]) => el("option", { value }, label)));
  }

  setHelpOpen(open) {
    this.help.hidden = !open;
    this.helpButton.setAttribute("aria-expanded", String(open));
  }

  toggleHelp() { this.setHelpOpen(this.help.hidden); }

  async write(value) {
    if (this.pending > 0) {
      this.queued = value;  // sent when the one on its way is answered
      return;
    }
    this.pending += 1;
    let next = value;
    try {
      while (next !== undefined) {
        this.queued = undefined;
        await this.hooks.write(this.key, next);
        next = this.queued;
      }
    } finally {
      this.pending -= 1;
    }
    await this.hooks.settled();
  }

  async resetToStyle() {
    const focused = document.activeElement === this.reset;
    await this.hooks.reset(this.key);
    await this.hooks.settled();
    // The reset button is disabled once at the style's value: the focus moves
    // to the control rather than falling to the page.
    if (focused && this.reset.disabled) this.input.focus({ preventScroll: true });
  }
}

// Rows kept by key across documents. `show(doc, wanted)` returns the rows of
// the keys `wanted` accepts, made once and updated in place. `prefix`:
// {param, option}, the id prefixes of the two kinds' controls.
export class RowSet {
  constructor(prefix, hooks) {
    this.prefix = prefix;
    this.hooks = hooks;
    this.rows = new Map();
  }

  show(doc, wanted = () => true) {
    const out = [];
    const take = (item, isOption) => {
      if (!wanted(item)) return;
      let row = this.rows.get(item.key);
      if (!row) {
        row = new ParamRow(item, isOption, isOption ? this.prefix.option : this.prefix.param, this.hooks);
        this.rows.set(item.key, row);
      } else {
        row.update(item);
      }
      out.push(row);
    };
    for (const p of (doc && doc.params) || []) take(p, false);
    for (const o of (doc && doc.options) || []) take(o, true);
    return out;
  }
}
