// The golden renders' case list and stored hashes, for the checks that render them
// (natively through quillorn-render, and through the WebAssembly build).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const goldenDir = path.dirname(fileURLToPath(import.meta.url));
export const hashesFile = path.join(goldenDir, 'hashes.txt');

// [{ name, args }] from cases.txt: each case's render-tool options, split at spaces.
export function readCases(file = path.join(goldenDir, 'cases.txt')) {
    return fs
        .readFileSync(file, 'utf8')
        .split('\n')
        .map((line) => line.trim())
        .filter((line) => line && !line.startsWith('#'))
        .map((line) => {
            const [name, ...args] = line.split(/\s+/);
            return { name, args };
        });
}

// The options of a case as a record: { patch, script, seconds, rate, input, samples: [[key, file]], segment }.
// Paths stay relative to the golden folder.
export function caseOptions(args) {
    const o = { patch: null, script: null, seconds: 4, rate: 48000, input: 'none', samples: [], segment: 1 };
    for (let i = 0; i < args.length; ++i) {
        const a = args[i];
        const value = () => {
            if (i + 1 >= args.length) throw new Error(`${a} needs a value`);
            return args[++i];
        };
        if (a === '--script' || a === '-s') o.script = value();
        else if (a === '--seconds' || a === '-t') o.seconds = Number(value());
        else if (a === '--rate' || a === '-r') o.rate = Number(value());
        else if (a === '--input' || a === '-i') o.input = value();
        else if (a === '--segment') o.segment = Number(value());
        else if (a === '--sample') {
            const s = value();
            const eq = s.indexOf('=');
            o.samples.push([s.slice(0, eq), s.slice(eq + 1)]);
        } else if (a.startsWith('-')) throw new Error(`golden cases cannot use ${a}`);
        else o.patch = a;
    }
    return o;
}

// Map of case name -> array of segment hashes (hex text) from hashes.txt.
export function readHashes(file = hashesFile) {
    const hashes = new Map();
    if (!fs.existsSync(file)) return hashes;
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const t = line.trim();
        if (!t || t.startsWith('#')) continue;
        const [name, index, hash] = t.split(/\s+/);
        if (!hashes.has(name)) hashes.set(name, []);
        hashes.get(name)[Number(index)] = hash;
    }
    return hashes;
}

export function writeHashes(results, file = hashesFile) {
    const lines = [
        '# Segment hashes of the golden renders (cases.txt), one per second of output:',
        '# case, segment, 64-bit FNV-1a of the output frames. Written by scripts/update-golden.',
    ];
    for (const [name, list] of results) list.forEach((h, i) => lines.push(`${name} ${i} ${h}`));
    fs.writeFileSync(file, lines.join('\n') + '\n');
}

// Compares one case's hashes with the stored ones; returns a list of differences.
export function compare(name, got, stored) {
    const want = stored.get(name);
    if (!want) return [`${name}: no stored hashes (run scripts/update-golden)`];
    const problems = [];
    const n = Math.max(want.length, got.length);
    for (let i = 0; i < n; ++i)
        if (want[i] !== got[i]) problems.push(`${name} segment ${i}: ${got[i] ?? 'missing'}, stored ${want[i] ?? 'none'}`);
    return problems;
}

// The render tool's segment hash: 64-bit FNV-1a over the bit patterns of each
// frame's left and right floats, every NaN as one canonical NaN. Kept as two
// 32-bit halves; the prime is 2^40 + 0x1b3.
export class SegmentHash {
    constructor() {
        this.reset();
    }
    reset() {
        this.lo = 0x84222325;
        this.hi = 0xcbf29ce4;
    }
    addWord(word) {
        let { lo, hi } = this;
        for (let i = 0; i < 4; ++i) {
            lo = (lo ^ ((word >>> (8 * i)) & 0xff)) >>> 0;
            const product = lo * 0x1b3; // below 2^41: exact
            hi = (hi * 0x1b3 + Math.floor(product / 4294967296) + ((lo << 8) >>> 0)) % 4294967296;
            lo = product % 4294967296;
        }
        this.lo = lo;
        this.hi = hi;
    }
    add(left, right) {
        const l = new Uint32Array(left.buffer, left.byteOffset, left.length);
        const r = new Uint32Array(right.buffer, right.byteOffset, right.length);
        for (let i = 0; i < left.length; ++i) {
            this.addWord(Number.isNaN(left[i]) ? 0x7fc00000 : l[i]);
            this.addWord(Number.isNaN(right[i]) ? 0x7fc00000 : r[i]);
        }
    }
    hex() {
        return this.hi.toString(16).padStart(8, '0') + this.lo.toString(16).padStart(8, '0');
    }
}

// A WAV file's channels as Float32Arrays, for 16-bit PCM and 32-bit float, as
// libsndfile reads them (PCM divided by 32768).
export function readWav(file) {
    const b = fs.readFileSync(file);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${file}: not a WAV file`);
    let format = null;
    for (let at = 12; at + 8 <= b.length; ) {
        const id = b.toString('ascii', at, at + 4);
        const size = b.readUInt32LE(at + 4);
        const body = at + 8;
        if (id === 'fmt ') format = { code: b.readUInt16LE(body), channels: b.readUInt16LE(body + 2), rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
        if (id === 'data') {
            if (!format) throw new Error(`${file}: data before format`);
            const { code, channels, rate, bits } = format;
            const width = bits / 8;
            const frames = Math.floor(size / (width * channels));
            const out = Array.from({ length: channels }, () => new Float32Array(frames));
            for (let i = 0; i < frames; ++i)
                for (let c = 0; c < channels; ++c) {
                    const o = body + (i * channels + c) * width;
                    if (code === 1 && bits === 16) out[c][i] = b.readInt16LE(o) / 32768;
                    else if (code === 3 && bits === 32) out[c][i] = b.readFloatLE(o);
                    else throw new Error(`${file}: only 16-bit PCM and 32-bit float are read here`);
                }
            return { rate, channels: out };
        }
        at = body + size + (size & 1);
    }
    throw new Error(`${file}: no audio data`);
}
