// The program's own texts in English, for the page in English: each
// parameter's and option's name, help and choices by its key, the group
// titles and units by their text, and the descriptions of the built-in mods,
// styles and reference recordings by their ids, the names of the built-in
// mods and styles by id, and the program's messages (errors, change-log
// lines) by their fixed text or pattern. The program's documents and log stay
// Vietnamese; a key or text this table does not know shows the program's own.

// key → [name, help]
const PARAMS = {
  volumeDb: ["Volume", "Makes the sax louder or softer without changing its tone colour (recordings follow it)"],
  monitorVolume: ["Speaker volume", "Volume to the speakers or headphones. Recordings are not affected"],
  edge: ["Brightness", "0 = dark, round classical tone · 1 = bright, punchy jazz/pop tone"],
  reverbWet: ["Room reverb", "How much of the room's reverb is mixed into the sax. 0 = dry, no reverb"],
  echoMix: ["Echo", "An echo repeating after the note, like the effect built into the Lumaro. 0 = off"],
  biteVibDepthCents: ["Bite vibrato depth", "Vibrato (peak to peak) at full bite. The Lumaro sends bite pressure as CC1"],
  vibRate: ["Vibrato rate", "Vibrato cycles per second, for both bite vibrato and auto vibrato"],
  autoVibrato: ["Auto vibrato", "Adds vibrato to long notes by itself. Turn it off when you make vibrato with your bite"],
  vibDepthCents: ["Auto vibrato depth", "Width (peak to peak) of the auto vibrato on long notes"],
  endTaperMs: ["Soft note endings",
    "When the breath stops, a long note fades over this time, its vibrato narrowing and its pitch settling, "
    + "instead of being cut off. 0 = it stops with the breath at once"],
  growl: ["Growl", "A growl when blowing close to full breath. 0 = off"],
  breathGamma: ["Breath weight", "Below 1: a light breath is already loud · above 1: you must blow hard to be loud"],
  transpose: ["Transpose",
    "Semitones to shift everything by (the Key option sets it; ±12 = an octave up or down). "
    + "If you already transpose on the instrument, leave it at 0"],
  tuneA4: ["Tuning (A4)",
    "Match your backing track: 440 is standard; for a recording that is off, set 438–445 Hz. The tuner follows this pitch"],
  biteDeadZone: ["Bite dead zone", "Bite pressure below this (just holding the mouthpiece) makes no vibrato"],
  biteCurve: ["Bite curve", "Above 1: you must bite harder for a deep vibrato · below 1: a light bite already gives a deep vibrato"],
  noteSettleMs: ["Ignore stray notes between fingerings",
    "Fingers lifting and landing not quite together make the instrument send a passing note for a few ms "
    + "(measured on the Lumaro: B→A→B, the A lasting only 5–29 ms). When slurring, notes shorter than this "
    + "are skipped instead of sounding wrong. 0 = off"],
  legatoGraceMs: ["Slur grace", "When the old note ends just before the new one while the breath stays steady, it is still a slur, not a new attack"],
  legatoGlideMs: ["Slur glide", "Time of the short pitch glide when slurring to a new note"],
  legatoGlideAmt: ["Slur glide amount", "Part of the interval that glides when slurring (0 = jump straight)"],
  speakThreshold: ["Speaking threshold", "Below this breath the sax does not sound yet: it resists like a real sax, with no \"leaky\" feel"],
  velAccent: ["Tongue accent", "Velocity (tonguing strength, MIDI Mode) → accent at the start of a note"],
  overblowGrowl: ["Overblow growl",
    "Off by default. Above 0: aftertouch (overblowing) → growl. The instrument reports overblowing very early when blowing hard"],
  octaveFold: ["Fold out-of-range notes into the sax's range",
    "Notes higher or lower than the alto's range are moved by octaves instead of stretching the recordings"],
  portaMaxMs: ["Longest portamento", "Portamento plate (CC65 + CC5) → glide time between notes"],
  levelSmooth: ["Even out note levels", "The source recordings have uneven note levels (up to 7 dB); 1 = fully even"],
  eq800: ["Body ~800 Hz", "The body of the tone around 800 Hz: raise for a thicker, warmer tone · lower for a leaner one"],
  eqMid: ["Voice (middle formant)", "Strength of the middle formant, the region that gives the sax its own voice"],
  eqMidFreq: ["Voice frequency", "Centre frequency of the voice formant: lower = a darker voice, higher = a brighter voice"],
  eq4k5: ["Buzz ~4.5 kHz", "The buzz of the reed and the body around 4.5 kHz"],
  eqAir: ["Air 8 kHz+", "Openness, the air above 8 kHz"],
  masterGainDb: ["Drive",
    "Drives the tone harder into the growl and the reed buzz: thicker, buzzier and louder. "
    + "To change the loudness and keep the tone, use Volume"],
  excite: ["Reed buzz (exciter)", "Amount of the reed's high harmonics (exciter): more is brighter and buzzier"],
  exciteDrive: ["Exciter drive", "Saturation of the exciter: higher gives a harsher buzz"],
  raspAmt: ["Rasp when blowing hard",
    "From mf to ff the breath through the reed turns into a swirl with each opening of the reed: "
    + "the raspy buzz of a real jazz or pop sax. 0 = off"],
  noiseDb: ["Breath noise", "Level of the breath's wind noise mixed into the sax"],
  bodyShift: ["Body size",
    "0 = alto. +5 ≈ a tenor body: a lower, thicker, warmer voice (plays the recording of a higher note and lowers it). "
    + "Positive = a larger horn, negative = a smaller horn"],
  dynAtFullBreath: ["Tone at full breath", "1 = mf at most · 2 = ff at most"],
  dynGamma: ["Tone curve", "How fast the tone colour moves from pp to ff as you blow"],
  breathThreshold: ["Breath threshold", "Breath below this counts as silence"],
  breathRiseMs: ["Breath smoothing (rising)", "The instrument sends breath ~50–200 times a second; smoothing keeps the steps from being heard"],
  breathFallMs: ["Breath smoothing (falling)", "Smoothing as the breath falls; keep it small so that tonguing cuts cleanly"],
  lowBreathFadeDb: ["Fade at very soft breath", "Lowers the volume further at a very soft breath, extending the soft end below pp"],
  lowBreathRange: ["Soft breath range", "The range of soft breath that Fade at very soft breath lowers"],
  attackSkipDb: ["Skip the note's swell", "The closer to 0, the cleaner the attack"],
  attackFadeMs: ["Attack softness",
    "Time the sound takes to open at a note after a rest or a tongued attack. 4 = clean, sharp · "
    + "12–25 = soft like Zarkovin (even his hardest notes take 10–15 ms), with no click"],
  ffAttackDyn: ["ff tongue threshold", "A breath at the note's start stronger than this uses the ff tongued attack"],
  attackBite: ["Attack brightness",
    "The tongued start of a note is brighter than its body (tongue, reed snap): "
    + "a real jazz sax is 0.2–1.7 octaves brighter in the first 60 ms"],
  attackBiteMs: ["Attack brightness time", ""],
  vibDelay: ["Delay before vibrato", ""],
  vibRamp: ["Vibrato deepening time", ""],
  vibRateFollow: ["Follow the vibrato rate",
    "Vibrato played back from real recordings: 0 = keep the player's natural pulse, 1 = follow Vibrato rate exactly"],
  vibAttackMs: ["Vibrato fade-in", "Time for the vibrato to widen when you start biting"],
  vibReleaseMs: ["Vibrato fade-out", "Time for the vibrato to narrow when you release the bite"],
  vibBreathFollow: ["Vibrato follows breath",
    "As you blow softer the vibrato narrows with it (1 = fully in proportion to the breath, against the note's loudest point)"],
  endTaperMinNote: ["Soft endings for notes longer than", "Notes shorter than this (fast tonguing) still end cleanly"],
  endPitchDropCents: ["Pitch drop at a note's end", "The pitch sinks a little at the end of a note as the breath weakens"],
  vibAmpCoupling: ["Volume moves with vibrato", "The volume rises and falls with each vibrato cycle, taken from real vibrato"],
  vibHumanize: ["Natural (uneven) vibrato",
    "Vibrato rate and depth change slightly from cycle to cycle like a real player's. 0 = perfectly even"],
  vibRateJitter: ["Vibrato unevenness (fallback)", "Used only when there is no real vibrato data"],
  vibAmpDb: ["Volume vibrato (fallback)", ""],
  driftCents: ["Natural pitch drift", ""],
  breathPitchCents: ["Pitch follows breath", "Blowing harder raises the pitch a little (negative = lowers it)"],
  bendRange: ["Instrument pitch bend range", "The Lumaro PRO sends pitch bend (bend plate, E-Vorn bite) with a range of ±24"],
  legatoXfadeMs: ["Slur time", "Time of the change of tone when slurring: short = clean, long = smooth"],
  legatoDipDb: ["Slur dip", ""],
  releaseMs: ["Note release", "Time the sound takes to stop when a note is released: short = cut off cleanly, like a tongue stop"],
  autoScoopCents: ["Scoop into notes", "Slides the pitch up from below at the start of every note. 0 = off"],
  autoScoopMs: ["Scoop time", ""],
  growlThreshold: ["Growl threshold", "Breath above this starts the growl"],
  growlRate: ["Growl roughness", "Rate of the irregular wobble that roughens the growl"],
  growlVoiceHz: ["Growl voice", "Pitch of the voice hummed in the throat while growling"],
  keyNoiseDb: ["Key noise",
    "The pads closing and opening when notes change and when the last finger lifts at a phrase's end, against the sax. −90 = off"],
  inhaleDb: ["Inhale noise", "The breath taken between phrases, against the sax. −90 = off"],
  airDb: ["Air at a note's start", "Air rushing through the reed before it speaks (soft attacks) and as the breath is released. −90 = off"],
  inhaleProb: ["How often to inhale", "Chance of an inhale after a long phrase"],
  inhaleOnSignal: ["Inhale when the instrument signals one", "The Lumaro sends CC123 when you inhale through the mouthpiece: a real inhale plays right then"],
  fnGrowlAmt: ["Growl from a key", "A key set to Growl turns the growl on at this amount (the lift and tilt sensors follow how far they move)"],
  fnVibCents: ["Extra vibrato from a key", "A key set to Deep vibrato adds this much vibrato depth"],
  fnFallCents: ["Fall depth", "A key set to Fall drops the pitch by about this much"],
  fnFallMs: ["Fall time", ""],
  fnThreshold: ["Sensor trigger threshold", "Lifting or tilting the instrument past this counts as pressing a key"],
  fnCustomCC: ["Custom CC number", "The CC of another key on the instrument (−1 = unused). Use the Learn key button to detect it"],
  echoTimeMs: ["Echo time", "Time between a note and its echo"],
  echoFeedback: ["Echo repeats", "How many times the echo repeats"],
  echoToneHz: ["Echo darkness", "The echo loses its highs as in a real room: lower = a darker echo"],
  compRatio: ["Compressor",
    "1 = off. 3–4 = the sound of an album: soft notes clearer, loud notes held back, "
    + "a thicker, more even tone and fuller tails"],
  compThresholdDb: ["Compressor threshold", "Sax louder than this starts to be compressed (measured at the style's output, before Volume)"],
  compAttackMs: ["Compressor attack",
    "0 = compresses from the first sample (a note's start does not jump out as a click under deep compression) · "
    + "longer = lets a note's start through before compressing"],
  compReleaseMs: ["Compressor release", "Time the compressor takes to let go once the sound is softer"],
  compMakeupDb: ["Make-up gain", "Gives back the volume lost to compression"],
  outTrimDb: ["Output level", "Overall output level, leaving headroom so that the sound does not distort"],
  bufferFrames: ["Audio buffer", "The audio device's buffer: small = less delay · large = fewer dropouts and crackles"],
  refLevelDb: ["Reference level", "Level of the ff layer taken as 0 dB"],
  breathCC: ["Breath CC", "-1 = automatic (CC2 in normal mode, CC11 in MIDI Mode, CC74) · 128 = aftertouch"],
  biteCC: ["Bite CC", "The Lumaro (Bite Control = Vibrato) sends CC1. -1 = off"],
  legatoCC: ["Legato CC", "-1 = off. The Lumaro in normal mode sends CC68 through a whole phrase; using it would turn tonguing into slurs"],
  flushSeconds: ["Drop old messages on connecting", "The instrument sends a backlog of old messages just after it connects"],
  localOff: ["Send Local Off to the instrument", "The Lumaro PRO ignores this command: to silence its own sound, switch it to MIDI Mode"],
};

const FN_CHOICES = {
  none: "Unused", growl: "Growl", sharp: "Sharp ♯ a semitone", flat: "Flat ♭ a semitone", octUp: "Up an octave",
  octDown: "Down an octave", vibrato: "Deep vibrato", fall: "Fall", nextProfile: "Next style", prevProfile: "Previous style",
};

// key → [name, {choice value → label}]
const OPTIONS = {
  reverb: ["Room type", { smallRoom: "Small room", mediumRoom: "Medium room", largeRoom: "Large room",
    mediumHall: "Medium hall", largeHall: "Large hall", plate: "Plate", cathedral: "Cathedral" }],
  noteDisplay: ["Note display", { concert: "Concert (C)", eb: "Alto sax (E♭)" }],
  toneKey: ["Key (fingered C sounds as)", { C: "C", Db: "D♭", D: "D", Eb: "E♭", E: "E", F: "F", Gb: "F♯", G: "G",
    Ab: "A♭", A: "A", Bb: "B♭", B: "B" }],
  vibStyle: ["Vibrato style", { iowa: "Classical · even, medium fast", zkv_alto: "Zidu · wide, sinking below the note",
    zkv: "Tenor · slow, wide", zkv_qh: "Slow ~4 Hz, gentle, swelling with each cycle",
    zkv_rmgt: "~4.2 Hz, sinking below the note, little swell" }],
  noises: ["Key and breath noises", { off: "Off", subtle: "Subtle", natural: "Natural", close: "Close mic · keys clear" }],
  fnKey1: ["Key ▲ (CC80)", FN_CHOICES],
  fnKey2: ["Key ▼ (CC81)", FN_CHOICES],
  fnKey3: ["Both ▲ + ▼ (CC82)", FN_CHOICES],
  fnProgram: ["FN key + [+]/[−]", { none: "Unused", profiles: "Next / previous style" }],
  fnElev: ["Lifting the instrument (CC110)", FN_CHOICES],
  fnRoll: ["Tilting the instrument (CC111)", FN_CHOICES],
  fnOverblow: ["Overblowing (aftertouch)", FN_CHOICES],
  fnCustom: ["Custom CC", FN_CHOICES],
  breathFeel: ["Breath curve", { L2: "L2 · Very light", L1: "L1 · Light", M: "M · Medium", H1: "H1 · Heavy", H2: "H2 · Very heavy" }],
  articulation: ["Articulation", { crisp: "Crisp · clearly separated, like the Lumaro", natural: "Natural", smooth: "Smooth · connected" }],
};

const GROUPS = {
  "Âm sắc": "Tone", "Hơi thổi": "Breath", "Rung": "Vibrato", "Hiệu ứng": "Effects", "Phòng & đầu ra": "Room & output",
  "MIDI": "MIDI", "Hiển thị": "Display", "Nâng cao": "Advanced", "Cảm biến sáo": "Instrument sensors",
  "Tone & cao độ": "Key & pitch", "Tiếng phím & hơi thở": "Key and breath noises", "Phím chức năng sáo": "Instrument function keys",
};

const UNITS = { "bán cung": "semitones", "mẫu": "samples", "cent": "cents" };

const MODS = {
  alto: "Alto sax from real recordings: three layers, pp, mf and ff, for every semitone from D♭3 to A♭5, "
    + "with synthesised vibrato and key noise.",
  tenor: "Tenor sax from real recordings: three layers, pp, mf and ff, for every semitone from A♭2 to E♭5, "
    + "with synthesised vibrato and key noise.",
};

const STYLES = {
  "jazz-bright": "A bright, clean alto with a little scoop into each note; a small room, just enough for clear phrasing.",
  "alto-ballad": "A dark, soft tone, wide vibrato sinking below the note, smooth slurs and long released endings in a large hall.",
  "alto-funk": "A hard, growling tone that rasps when blown hard, tight compression, a dry room; keys as clear as a close mic.",
  "alto-smooth": "A round tone, light compression, slow gentle vibrato; plate reverb with a small echo for a flowing melody.",
  "alto-classic": "A clean tone with little breath and key noise, an even, moderate vibrato and natural articulation in a medium hall.",
  "tenor-warm": "A thick tenor tone with a full body and less bite; slow, wide vibrato in a medium hall.",
  "tenor-blues": "A husky tone that growls when blown hard or overblown, scooping into notes; a small room, clear keys.",
  "tenor-ballad": "A dark, breathy tone, vibrato sinking below the note, smooth slurs and long released endings in a large hall.",
  "tenor-rock": "A bright, hard tone with lots of reed buzz and heavy compression to push it forward; plate reverb and a short echo.",
};

const notPlayer = (preset) => "Not a real player: this is the FluidR3 SoundFont itself (preset " + preset + "), "
  + "from which this bank was converted, played from the event list by FluidSynth, a simple sample player "
  + "(no reverb, no chorus; the breath sent as expression). The score tells how far Ondrel's sax voice "
  + "moves the tone colour away from the source samples.";
const BALLAD = "Ballad phrase — the SoundFont played by a sample player (not a player)";
const SCALE = "Scale across the range — the SoundFont played by a sample player (not a player)";

// "<mod>/<reference>" → {title, description, notes}
const REFERENCES = {
  "alto/ballad": { title: BALLAD, description: "The built-in ballad phrase, played with the bank's source SoundFont.", notes: notPlayer(65) },
  "alto/scale": { title: SCALE, description: "A whole-tone scale from D♭3 to A♭5, played with the bank's source SoundFont.", notes: notPlayer(65) },
  "tenor/ballad": { title: BALLAD, description: "The built-in ballad phrase, played with the bank's source SoundFont.", notes: notPlayer(66) },
  "tenor/scale": { title: SCALE, description: "A whole-tone scale from A♭2 to E♭5, played with the bank's source SoundFont.", notes: notPlayer(66) },
};

// The two function keys are drawn with characters no common font has.
export function shown(text) {
  return String(text ?? "").replaceAll("⿵", "▲").replaceAll("⿶", "▼");
}

// The texts of a parameter row ({label, group, unit, help}) in `lang`.
export function paramTexts(p, lang) {
  const own = { label: shown(p.label), group: shown(p.group), unit: p.unit || "", help: shown(p.help) };
  if (lang !== "en") return own;
  const en = PARAMS[p.key];
  return {
    label: en ? en[0] : own.label,
    group: GROUPS[p.group] ?? own.group,
    unit: UNITS[p.unit] ?? own.unit,
    // A help the table lacks while the program has one: the program's.
    help: en && (en[1] || !p.help) ? en[1] : own.help,
  };
}

// The texts of an option row ({label, group}) and of one of its choices.
export function optionTexts(o, lang) {
  const own = { label: shown(o.label), group: shown(o.group) };
  if (lang !== "en") return own;
  const en = OPTIONS[o.key];
  return { label: en ? en[0] : own.label, group: GROUPS[o.group] ?? own.group };
}

export function choiceText(o, c, lang) {
  if (lang !== "en") return shown(c.label);
  // The program names the instrument in the written-pitch choice.
  const written = o.key === "noteDisplay" && c.value === "eb" && /^Nốt viết cho sax (.*) \((.*)\)$/.exec(c.label);
  if (written) return `Written pitch for the ${written[1]} sax (${written[2]})`;
  const en = OPTIONS[o.key];
  return (en && en[1][c.value]) ?? shown(c.label);
}

export function modDescription(m, lang) {
  return lang === "en" && MODS[m.id] ? MODS[m.id] : m.description || "";
}

// The built-in styles' own descriptions, learnt from the program's lists:
// a copy or an import of a built-in style carries its words.
const BUILTIN_BY_DESCRIPTION = new Map();

export function learnBuiltins(styles) {
  for (const s of styles || []) if (s.builtin && s.description && STYLES[s.id]) BUILTIN_BY_DESCRIPTION.set(s.description, s.id);
}

export function styleDescription(s, lang) {
  if (lang !== "en") return s.description || "";
  if (s.builtin && STYLES[s.id]) return STYLES[s.id];
  const copied = BUILTIN_BY_DESCRIPTION.get(s.description);
  return copied ? STYLES[copied] : s.description || "";
}

// A reference's title, description and notes.
export function referenceTexts(mod, r, lang) {
  const own = { title: r.title || r.id, description: r.description || "", notes: r.notes || "" };
  const en = lang === "en" ? REFERENCES[`${mod}/${r.id}`] : null;
  return en ? { ...own, ...en } : own;
}

// Built-in names by id; a style of the player's own keeps its name, with the
// program's suffixes for copies and received styles put in English.
const MOD_NAMES = { alto: "Alto sax", tenor: "Tenor sax" };
const STYLE_NAMES = {
  "jazz-bright": "Bright jazz", "alto-ballad": "Night ballad", "alto-funk": "Gritty funk",
  "alto-smooth": "Silky smooth jazz", "alto-classic": "Clear classical", "tenor-warm": "Warm tenor",
  "tenor-blues": "Husky blues", "tenor-ballad": "Smoky ballad", "tenor-rock": "Hard rock",
};
// The same names as the program writes them in its messages.
const NAMES_BY_TEXT = {
  "Sax alto": "Alto sax", "Sax tenor": "Tenor sax", "Jazz sáng": "Bright jazz", "Ballad đêm": "Night ballad",
  "Funk gằn": "Gritty funk", "Smooth jazz mượt": "Silky smooth jazz", "Cổ điển trong": "Clear classical",
  "Tenor ấm": "Warm tenor", "Blues khàn": "Husky blues", "Ballad khói": "Smoky ballad", "Rock mạnh": "Hard rock",
};
const SUFFIXES = [[" (bản sao)", " (copy)"], [" (nhận)", " (received)"], [" (máy này)", " (this computer)"]];

// A name the program made or the player gave, in `lang`.
export function nameText(name, lang) {
  let text = String(name ?? "");
  if (lang !== "en") return text;
  if (NAMES_BY_TEXT[text]) return NAMES_BY_TEXT[text];
  for (const [vi, en] of SUFFIXES) text = text.replaceAll(vi, en);
  // A copy of a built-in style: its base name in English too.
  for (const [vi, en] of Object.entries(NAMES_BY_TEXT)) if (text.startsWith(vi + " (")) text = en + text.slice(vi.length);
  return text;
}

export function modName(m, lang) {
  if (!m) return "";
  return lang === "en" && MOD_NAMES[m.id] ? MOD_NAMES[m.id] : nameText(m.name || m.id, lang);
}

// A style as {id, name, builtin}; a style not known to be the player's own
// is named by its id when that is a built-in one.
export function styleName(s, lang) {
  if (!s) return "";
  const builtin = s.builtin !== false && STYLE_NAMES[s.id];
  return lang === "en" && builtin ? STYLE_NAMES[s.id] : nameText(s.name || s.id, lang);
}

// The program's messages. Exact texts first, then patterns whose captured
// parts are put in English in turn (a name, a reason). A text neither knows
// is shown as the program sent it. Adding a text is one line.
const MESSAGES = {
  // the HTTP layer
  "không tìm thấy": "Not found",
  "host không được phép": "This host is not allowed",
  "origin không được phép": "This origin is not allowed",
  "Content-Length không hợp lệ": "Invalid Content-Length",
  "Content-Type phải là application/json": "Content-Type must be application/json",
  "nội dung yêu cầu không phải một đối tượng JSON": "The request body is not a JSON object",
  // styles
  "cần tên bản sax": "The style needs a name",
  "không có bản sax này": "There is no such style",
  "không có style này": "There is no such style",
  "mã style không hợp lệ": "Invalid style id",
  "bản có sẵn không xoá được": "A built-in style cannot be deleted",
  "không ghi đè được bản có sẵn; hãy lưu thành bản mới": "A built-in style cannot be overwritten; save it as a new style",
  "style này thuộc dòng sax khác; hãy chọn dòng đó trước khi lưu đè":
    "This style belongs to another sax; choose that sax before saving over it",
  "dòng sax của style này chưa có bộ âm": "This style's sax has no sound bank installed",
  "không phải file style Pemblo (thiếu kind = pemblo.style)": "Not a style file (kind = pemblo.style is missing)",
  "thiếu format": "The format is missing",
  "thiếu modId": "The modId is missing",
  "tên style phải có 1–60 ký tự": "A style name must have 1–60 characters",
  "tags phải là danh sách chữ": "tags must be a list of texts",
  "params không hợp lệ": "Invalid params",
  "style lồng quá sâu: tối đa 20 tầng bảng và danh sách": "The style is nested too deeply: at most 20 levels of tables and lists",
  "options không hợp lệ": "Invalid options",
  "không có dòng sax này": "There is no such sax",
  // takes
  "không thấy bản thu": "The take was not found",
  "không thấy file âm thanh": "The audio file was not found",
  "không có cửa sổ để chia sẻ": "There is no window to share from",
  "bản này đang ghi": "This take is still being recorded",
  "tên trống": "The name is empty",
  "tên quá dài": "The name is too long",
  "đã có bản thu tên này": "A take with this name already exists",
  "không còn gì để hoàn tác": "Nothing is left to undo",
  "không lấy lại được, hãy mở Thùng rác": "It could not be restored; open the Trash",
  "đang ghi âm": "A recording is running",
  "đang ghi tín hiệu": "A capture is running",
  "không đang ghi âm": "No recording is running",
  "không đang ghi tín hiệu": "No capture is running",
  "không ghi được vào file âm thanh": "could not write the audio file",
  "máy không ghi kịp âm thanh": "the computer could not keep up with recording the audio",
  "không ghi được vào file tín hiệu MIDI": "could not write the MIDI file",
  // replay, share, A/B
  "capture này không có tín hiệu MIDI nào": "This capture has no MIDI messages",
  "capture này không có file cài đặt (.settings.json)": "This capture has no settings file (.settings.json)",
  "chọn 1–8 style": "Choose 1–8 styles",
  "không dựng được": "Could not render",
  "không phải gói chia sẻ Pemblo": "Not a share package",
  "định dạng gói không hỗ trợ": "This package format is not supported",
  "capture quá lớn": "The capture is too large",
  "capture có dòng không hợp lệ": "The capture has invalid lines",
  "file events của bản tham chiếu hỏng": "The reference's event file is broken",
  "gói chia sẻ không có capture hay style nào": "The share package has no capture and no style",
  "capture trong gói không có tín hiệu MIDI nào": "The capture in the package has no MIDI messages",
  "style trong gói không hợp lệ": "The styles in the package are not valid",
  // the desktop (opening a file or folder, showing a take in its folder)
  "hệ thống không trả lời": "the system did not answer",
  "chương trình đang đóng": "the program is closing",
  "đường dẫn không hợp lệ": "the path is not valid",
  "không có file nào để hiện": "there is no file to show",
  // content updates
  "Bản này không bật cập nhật âm thanh": "This build has sound updates turned off",
  // MIDI, devices
  "không có nguồn MIDI này": "There is no such MIDI source",
  "không có thiết bị âm thanh": "There is no audio device",
  "không có tham số này": "There is no such parameter",
  "cần một số": "needs a number",
  "Đã ngắt kết nối sáo": "Instrument disconnected",
  "Nhạc cụ MIDI Bluetooth được ghép đôi trong phần cài đặt Bluetooth của hệ thống.":
    "Bluetooth MIDI instruments are paired in the system's Bluetooth settings.",
  // the account
  "thiếu cấu hình Firebase": "The account configuration is missing",
  "chưa đăng nhập": "Not signed in",
  "phiên đăng nhập hết hạn": "The sign-in has expired",
  "địa chỉ sai": "Wrong address",
  "câu trả lời không hợp lệ": "The account service gave an invalid answer",
  "câu trả lời quá lớn": "The account service's answer is too large",
  "tài liệu lồng quá sâu": "The document is nested too deeply",
  "không có cửa sổ để đăng nhập": "There is no window to sign in from",
  "Không mở được cửa sổ đăng nhập": "The sign-in window could not be opened",
  "Vì an toàn, hãy đăng nhập lại rồi xoá.": "For safety, sign in again, then delete.",
  "order phải là số nguyên": "order must be a whole number",
  "không tạo được mã cài đặt": "Could not make an installation id",
  "Đăng nhập Google chưa bật trong Firebase (Authentication › Sign-in method › Google).":
    "Google sign-in is not enabled in Firebase (Authentication › Sign-in method › Google).",
  "Google không trả về mã đăng nhập": "Google gave no sign-in code",
  "Google không trả về id_token": "Google gave no id_token",
  "Apple không trả về mã đăng nhập": "Apple gave no sign-in code",
  "Email của tài khoản này đã dùng để đăng nhập bằng cách khác. Hãy chọn Tiếp tục với Google.":
    "This account's email is already used with another way of signing in. Choose Continue with Google.",
  "Firebase không trả về tài khoản": "Firebase gave no account",
  "Không lưu được tên vào tài khoản": "The name could not be saved to the account",
  "Không có kho khoá bí mật (Secret Service): lần đăng nhập này chỉ giữ đến khi thoát chương trình":
    "No keyring (Secret Service): this sign-in lasts only until the program quits",
  "Đã nhận cài đặt sáo & hơi từ tài khoản": "Received the instrument and breath settings from the account",
  "mã style không khớp tài liệu": "the style id does not match its document",
  "style không đọc lại được": "the style cannot be read back",
  "accounts thiếu hoặc có mục sai kiểu": "accounts missing or with entries of the wrong type",
  "thiếu uid hoặc có mục sai kiểu": "uid missing or entries of the wrong type",
  "Tài khoản không nhận phiên đăng nhập này nữa (tài khoản đã bị xoá hoặc phiên bị thu hồi): đã đăng xuất":
    "The account no longer accepts this sign-in (the account was deleted or the session revoked): signed out",
  "trùng mã với một style của tài khoản khác ở máy này": "its id is that of another account's style on this computer",
  "không phải style": "not a style",
  "Chưa gửi cài đặt sáo & hơi của tài khoản trước lên tài khoản này":
    "The previous account's instrument and breath settings were not sent to this account",
  // why a file could not be written
  "ổ đĩa đã đầy": "the disk is full",
  "đã hết dung lượng được cấp trên ổ đĩa": "the disk quota is used up",
  "file vượt quá dung lượng được phép": "the file is larger than allowed",
  "không có quyền ghi": "no permission to write",
  "ổ đĩa chỉ cho đọc": "the disk is read-only",
  "lỗi đọc ghi ổ đĩa": "a disk read/write error",
  "thư mục không còn": "the folder is gone",
  // files read back
  "tệp trống": "empty file",
  "không phải JSON hợp lệ": "not valid JSON",
  "không phải một đối tượng JSON": "not a JSON object",
  "là một thư mục": "a folder",
  "không phải là một tệp thường": "not a regular file",
  "tệp lớn quá mức cho phép": "the file is too large",
  "lỗi đọc tệp": "read error",
  "không phải style (cần id và name dạng chữ)": "not a style (needs id and name as texts)",
  "id không dùng được làm tên file": "the id cannot be a file name",
  "file cài đặt": "the settings file",
  "file tài khoản": "the account file",
  "file style": "the style file",
  "file đồng bộ style": "the style sync file",
  "file tuỳ chọn giao diện": "the interface preferences file",
  "cài đặt": "settings",
  "bị treo": "hung",
  "bị dừng": "stopped",
};

// [pattern, English with $1… for its parts]; a part in `{}` is itself put
// in English: {n} a name, {m} a message.
const PATTERNS = [
  // errors with a name or a reason in them
  [/^không có capture '(.*)'$/, "There is no capture '{n1}'"],
  [/^không có style '(.*)'$/, "There is no style '{n1}'"],
  [/^không có dòng sax '(.*)'$/, "There is no sax '{n1}'"],
  [/^không có dòng sax '(.*)' \(hoặc chưa có bộ âm\)$/, "There is no sax '{n1}' (or its sound bank is not installed)"],
  [/^không có bản gốc '(.*)'$/, "There is no base style '{n1}'"],
  [/^dòng sax của style '(.*)' chưa có bộ âm$/, "The sax of the style '{n1}' has no sound bank installed"],
  [/^dòng sax '(.*)' chưa có trong app này$/, "The sax '{n1}' is not in this app"],
  [/^dòng sax (.*) chưa có style nào$/, "The sax {n1} has no style yet"],
  [/^capture được chơi bằng dòng sax '(.*)' chưa cài$/, "The capture was played with the sax '{n1}', which is not installed"],
  [/^dòng (.*) không có bản thu tham chiếu '(.*)'$/, "The sax {n1} has no reference recording '$2'"],
  [/^style phải thuộc dòng (.*)$/, "The style must belong to the sax {n1}"],
  [/^style thuộc dòng sax chưa cài: (.*)$/, "The style belongs to a sax that is not installed: {n1}"],
  [/^không nạp được bộ âm của (.*)$/, "Could not load the sound bank of {n1}"],
  [/^bản có sẵn không sửa được; hãy tạo bản mới với base = (.*)$/, "A built-in style cannot be changed; create a new one with base = $1"],
  [/^style được tạo bằng app mới hơn \(format (.*)\); hãy cập nhật app$/, "The style was made by a newer app (format $1); update the app"],
  [/^giá trị của '(.*)' phải là số$/, "The value of '$1' must be a number"],
  [/^lựa chọn không hợp lệ: (.*)$/, "Invalid choice: $1"],
  [/^tham số không hợp lệ: (.*)$/, "Invalid parameter: $1"],
  [/^giá trị hợp lệ: (.*)$/, "valid values: $1"],
  [/^(\S+) phải là chữ$/, "$1 must be a text"],
  [/^(\S+) phải là đối tượng$/, "$1 must be an object"],
  [/^(\S+) có mục sai kiểu$/, "$1 has entries of the wrong type"],
  [/^(\S+) không hợp lệ$/, "$1 is not valid"],
  [/^cần data \(nội dung gói chia sẻ\)$/, "data is needed (the share package's content)"],
  [/^cần data \(nội dung file style\)$/, "data is needed (the style file's content)"],
  [/^cần (.*)$/, "$1 is needed"],
  [/^không đổi tên được: (.*)$/, "Could not rename: $1"],
  [/^không xoá được: (.*)$/, "Could not delete: $1"],
  [/^không ghi âm được: (.*)$/, "Could not record: {m1}"],
  [/^không ghi được: (.*)$/, "Could not write: {m1}"],
  [/^không ghi được vào file âm thanh: (.*)$/, "could not write the audio file: $1"],
  [/^không ghi được nhật ký diễn tấu: (.*)$/, "could not write the performance log: $1"],
  [/^mod (.*) chưa có bộ âm$/, "The sax {n1} has no sound bank installed"],
  [/^không tìm thấy dòng sax nào trong (.*)$/, "No sax found in $1"],
  [/^không đọc được: (.*)$/, "unreadable: $1"],
  [/^JSON lồng sâu quá (\d+) tầng$/, "JSON nested deeper than $1 levels"],
  [/^không lưu được style '(.*)': (.*)$/, "Could not save the style '{n1}': {m2}"],
  [/^không xuất được style '(.*)': (.*)$/, "Could not export the style '{n1}': {m2}"],
  [/^không xuất được gói chia sẻ của capture '(.*)': (.*)$/, "Could not export the share package of the capture '{n1}': {m2}"],
  [/^không lưu được capture của gói chia sẻ: (.*)$/, "Could not save the share package's capture: {m1}"],
  [/^không hiện được trong thư mục: (.*)$/, "Could not show it in its folder: {m1}"],
  [/^không mở được thư mục (.*?): (.*)$/, "Could not open the folder $1: {m2}"],
  [/^không mở được (.*?): (.*)$/, "Could not open $1: {m2}"],
  [/^trùng id '(.*)' với một style đã có$/, "the id '$1' is already used by another style"],
  // change-log lines
  [/^Bản thu (.*) không trọn vẹn \(thiếu (.*)\): (.*)\. Phần đã ghi vẫn được giữ\.$/,
   "The take $1 is incomplete (missing {p2}): {r3}. What was recorded is kept."],
  [/^Đã xuất gói chia sẻ (.*)$/, "Exported the share package {n1}"],
  [/^Đã nhận gói chia sẻ \((\d+) style\)$/, "Received a share package ($1 styles)"],
  [/^Đã đổi tên (.*) → (.*)$/, "Renamed {n1} → {n2}"],
  [/^Đã chuyển vào Thùng rác: (.*)$/, "Moved to the Trash: {n1}"],
  [/^Đã lấy lại từ Thùng rác: (.*)$/, "Restored from the Trash: {n1}"],
  [/^Bắt đầu ghi âm: (.*)$/, "Recording started: {n1}"],
  [/^Đã ghi âm (.*) \((.*) s\)$/, "Recorded {n1} ($2 s)"],
  [/^Bắt đầu ghi tín hiệu MIDI \+ âm thanh: (.*)$/, "Capture of MIDI + audio started: {n1}"],
  [/^Đã ghi (\d+) tín hiệu MIDI \((.*) s\)$/, "Captured $1 MIDI messages ($2 s)"],
  [/^Đã dựng lại capture (.*) qua (\d+) style$/, "Replayed the capture {n1} through $2 styles"],
  [/^Đã xuất WAV (.*)$/, "Exported the WAV {n1}"],
  [/^Đã nhập style '(.*)' \((.*)\)$/, "Imported the style '{n1}' ({n2})"],
  [/^Bỏ qua file style (.*): (.*)$/, "Skipped the style file $1: {m2}"],
  [/^(\d+) file chưa chép được \(thử lại lần mở sau\)$/, "$1 files not copied yet (tried again at the next start)"],
  [/^Chưa kiểm được bản âm thanh mới: (.*)$/, "Could not check for new sounds: {m1}"],
  [/^Chưa cài được bản âm thanh mới của (.*?): (.*)$/, "Could not install the new sounds of $1: {m2}"],
  [/^Không lưu được file cài đặt: (.*)$/, "Could not save the settings file: {m1}"],
  [/^Không mở được giao diện trong trình duyệt: (.*)$/, "Could not open the interface in a browser: {m1}"],
  [/^Không mở được thư mục bản thu (.*?): (.*)$/, "Could not open the recordings folder $1: {m2}"],
  [/^Không hiện được bản thu trong thư mục: (.*)$/, "Could not show the take in its folder: {m1}"],
  [/^Đã cập nhật âm thanh và style: (.*)$/, "Updated sounds and styles: $1"],
  [/^Dòng sax → (.*)$/, "Sax → {n1}"],
  [/^Style → (.*)$/, "Style → {n1}"],
  [/^Đã lưu bản sax '(.*)'$/, "Saved the style '{n1}'"],
  [/^Đã tạo bản sax '(.*)'$/, "Created the style '{n1}'"],
  [/^Đã cập nhật bản sax '(.*)'$/, "Updated the style '{n1}'"],
  [/^Đã xoá style '(.*)'$/, "Deleted the style '{n1}'"],
  [/^Đã nhân bản style '(.*)' thành '(.*)'$/, "Duplicated the style '{n1}' as '{n2}'"],
  [/^Đặt lại theo bản sax (.*)$/, "Reset to the style {n1}"],
  [/^Đã chuyển (\d+) bản sax cũ thành style của Zidu$/, "Converted $1 old styles into Zidu styles"],
  [/^Đã chép dữ liệu của bản cũ \(Pemblo\/Vurline\) sang Ondrel \((.*)\)$/, "Copied the old version's data (Pemblo/Vurline) to Ondrel ($1)"],
  [/^Đầu ra âm thanh → (.*)$/, "Audio output → $1"],
  [/^Không bật lại được âm thanh \((.*)\), đang thử lại…$/, "Could not restart the audio ($1), trying again…"],
  [/^Âm thanh (bị treo|bị dừng), đã tự khởi động lại \((.*)\)$/, "The audio {m1}; restarted it by itself ($2)"],
  [/^Đã kết nối sáo: (.*)$/, "Instrument connected: $1"],
  [/^Không dùng được (.*?) (\S+) \((.*)\): chương trình chạy với giá trị mặc định; file cũ được giữ lại thành (.*)$/,
   "Could not use {m1} $2 ({m3}): the program runs with its defaults; the old file is kept as $4"],
  [/^Không dùng được (.*?) (\S+) \((.*)\): chương trình chạy với giá trị mặc định; không dời được file cũ \((.*)\) nên sẽ không ghi đè lên nó$/,
   "Could not use {m1} $2 ({m3}): the program runs with its defaults; the old file could not be moved ($4), so it will not be written over"],
  [/^Bỏ qua (.*) từ tài khoản: (.*)$/, "Skipped {m1} from the account: {m2}"],
  [/^style '(.*)'$/, "the style '{n1}'"],
  [/^Đã nhận (\d+) style từ tài khoản$/, "Received $1 styles from the account"],
  [/^Tài khoản không giữ được style '(.*)': (.*)$/, "The account did not keep the style '$1': {m2}"],
  [/^Style '(.*)' là của tài khoản khác: không gửi lên tài khoản này$/,
   "The style '{n1}' belongs to another account: it is not sent to this account"],
  [/^Style '(.*)' đã bị xoá khỏi tài khoản ở máy khác: giữ ở máy này, không gửi lên$/,
   "The style '{n1}' was deleted from the account on another computer: it is kept on this computer, not sent"],
  [/^Style '(.*)' ở máy này khác bản trên tài khoản: giữ cả hai, bản ở máy này là '(.*)'$/,
   "The style '{n1}' on this computer differs from the account's: both are kept, this computer's is '{n2}'"],
  [/^Đã đăng nhập: (.*)$/, "Signed in: $1"],
  [/^Đã đăng xuất ?(.*)$/, "Signed out $1"],
  [/^Ondrel (.*) là bản mới nhất\.$/, "Ondrel $1 is up to date."],
  [/^Đã có Ondrel (.*?)\.(?: (.*))?$/, "Ondrel $1 is available. $2"],
  [/^Không kiểm tra được bản cập nhật\. (.*)$/, "Could not check for updates. $1"],
  [/^Như lúc chơi \((.*)\)$/, "As played ({n1})"],
];

// The missing part of an incomplete take: "1.5 s âm thanh, 3 tín hiệu MIDI".
function missingText(text) {
  return text.replace(/ s âm thanh/, " s of audio").replace(/ tín hiệu MIDI/, " MIDI messages");
}

// A message of the program (an error, a log line) in `lang`. `labels`: the
// parameters' Vietnamese labels and choice labels → English, for the lines
// of parameter changes ("Âm lượng: 0 → 3").
export function messageText(text, lang, labels) {
  const own = String(text ?? "");
  if (lang !== "en" || !own) return own;
  if (MESSAGES[own]) return MESSAGES[own];
  for (const [pattern, english] of PATTERNS) {
    const m = pattern.exec(own);
    if (!m) continue;
    return english.replace(/\{([nmpr])(\d)\}|\$(\d)/g, (_, kind, i, plain) => {
      if (plain) return m[Number(plain)] ?? "";
      const part = m[Number(i)] ?? "";
      if (kind === "n") return nameText(part, lang);
      if (kind === "p") return missingText(part);
      if (kind === "r") return part.split("; ").map((r) => messageText(r, lang, labels)).join("; ");
      return messageText(part, lang, labels);
    }).trim();
  }
  if (labels) {
    // A parameter's change, or a reset of some of them.
    const change = /^(.+?): (.*) → (.*)$/.exec(own);
    if (change && labels.names.has(change[1])) {
      const value = (v) => labels.choices.get(v) ?? v;
      return `${labels.names.get(change[1])}: ${value(change[2])} → ${value(change[3])}`;
    }
    const reset = /^Đặt lại: (.*)$/.exec(own);
    if (reset) return "Reset: " + reset[1].split(", ").map((l) => labels.names.get(l) ?? l).join(", ");
  }
  return own;
}

// The labels of a parameter document for messageText: Vietnamese → English.
export function labelsOf(doc) {
  const names = new Map();
  const choices = new Map();
  for (const p of (doc && doc.params) || []) names.set(p.label, paramTexts(p, "en").label);
  for (const o of (doc && doc.options) || []) {
    names.set(o.label, optionTexts(o, "en").label);
    for (const c of o.choices || []) choices.set(c.label, choiceText(o, c, "en"));
  }
  return { names, choices };
}
