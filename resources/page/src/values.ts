// Parameter values as a musician reads them: a name for each parameter, choices by
// the names the engine gives them, a unit on every number, whole-number parameters
// that snap, and the few parameters that get a control of their own (the counter's
// steps, the LFO's target, a sample's region).
//
// Values stay in the engine's units everywhere; a style only says how one is shown
// (shown = value * scale) and what the control may set.
import { BLOCKS, findParam, type ParamRow } from 'virtual:quillorn-catalogue';

export interface ValueStyle {
    label: string;
    unit: string; // after the number; '' for none
    scale: number; // shown = value * scale
    signed: boolean; // a plus sign on positive numbers (offsets)
    whole: boolean; // the value snaps to whole numbers
    names: readonly string[] | null; // a choice: names[i] is the value `first + i`
    first: number;
    noteBase: number | null; // a note, shown by name: MIDI note noteBase + value
    control: 'pattern' | 'target' | 'region' | 'hidden' | null; // shown by a control of its own
    degree: number | null; // chord and random-note rows: the pitch class above the key
}

// Note names of the twelve pitch classes from C.
export const PITCH_NAMES = ['C', 'C♯', 'D', 'E♭', 'E', 'F', 'F♯', 'G', 'A♭', 'A', 'B♭', 'B'];

// The waveforms of the tone oscillator and of every low-frequency oscillator, by
// the engine's waveform number.
const WAVEFORMS = ['Sine', 'Square', 'Triangle', 'Sawtooth'];

// The chord table of the chord block, by chord number.
export const CHORDS = ['Single note', 'Sus2', 'Minor', 'Major', 'Sus4', 'Minor 7', 'Dominant 7', 'Major 7'];

// Names of the wavetable bank's tables, in table order.
export const TABLE_NAMES = ['BELL', 'CHIME', 'GLASS', 'GONG', 'VOICE', 'SWEEP', 'SYNC', 'FOLD', 'PULSE'];

// The touch pad's scales, by scale number, with their steps in semitones above the
// key (what the pad plays and the inspector names).
export const SCALES: ReadonlyArray<{ name: string; steps: readonly number[] }> = [
    { name: 'Major', steps: [0, 2, 4, 5, 7, 9, 11] },
    { name: 'Minor', steps: [0, 2, 3, 5, 7, 8, 10] },
    { name: 'Major pentatonic', steps: [0, 2, 4, 7, 9] },
    { name: 'Minor pentatonic', steps: [0, 3, 5, 7, 10] },
    { name: 'Blues', steps: [0, 3, 5, 6, 7, 10] },
    { name: 'Dorian', steps: [0, 2, 3, 5, 7, 9, 10] },
];

// A MIDI note by name, middle C (60) being C4.
export function noteName(note: number): string {
    const n = Math.round(note);
    return `${PITCH_NAMES[((n % 12) + 12) % 12]}${Math.floor(n / 12) - 1}`;
}

type Style = Partial<ValueStyle>;

const semitones: Style = { unit: 'st', whole: true, signed: true };
const cents: Style = { unit: 'cents', scale: 100, signed: true };
const percent: Style = { unit: '%', scale: 100 };
const seconds: Style = { unit: 's' };
const millis: Style = { unit: 'ms', scale: 1000 };
const hertz: Style = { unit: 'Hz' };
const decibels: Style = { unit: 'dB', signed: true };
const degrees: Style = { unit: '°' };
const beats: Style = { unit: 'beats' };
const ratio: Style = { unit: '×' };
const octaves: Style = { unit: 'oct', whole: true, signed: true };
// Distances on the canvas: the engine's ranges are grid cells times 15.
const cells: Style = { unit: 'cells', scale: 1 / 15 };
// A turn rate in hundredths of a quarter degree per control tick (240 a second).
const turn: Style = { unit: '°/s', scale: 0.6, signed: true };
const pitchClasses: Style = { names: PITCH_NAMES };
const waveform: Style = { label: 'Waveform', names: WAVEFORMS };
const offOn: Style = { names: ['Off', 'On'] };

// Labels and units by parameter key, for every type that has the key...
const BY_KEY: Record<string, Style> = {
    gain: { label: 'Gain', ...ratio },
    mix: { label: 'Mix', ...percent },
    depth: { label: 'Depth', ...percent },
    rate: { label: 'Rate', ...hertz },
    attack: { label: 'Attack', ...seconds },
    decay: { label: 'Decay', ...seconds },
    release: { label: 'Release', ...seconds },
    sustain: { label: 'Sustain', ...percent },
    transpose: { label: 'Transpose', ...semitones },
    fine: { label: 'Fine tune', ...cents },
    detune: { label: 'Fine tune', ...cents },
    playbackRate: { label: 'Transpose', ...semitones },
    reverse: { label: 'Reverse' },
    loop: { label: 'Loop' },
    volume: { label: 'Volume', ...decibels },
    startPosition: { label: 'Start', ...seconds, control: 'region' },
    endPosition: { label: 'End', ...seconds, control: 'region' },
    loopStart: { label: 'Loop start', ...seconds, control: 'region' },
    loopEnd: { label: 'Loop end', ...seconds, control: 'region' },
    sync: { label: 'Sync to the beat' },
    division: { label: 'Length', ...beats },
    angle: { label: 'Angle', ...degrees },
    range: { label: 'Reach', ...cells },
    rotate: { label: 'Turn', ...turn },
    selfPoweredMode: { label: 'Runs by itself' },
    invert: { label: 'Invert' },
    glide: { label: 'Glide', ...seconds },
    isPolyphonic: { label: 'Polyphonic' },
    keysSetPitch: { label: 'Keys set the pitch only' },
    key: { label: 'Key', ...pitchClasses },
    waveform,
    Q: { label: 'Q', unit: '' },
    feedback: { label: 'Feedback', ...percent },
    baseFrequency: { label: 'Base frequency', ...hertz },
    threshold: { label: 'Threshold', ...decibels },
    speed: { label: 'Speed' },
    spread: { label: 'Spread' },
    logic: { label: 'On' },
};

// ... and by type, where a key means something else there.
const BY_TYPE: Record<string, Record<string, Style>> = {
    'source.granular': {
        density: { label: 'Density', unit: 'grains', whole: true },
        region: { label: 'Position', ...seconds },
        spread: { label: 'Spread', ...seconds },
        grainlength: { label: 'Grain length', ...seconds },
    },
    'source.microphone': { monitor: { label: 'Monitor' } },
    'source.noise': { playbackRate: { label: 'Rate', ...ratio, whole: false, signed: false }, waveform: { label: 'Colour', names: ['White', 'Pink', 'Brown'] } },
    // The generated pluck sounds `sound` semitones above A2 (110 Hz).
    'source.sample-gen': { sound: { label: 'Pitch', whole: true, noteBase: 45 } },
    'source.stage': { keepParticles: { label: 'Particles when stopped', names: ['Drop', 'Keep'] } },
    'source.wavetable': { table: { label: 'Table' }, position: { label: 'Position', ...percent } },
    'fx.arpeggiator': {
        pattern: { label: 'Pattern', names: ['Up', 'Down', 'Up and down', 'Random'] },
        perHit: { label: 'Step on each hit' },
        speed: { label: 'Speed', unit: 'steps/s' },
        division: { label: 'Step length', ...beats },
        octaves: { label: 'Octaves', unit: 'oct', whole: true },
    },
    'fx.auto-wah': { octaves: { label: 'Sweep', unit: 'oct' } },
    'fx.bit-crusher': { bits: { label: 'Bits', unit: 'bits', whole: true } },
    'fx.chomp': { rate: { label: 'Interval', unit: 'ms' }, gain: { label: 'Gain', ...decibels } },
    'fx.chopper': { spread: { label: 'Stereo spread', ...degrees } },
    'fx.chord': { smooth: { label: 'Smooth voicing', ...offOn } },
    'fx.chorus': { delayTime: { label: 'Delay', unit: 'ms' } },
    'fx.compressor': {
        ratio: { label: 'Ratio', unit: ': 1' },
        knee: { label: 'Knee', ...decibels, signed: false },
        attack: { label: 'Attack', ...millis },
        release: { label: 'Release', ...millis },
        makeup: { label: 'Make-up gain', ...decibels },
    },
    'fx.distortion': { drive: { label: 'Drive', ...percent } },
    'fx.filter': {
        frequency: { label: 'Frequency', ...hertz },
        gain: { label: 'Gain (resonance)', ...decibels },
        type: { label: 'Type', names: ['Peaking', 'Low-pass', 'High-pass', 'Band-pass'] },
    },
    'fx.lfo': {
        target: { label: 'Target', control: 'target' },
        targetBlock: { control: 'hidden' },
        targetParam: { control: 'hidden' },
        shape: { label: 'Shape', names: ['Sine', 'Square', 'Triangle', 'Saw'] },
        division: { label: 'Cycle', ...beats },
        phase: { label: 'Phase', unit: '°', scale: 360 },
    },
    'fx.phaser': { depth: { label: 'Depth', unit: 'oct' } },
    'fx.pitch-shifter': { pitchOffset: { label: 'Shift', unit: 'st', signed: true }, windowSize: { label: 'Window', ...seconds } },
    'fx.random-note': {
        low: { label: 'Lowest note', whole: true },
        high: { label: 'Highest note', whole: true },
    },
    'fx.reverb': { dampening: { label: 'Dampening', ...percent }, roomSize: { label: 'Room size', ...percent } },
    // Pitch wobble in cents either side.
    'fx.scuzz': { depth: { label: 'Depth', unit: 'cents' } },
    'fx.vibrato': { depth: { label: 'Depth', unit: 'cents' } },
    'fx.stereo-delay': { delayTime: { label: 'Delay', ...millis }, delayBeats: { label: 'Delay', ...beats } },
    'fx.volume': { gain: { label: 'Gain', ...decibels } },
    'power.chance': { chance: { label: 'Chance', ...percent } },
    'power.counter': {
        steps: { label: 'Steps', unit: 'steps', whole: true },
        hits: { label: 'Hits', unit: 'hits', whole: true },
        rotate: { label: 'Rotate', unit: 'steps', whole: true },
        pattern: { label: 'Pattern', control: 'pattern' },
    },
    'power.emitter': {
        // A particle moves speed / 15 * 0.25 cells a tick and fires every 4 * rate ticks.
        speed: { label: 'Speed', unit: 'cells/s', scale: 4 },
        rate: { label: 'Every', unit: 's', scale: 1 / 60 },
        swing: { label: 'Swing', ...percent },
        offset: { label: 'Offset', ...percent },
    },
    'power.laser': {
        range: { label: 'Length', ...cells },
        turnBeats: { label: 'Beats a turn', ...beats },
        restart: { label: 'Restart when powered' },
    },
    'power.power': { cutByHits: { label: 'Cut by hits', ...offOn } },
    'power.prism': { streams: { label: 'Streams', unit: 'beams', whole: true }, spread: { label: 'Spread', ...degrees } },
    'power.pulse': {
        logic: { label: 'Inverted' },
        pulseLength: { label: 'Length', ...seconds },
        pulseBeats: { label: 'Length', ...beats },
        delay: { label: 'Delay', ...seconds },
        delayBeats: { label: 'Delay', ...beats },
    },
    'power.sound-laser': {
        range: { label: 'Length', ...cells },
        band: { label: 'Listens to', names: ['Everything', 'Lows (below 250 Hz)', 'Mids (250 Hz to 2.5 kHz)', 'Highs (above 2.5 kHz)'] },
        hold: { label: 'Hold', ...seconds },
    },
    'input.computer-keyboard': { transpose: { label: 'Octave', ...octaves } },
    'input.midi-controller': {
        transpose: { label: 'Octave', ...octaves },
        channel: { label: 'Channel', names: ['Any', ...Array.from({ length: 16 }, (_, i) => `Channel ${i + 1}`)] },
        mpe: { label: 'MPE' },
        pressureTo: { label: 'Pressure', ...offOn },
        slideTo: { label: 'Slide', ...offOn },
        bendRange: { label: 'Bend range', unit: 'st', whole: true },
    },
    'input.touchpad': {
        transpose: { label: 'Octave', ...octaves },
        scale: { label: 'Scale', names: SCALES.map((s) => s.name) },
        chromatic: { label: 'Chromatic' },
    },
};

function words(key: string): string {
    const spaced = key.replace(/_(\d+)$/, ' $1').replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// The four sections of the equaliser, by the digit its keys end in.
const EQ_BANDS = ['', 'Low shelf', 'Peak 1', 'Peak 2', 'High shelf'];

function styleRow(typeId: string, row: ParamRow): Style {
    const indexed = /^(q|w)(\d+)$/.exec(row.key);
    if (typeId === 'fx.chord' && indexed?.[1] === 'q') return { degree: Number(indexed[2]), names: CHORDS };
    if (typeId === 'fx.random-note' && indexed?.[1] === 'w') return { degree: Number(indexed[2]), ...percent };
    const eq = typeId === 'fx.eq' ? /^(frequency|Q|gain)_(\d)$/.exec(row.key) : null;
    if (eq) {
        const band = EQ_BANDS[Number(eq[2])] ?? '';
        if (eq[1] === 'frequency') return { label: band, ...hertz };
        if (eq[1] === 'Q') return { label: `${band} Q`, unit: '' };
        return { label: `${band} gain`, ...decibels };
    }
    if (typeId === 'source.wavetable' && row.key === 'table') return { label: 'Table', names: TABLE_NAMES };
    // A type that gives a key a unit of its own takes only the key's label from the
    // shared entry (not its scale or sign).
    const own = BY_TYPE[typeId]?.[row.key];
    return own?.unit !== undefined || own?.names ? { label: BY_KEY[row.key]?.label, ...own } : { ...BY_KEY[row.key], ...own };
}

const cache = new Map<ParamRow, ValueStyle>();

// How the parameter `row` of the type `typeId` is shown and set.
export function styleOf(typeId: string, row: ParamRow): ValueStyle {
    const hit = cache.get(row);
    if (hit) return hit;
    const s = styleRow(typeId, row);
    const enumRange = row.unit === 'enum' && row.transform !== 'None' && Number.isInteger(row.min) && Number.isInteger(row.max);
    const style: ValueStyle = {
        label: s.label ?? words(row.key),
        unit: s.unit ?? catalogueUnit(row.unit),
        scale: s.scale ?? (s.unit === undefined && row.unit === 'ratio' ? 100 : 1),
        signed: s.signed ?? false,
        whole: s.whole ?? (!!s.names || enumRange || row.unit === 'steps' || row.unit === 'count'),
        names: s.names ?? null,
        first: s.names && row.transform !== 'None' ? row.min : 0,
        noteBase: s.noteBase ?? (row.unit === 'midi' ? 0 : null),
        control: s.control ?? null,
        degree: s.degree ?? null,
    };
    cache.set(row, style);
    return style;
}

// The catalogue's own unit labels in the words shown next to a number.
function catalogueUnit(unit: string): string {
    switch (unit) {
        case 'ratio':
            return '%';
        case 'semitones':
            return 'st';
        case 'octaves':
            return 'oct';
        case 'deg':
            return '°';
        case 'bitmask':
        case 'midi':
        case 'enum':
            return '';
        default:
            return unit;
    }
}

// A row's label; chord and random-note rows are named by their pitch class in the
// block's key ("Chord on E♭", "Weight of G").
export function labelOf(style: ValueStyle, key: number): string {
    if (style.degree === null) return style.label;
    const pitch = PITCH_NAMES[(((Math.round(key) + style.degree) % 12) + 12) % 12];
    return style.names ? `Chord on ${pitch}` : `Weight of ${pitch}`;
}

// What control a parameter row gets in the inspector.
export type ControlKind =
    | { kind: 'switch' }
    | { kind: 'choice'; options: ReadonlyArray<{ value: number; label: string }> }
    | { kind: 'angle' }
    | { kind: 'slider'; log: boolean }
    | { kind: 'number' }
    | { kind: 'text' };

export function controlFor(type: number, param: ParamRow): ControlKind {
    const d = param.default;
    if (typeof d === 'boolean') return { kind: 'switch' };
    if (typeof d !== 'number') return { kind: 'text' };
    const style = styleOf(BLOCKS[type].id, param);
    if (style.names) return { kind: 'choice', options: style.names.map((label, i) => ({ value: style.first + i, label })) };
    if (param.transform === 'None') return { kind: 'number' };
    if (param.key === 'angle' || param.unit === 'deg') return { kind: 'angle' };
    return { kind: 'slider', log: param.logScale && param.min > 0 };
}

// A value as the control may set it: whole-number parameters snap.
export function snap(style: ValueStyle, value: number): number {
    if (!Number.isFinite(value)) return value;
    return style.whole ? Math.round(value) : value;
}

// The number shown for a value, without its unit.
export function shownNumber(style: ValueStyle, value: number): string {
    const v = value * style.scale;
    const a = Math.abs(v);
    const digits = style.whole && style.scale === 1 ? 0 : style.unit === '%' || style.unit === 'cents' || a >= 100 ? 0 : a >= 10 ? 1 : 2;
    let text = v.toFixed(digits);
    if (/^-0(\.0+)?$/.test(text)) text = text.slice(1); // no "-0"
    return style.signed && v > 0 && Number(text) !== 0 ? `+${text}` : text;
}

// A value as the musician reads it: "+12 st", "440 Hz", "Sawtooth", "C4".
export function formatValue(style: ValueStyle, value: number): string {
    if (!Number.isFinite(value)) return '';
    if (style.names) {
        const i = Math.round(value) - style.first;
        const name = style.names[Math.min(style.names.length - 1, Math.max(0, i))];
        if (name !== undefined) return name;
    }
    if (style.noteBase !== null) {
        const n = style.noteBase + Math.round(value);
        return n >= 0 && n <= 127 ? noteName(n) : `${Math.round(value)} st`;
    }
    const text = shownNumber(style, value);
    // "1 step", "2 steps"
    const unit = style.whole && Math.abs(Number(text)) === 1 && /^[a-z]+s$/.test(style.unit) ? style.unit.slice(0, -1) : style.unit;
    return unit ? `${text} ${unit}` : text;
}

// ---- the counter's steps ----------------------------------------------------------

const MAX_STEPS = 16; // the counter's most

// Whether each of the counter's steps lets a hit through, as the engine counts: a
// pattern of 0 or more is a bit mask (bit i for step i); -1 spreads `hits` evenly
// over the steps, turned by `rotate`.
export function counterSteps(steps: number, hits: number, rotate: number, pattern: number): boolean[] {
    const n = Math.min(MAX_STEPS, Math.max(1, Math.round(steps)));
    const p = Math.round(pattern);
    const h = Math.min(n, Math.max(0, Math.round(hits)));
    const r = Math.min(15, Math.max(0, Math.round(rotate)));
    const out: boolean[] = [];
    for (let i = 0; i < n; ++i) {
        if (p >= 0) out.push(Math.floor(p / 2 ** i) % 2 === 1);
        else out.push((((r + i) % n) * h) % n < h);
    }
    return out;
}

// The bit mask of a row of steps (bit i for step i).
export function patternOf(steps: readonly boolean[]): number {
    return steps.reduce((mask, on, i) => (on ? mask + 2 ** i : mask), 0);
}

// ---- what reads a parameter ---------------------------------------------------------

// Whether the inspector offers a control for the parameter: not when nothing reads it.
export function offered(row: ParamRow): boolean {
    return row.readBy !== 'nothing';
}

// A parameter's value as a condition of another parameter reads it: a switch as 0 or
// 1, any other number as the whole number nearest to it, within its slider.
export function conditionValue(row: ParamRow, value: number): number {
    if (typeof row.default === 'boolean') return value !== 0 && !Number.isNaN(value) ? 1 : 0;
    const whole = Math.round(value);
    return row.transform !== 'None' && row.min < row.max ? Math.min(row.max, Math.max(row.min, whole)) : whole;
}

// Whether the engine reads `row` of a block of type `type` with these values (by
// parameter index; the catalogue default where unset): every condition holds.
export function inUse(type: number, row: ParamRow, value: (index: number) => number): boolean {
    return row.readWhen.every((c) => {
        const i = findParam(type, c.key);
        return i < 0 || c.values.includes(conditionValue(BLOCKS[type].params[i], value(i)));
    });
}

// When the engine reads `row`, for the note beside a control it does not read now:
// "Used while Sync to the beat is on", "Used with Type: Peaking or Band-pass".
export function whenUsed(type: number, row: ParamRow): string {
    const typeId = BLOCKS[type].id;
    const parts = row.readWhen.map((c) => {
        const other = BLOCKS[type].params[findParam(type, c.key)];
        if (!other) return '';
        const style = styleOf(typeId, other);
        if (style.control === 'pattern') return 'the hits are spread evenly over the steps';
        if (typeof other.default === 'boolean') return `${style.label} is ${c.values.includes(1) ? 'on' : 'off'}`;
        if (style.names) return `${style.label} is ${orList(c.values.map((v) => formatValue(style, v)))}`;
        const unit = style.unit ? ` ${style.unit}` : '';
        return `${style.label} is ${orList(c.values.map((v) => shownNumber(style, v)))}${unit}`;
    });
    return `Used while ${parts.filter(Boolean).join(' and ')}.`;
}

// "a", "a or b", "a, b or c".
function orList(items: string[]): string {
    return items.length < 2 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} or ${items[items.length - 1]}`;
}

// The note beside a control whose changes the engine takes only when the block is
// made or loaded.
export const LOADED_ONLY = 'Takes effect the next time the patch opens.';
