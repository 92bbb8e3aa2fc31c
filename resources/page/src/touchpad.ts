// The on-screen pad of a Touchpad block. Across, the pad is laid out in the
// block's key and scale (every semitone when it is chromatic), two octaves from
// the C below middle C (the block's transpose moves it by octaves in the engine);
// a press plays the note of its column, sliding across bends it through the
// layout, so the centre of another column is that column's note, and the height
// is the slide (0 at the bottom, 1 at the top). Each finger or pointer plays on a
// channel of its own, so its expression reaches only its own voice.
import { BLOCKS } from './catalogue';
import * as cmd from './commands';
import { PITCH_NAMES as KEY_NAMES, SCALES } from './values';

export const PAD_BASE_NOTE = 48; // C3
export const PAD_OCTAVES = 2;
const CHANNELS = 16;
// Expression is sent at most this often per finger (ms), and only when it moved.
const EXPRESSION_MS = 16;
const BEND_STEP = 0.01; // semitones
const SLIDE_STEP = 0.005;

export interface PadSettings {
    key: number; // 0 to 11, semitones above C
    scale: number; // index into SCALES
    chromatic: boolean;
}

const TOUCHPAD = BLOCKS.findIndex((r) => r.id === 'input.touchpad');

function wholeIn(v: number, lo: number, hi: number): number {
    const r = Math.round(v);
    return Number.isFinite(r) && r >= lo && r <= hi ? r : lo;
}

// The pad's settings from the block's parameter values (by catalogue index); a
// value out of range reads as the first choice.
export function padSettings(param: (key: string) => number): PadSettings {
    return {
        key: wholeIn(param('key'), 0, 11),
        scale: wholeIn(param('scale'), 0, SCALES.length - 1),
        chromatic: param('chromatic') !== 0 && !Number.isNaN(param('chromatic')),
    };
}

export function inScale(note: number, s: PadSettings): boolean {
    const pc = (((note - s.key) % 12) + 12) % 12;
    return SCALES[s.scale].steps.includes(pc);
}

// The notes of the pad's columns, low to high, ending on the key two octaves up.
export function padNotes(s: PadSettings): number[] {
    const base = PAD_BASE_NOTE + s.key;
    const out: number[] = [];
    for (let n = base; n <= base + 12 * PAD_OCTAVES; ++n) if (s.chromatic || inScale(n, s)) out.push(n);
    return out;
}

// The column under a position across the pad (0 to 1).
export function columnAt(notes: readonly number[], u: number): number {
    return Math.min(notes.length - 1, Math.max(0, Math.floor(u * notes.length)));
}

// The pitch at a position across the pad: each column's note at its centre, in
// straight lines between centres, held at the ends.
export function pitchAt(notes: readonly number[], u: number): number {
    const f = u * notes.length - 0.5;
    if (f <= 0) return notes[0];
    if (f >= notes.length - 1) return notes[notes.length - 1];
    const i = Math.floor(f);
    return notes[i] + (notes[i + 1] - notes[i]) * (f - i);
}

export function padTitle(s: PadSettings): string {
    return `${KEY_NAMES[s.key]} ${SCALES[s.scale].name.toLowerCase()}${s.chromatic ? ', chromatic' : ''}`;
}

// The Touchpad block the pad plays.
export interface PadTarget {
    id: number; // engine id in its world
    key: string;
    stage: number; // 0: the main world
    settings: PadSettings;
}

interface Touch {
    note: number;
    channel: number;
    bend: number;
    slide: number;
    sentAt: number;
    timer: ReturnType<typeof setTimeout> | null;
}

export class TouchpadPanel {
    readonly root = document.createElement('section');
    private canvas = document.createElement('canvas');
    private title = document.createElement('span');
    private toggle = document.createElement('button');
    private target: PadTarget | null = null;
    private notes: number[] = [];
    private touches = new Map<number, Touch>();
    private nextChannel = 0;
    private open = true;

    constructor(private readonly send: (commands: cmd.UiCommand[]) => void) {
        this.root.className = 'touchpad';
        this.root.hidden = true;
        const head = document.createElement('header');
        this.title.className = 'pad-title';
        this.toggle.type = 'button';
        this.toggle.className = 'pad-toggle';
        this.toggle.addEventListener('click', () => this.setOpen(!this.open));
        head.append(this.title, this.toggle);
        this.canvas.className = 'pad';
        this.root.append(head, this.canvas);
        this.setOpen(true);
        const c = this.canvas;
        c.addEventListener('pointerdown', (e) => this.press(e));
        c.addEventListener('pointermove', (e) => this.move(e));
        for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture'] as const) c.addEventListener(ev, (e) => this.lift(e.pointerId));
        c.addEventListener('contextmenu', (e) => e.preventDefault());
        new ResizeObserver(() => this.paint()).observe(c);
        // Notes never outlive the window's attention.
        window.addEventListener('blur', () => this.releaseAll());
        window.addEventListener('pagehide', () => this.releaseAll());
    }

    // Shows the pad for a block (hides it for none); a new block or new settings
    // end the notes still held.
    setTarget(t: PadTarget | null): void {
        const old = this.target;
        const same =
            old !== null && t !== null && old.id === t.id && old.stage === t.stage && old.key === t.key &&
            old.settings.key === t.settings.key && old.settings.scale === t.settings.scale && old.settings.chromatic === t.settings.chromatic;
        if (same || (old === null && t === null)) return;
        this.releaseAll();
        this.target = t;
        this.root.hidden = t === null;
        this.root.dataset.block = t ? t.key : '';
        if (!t) return;
        this.notes = padNotes(t.settings);
        this.title.textContent = `Touchpad · ${padTitle(t.settings)}`;
        this.paint();
    }

    // Pixels of the canvas's foot the pad covers (0 while it is hidden).
    cover(): number {
        return this.root.hidden ? 0 : this.root.offsetHeight + 8;
    }

    releaseAll(): void {
        for (const id of [...this.touches.keys()]) this.lift(id);
    }

    setOpen(open: boolean): void {
        this.open = open;
        this.root.classList.toggle('closed', !open);
        this.toggle.textContent = open ? 'Hide pad' : 'Show pad';
        this.toggle.setAttribute('aria-expanded', String(open));
        if (!open) this.releaseAll();
        else this.paint();
    }

    private position(e: PointerEvent): [number, number] {
        const r = this.canvas.getBoundingClientRect();
        const u = r.width > 0 ? (e.clientX - r.left) / r.width : 0;
        const v = r.height > 0 ? (e.clientY - r.top) / r.height : 0;
        return [Math.min(1, Math.max(0, u)), Math.min(1, Math.max(0, v))];
    }

    private press(e: PointerEvent): void {
        const t = this.target;
        if (!t || this.touches.has(e.pointerId) || this.notes.length === 0) return;
        if (e.pointerType === 'mouse' && e.button !== 0) return;
        e.preventDefault();
        try {
            this.canvas.setPointerCapture(e.pointerId);
        } catch {
            // A pointer the browser no longer tracks: its lift may not come, but
            // blur, hiding the pad or another block end the note all the same.
        }
        const [u, v] = this.position(e);
        const note = this.notes[columnAt(this.notes, u)];
        // A channel no other finger holds, turning round so a released note's
        // tail is not touched by the next press.
        let channel = this.nextChannel;
        for (let i = 0; i < CHANNELS; ++i) {
            const c = (this.nextChannel + i) % CHANNELS;
            if (![...this.touches.values()].some((x) => x.channel === c)) {
                channel = c;
                break;
            }
        }
        this.nextChannel = (channel + 1) % CHANNELS;
        const touch: Touch = { note, channel, bend: 0, slide: 1 - v, sentAt: performance.now(), timer: null };
        this.touches.set(e.pointerId, touch);
        const blockType = TOUCHPAD;
        this.send([
            cmd.note(t.stage, true, t.id, blockType, channel, note),
            cmd.expression(t.stage, t.id, blockType, channel, note, cmd.Expression.Slide, touch.slide),
        ]);
        this.paint();
    }

    private move(e: PointerEvent): void {
        const touch = this.touches.get(e.pointerId);
        const t = this.target;
        if (!touch || !t) return;
        const [u, v] = this.position(e);
        const bend = Math.round((pitchAt(this.notes, u) - touch.note) / BEND_STEP) * BEND_STEP;
        const slide = 1 - v;
        const out: cmd.UiCommand[] = [];
        if (Math.abs(bend - touch.bend) >= BEND_STEP / 2) {
            touch.bend = bend;
            out.push(cmd.expression(t.stage, t.id, TOUCHPAD, touch.channel, touch.note, cmd.Expression.Bend, bend));
        }
        if (Math.abs(slide - touch.slide) >= SLIDE_STEP) {
            touch.slide = slide;
            out.push(cmd.expression(t.stage, t.id, TOUCHPAD, touch.channel, touch.note, cmd.Expression.Slide, slide));
        }
        if (out.length === 0) return;
        this.paint();
        // At most one batch per interval; the latest values go out at its end.
        const wait = touch.sentAt + EXPRESSION_MS - performance.now();
        if (wait <= 0) {
            touch.sentAt = performance.now();
            this.send(out);
        } else if (!touch.timer) {
            touch.timer = setTimeout(() => {
                touch.timer = null;
                if (this.touches.get(e.pointerId) !== touch || !this.target) return;
                touch.sentAt = performance.now();
                this.send([
                    cmd.expression(t.stage, t.id, TOUCHPAD, touch.channel, touch.note, cmd.Expression.Bend, touch.bend),
                    cmd.expression(t.stage, t.id, TOUCHPAD, touch.channel, touch.note, cmd.Expression.Slide, touch.slide),
                ]);
            }, wait);
        }
    }

    private lift(pointerId: number): void {
        const touch = this.touches.get(pointerId);
        if (!touch) return;
        this.touches.delete(pointerId);
        if (touch.timer) clearTimeout(touch.timer);
        const t = this.target;
        if (t) this.send([cmd.note(t.stage, false, t.id, TOUCHPAD, touch.channel, touch.note)]);
        this.paint();
    }

    private paint(): void {
        const c = this.canvas;
        const w = c.clientWidth;
        const h = c.clientHeight;
        if (this.root.hidden || !this.open || w === 0 || h === 0 || !this.target) return;
        const dpr = window.devicePixelRatio || 1;
        if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
            c.width = Math.round(w * dpr);
            c.height = Math.round(h * dpr);
        }
        const g = c.getContext('2d');
        if (!g) return;
        g.setTransform(dpr, 0, 0, dpr, 0, 0);
        g.fillStyle = '#171a22';
        g.fillRect(0, 0, w, h);
        const s = this.target.settings;
        const n = this.notes.length;
        const held = new Set([...this.touches.values()].map((t) => t.note));
        g.font = '10px sans-serif';
        g.textAlign = 'center';
        g.textBaseline = 'bottom';
        for (let i = 0; i < n; ++i) {
            const note = this.notes[i];
            const x0 = Math.round((i * w) / n);
            const x1 = Math.round(((i + 1) * w) / n);
            const root = (((note - s.key) % 12) + 12) % 12 === 0;
            g.fillStyle = held.has(note) ? '#8bd17c' : root ? '#2f3a2c' : inScale(note, s) ? '#252b36' : '#1d2029';
            g.fillRect(x0 + 1, 0, x1 - x0 - 2, h);
            g.fillStyle = root ? '#cfe8c6' : '#8f98aa';
            if (x1 - x0 >= 14) g.fillText(KEY_NAMES[((note % 12) + 12) % 12], (x0 + x1) / 2, h - 3);
        }
        // Each finger: where it is now (its pitch across, its slide up).
        g.strokeStyle = '#ffffff';
        g.lineWidth = 2;
        for (const t of this.touches.values()) {
            const i = this.notes.indexOf(t.note);
            const f = i < 0 ? 0 : i + 0.5;
            // The column position whose pitch is note + bend.
            let u = f / n;
            for (let k = 0; k + 1 < n; ++k) {
                const a = this.notes[k], b = this.notes[k + 1], p = t.note + t.bend;
                if (p >= a && p <= b) {
                    u = (k + 0.5 + (b > a ? (p - a) / (b - a) : 0)) / n;
                    break;
                }
            }
            g.beginPath();
            g.arc(u * w, (1 - t.slide) * h, 9, 0, 2 * Math.PI);
            g.stroke();
        }
    }
}
