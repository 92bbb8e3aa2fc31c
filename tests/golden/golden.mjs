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
