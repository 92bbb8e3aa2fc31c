// Sample state of sampler blocks ("ql_sampleInfo") and the inspector's sample
// section: choose a file, load a sound by address, record, generate, reveal.
import { el } from './panels';
import type { Payload } from './bridge';
import type { SampleState } from './history';
import { soundAddress } from './soundref';

export interface SampleInfo {
    id: number;
    key: string;
    missing: boolean;
    loading: boolean;
    stage: number;
    track?: string;
    duration?: number;
    sampleRate?: number;
    preview?: number[];
    // The loader's message when the key's last load failed.
    error?: string;
    params: Record<string, unknown>;
    // A recording or generated sample the program could not write (a full disk),
    // kept in memory until written.
    unsaved?: { reason: string; seconds: number };
    // The record of the loaded sample's track in the patch's "refs".
    ref?: Record<string, unknown>;
    // Present when the user chose this state (a file, a drop, a sound, a take, a
    // clear): what the block had before, for the undo history.
    chosen?: SampleState;
}

function isRecord(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

const MAX_PREVIEW = 4000;

export function readSampleInfo(p: Payload): SampleInfo | null {
    if (typeof p.key !== 'string' || p.key === '') return null;
    const info: SampleInfo = {
        id: typeof p.id === 'number' ? p.id : 0,
        key: p.key,
        missing: p.missing === true,
        loading: p.loading === true,
        stage: typeof p.stage === 'number' ? p.stage : 0,
        params: p.params !== null && typeof p.params === 'object' && !Array.isArray(p.params) ? (p.params as Record<string, unknown>) : {},
    };
    if (typeof p.track === 'string') info.track = p.track;
    if (typeof p.error === 'string' && p.error !== '') info.error = p.error;
    if (typeof p.duration === 'number' && Number.isFinite(p.duration) && p.duration >= 0) info.duration = p.duration;
    if (typeof p.sampleRate === 'number' && p.sampleRate > 0) info.sampleRate = p.sampleRate;
    const unsaved = p.unsaved;
    if (unsaved !== null && typeof unsaved === 'object' && !Array.isArray(unsaved)) {
        const u = unsaved as Record<string, unknown>;
        info.unsaved = {
            reason: typeof u.reason === 'string' ? u.reason : '',
            seconds: typeof u.seconds === 'number' && Number.isFinite(u.seconds) ? u.seconds : 0,
        };
    }
    if (isRecord(p.ref)) info.ref = p.ref;
    if (isRecord(p.chosen) && isRecord(p.chosen.params))
        info.chosen = { params: p.chosen.params, ref: isRecord(p.chosen.ref) ? p.chosen.ref : null };
    if (Array.isArray(p.preview))
        info.preview = p.preview.slice(0, MAX_PREVIEW).map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0));
    return info;
}

export function sampleStatus(info: SampleInfo | undefined): string {
    if (!info) return 'No sample';
    if (info.unsaved) {
        const why = info.unsaved.reason || 'It could not be written.';
        return `Not saved: ${why} The take (${info.unsaved.seconds.toFixed(1)} s) is kept until it can be: free some space and save it again.`;
    }
    const name = typeof info.params.trackName === 'string' && info.params.trackName ? info.params.trackName : info.track ?? '';
    if (info.loading) return name ? `Loading ${name}…` : 'Loading…';
    if (info.missing && !info.error) return name ? `Missing: ${name}` : 'The sample is missing';
    // A sample that stays while a newer choice failed, with why.
    if (info.duration !== undefined)
        return `${name || 'Sample'} · ${info.duration.toFixed(2)} s` + (info.error ? ` (not loaded: ${info.error})` : '');
    // What is there is no sample, or could not be fetched: the message says what is so.
    if (info.error) return name ? `${name} is not loaded: ${info.error}` : `Not loaded: ${info.error}`;
    return 'No sample';
}

// The peaks as a waveform, mirrored around the middle.
export function drawWaveform(canvas: HTMLCanvasElement, peaks: number[] | undefined, colour: string): void {
    const c = canvas.getContext('2d');
    if (!c) return;
    const w = canvas.width;
    const h = canvas.height;
    c.fillStyle = '#1b1f28';
    c.fillRect(0, 0, w, h);
    if (!peaks || peaks.length === 0) return;
    let max = 0;
    for (const v of peaks) max = Math.max(max, Math.abs(v));
    const scale = max > 0 ? (h / 2 - 2) / max : 0;
    c.fillStyle = colour;
    for (let x = 0; x < w; ++x) {
        const from = Math.floor((x / w) * peaks.length);
        const to = Math.max(from + 1, Math.floor(((x + 1) / w) * peaks.length));
        let m = 0;
        for (let i = from; i < to && i < peaks.length; ++i) m = Math.max(m, Math.abs(peaks[i]));
        const y = m * scale;
        c.fillRect(x, h / 2 - y, 1, Math.max(1, 2 * y));
    }
}

// A plucked string (Karplus-Strong), the sound a generated-sample block sends
// when asked to generate: `seconds` long at `rate`, pitched at `hz`.
export function pluck(hz: number, seconds: number, rate: number, seed = 1): number[] {
    const n = Math.max(1, Math.round(seconds * rate));
    const period = Math.max(2, Math.round(rate / hz));
    const ring = new Float32Array(period);
    let s = seed >>> 0 || 1;
    for (let i = 0; i < period; ++i) {
        s ^= s << 13;
        s ^= s >>> 17;
        s ^= s << 5;
        ring[i] = ((s >>> 0) / 4294967296) * 2 - 1;
    }
    const out: number[] = new Array(n);
    for (let i = 0; i < n; ++i) {
        const j = i % period;
        const next = ring[(j + 1) % period];
        const v = ring[j];
        out[i] = Math.round(v * 0.8 * 1e5) / 1e5;
        ring[j] = 0.498 * (v + next);
    }
    return out;
}

// The "ql_loadUrl" payload for a sound address typed on the page. Only secure
// web addresses (and loopback ones, for local servers) are taken; the sound's id
// comes from the address (see soundref.ts).
export function loadUrlPayload(id: number, stage: number, url: string, convolver: boolean): Payload | null {
    let u: URL;
    try {
        u = new URL(url.trim());
    } catch {
        return null;
    }
    const loopback = u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
    if (u.protocol !== 'https:' && !loopback) return null;
    const sound = soundAddress(u);
    const file = fileName(u.pathname.split('/').filter(Boolean).pop() || 'sound').replace(/\.[a-z0-9]+$/i, '');
    const name = sound.service ? `Sound ${sound.id}` : file;
    return {
        id,
        stage,
        ref: { provider: 'freesound', id: sound.id, name, preview: sound.preview, url: sound.page },
        display: { trackName: name.toUpperCase().slice(0, 30), user: u.hostname, permalink: sound.page },
        maxSeconds: convolver ? 2.5 : 0,
    };
}

// A path segment as text; one with a broken escape stays as it is.
function fileName(segment: string): string {
    try {
        return decodeURIComponent(segment);
    } catch {
        return segment;
    }
}

export { el };
