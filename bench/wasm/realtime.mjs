// The benchmark patches through the engine's WebAssembly build under node, beside
// the native build: real-time factor (audio seconds per wall second, one core) in
// 512-frame calls at 48 kHz after two seconds of warm-up, and the worst call.
//
//   node bench/wasm/realtime.mjs build/bench [dense-typical ...]
//
// BUILD is a build folder made by scripts/bench: its WebAssembly module
// (wasm/engine/wasm/quillorn.wasm) and, for the native figure, bench/quillorn_bench.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadQuillorn } from '../../engine/wasm/quillorn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const patches = path.join(here, '..', 'patches');
const [build, ...names] = process.argv.slice(2);
if (!build) {
    console.error('usage: node bench/wasm/realtime.mjs BUILD [patch ...]');
    process.exit(2);
}
const all = ['dense-typical', 'poly', 'particles-max', 'stages'];
const chosen = names.length ? names : ['dense-typical'];
const rate = 48000, call = 512, seconds = 10;

const q = await loadQuillorn(fs.readFileSync(path.join(build, 'wasm', 'engine', 'wasm', 'quillorn.wasm')));

function wasmFigures(name) {
    const engine = q.create({ sampleRate: rate });
    try {
        const script = path.join(patches, `${name}.script.json`);
        engine.load(fs.readFileSync(path.join(patches, `${name}.quillorn`), 'utf8'), fs.existsSync(script) ? fs.readFileSync(script, 'utf8') : null);
        for (let done = 0; done < 2 * rate; done += call) engine.process(call);
        let worst = 0;
        const calls = Math.ceil((seconds * rate) / call);
        const start = process.hrtime.bigint();
        for (let i = 0; i < calls; ++i) {
            const t = process.hrtime.bigint();
            engine.process(call);
            worst = Math.max(worst, Number(process.hrtime.bigint() - t) / 1e6);
        }
        const wall = Number(process.hrtime.bigint() - start) / 1e9;
        return { realtime: (calls * call) / rate / wall, worst };
    } finally {
        engine.destroy();
    }
}

function nativeFigures(name) {
    const bench = path.join(build, 'bench', 'quillorn_bench');
    if (!fs.existsSync(bench)) return null;
    const index = all.indexOf(name);
    const out = execFileSync(bench, [`--benchmark_filter=BM_Patch_Render/${index}$`, '--benchmark_format=json', '--benchmark_min_time=3'], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
    });
    const run = JSON.parse(out).benchmarks[0];
    return { realtime: run.realtime_factor, worst: run.worst_call_ms };
}

for (const name of chosen) {
    if (!all.includes(name)) throw new Error(`no benchmark patch ${name}`);
    const wasm = wasmFigures(name);
    const native = nativeFigures(name);
    const line = [`${name}: WebAssembly ${wasm.realtime.toFixed(2)}x real time (worst call ${wasm.worst.toFixed(2)} ms)`];
    if (native)
        line.push(`native ${native.realtime.toFixed(2)}x (worst call ${native.worst.toFixed(2)} ms)`, `WebAssembly at ${((100 * wasm.realtime) / native.realtime).toFixed(0)}% of native`);
    console.log(line.join('; '));
}
