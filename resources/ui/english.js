// The program's own texts in English, for the page in English: each
// parameter's and option's name, help and choices by its key, the group
// titles and units by their text, and the descriptions of the built-in mods,
// styles and reference recordings by their ids. The program's documents stay
// Vietnamese; a key or text this table does not know shows the program's own.
// Program messages (errors, change-log lines) are never translated.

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

export function styleDescription(s, lang) {
  return lang === "en" && s.builtin && STYLES[s.id] ? STYLES[s.id] : s.description || "";
}

// A reference's title, description and notes.
export function referenceTexts(mod, r, lang) {
  const own = { title: r.title || r.id, description: r.description || "", notes: r.notes || "" };
  const en = lang === "en" ? REFERENCES[`${mod}/${r.id}`] : null;
  return en ? { ...own, ...en } : own;
}
