// The golden renders through the WebAssembly build: every case gives the segment
// hashes stored for the native render tool, bit for bit.
//
//   QUILLORN_WASM_MODULE=build/test/wasm/engine/wasm/quillorn.wasm node --test tests/wasm/golden.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { caseOptions, compare, goldenDir, readCases, readHashes, readWav, SegmentHash } from '../golden/golden.mjs';
import { loadQuillorn } from '../../engine/wasm/quillorn.mjs';

const q = await loadQuillorn(fs.readFileSync(process.env.QUILLORN_WASM_MODULE));
const stored = readHashes();

// Renders a golden case in calls of `block` frames; returns its segment hashes.
function renderCase(args, block) {
    const o = caseOptions(args);
    const file = (name) => path.join(goldenDir, name);
    const engine = q.create({ sampleRate: o.rate });
    try {
        engine.load(fs.readFileSync(file(o.patch), 'utf8'), o.script ? fs.readFileSync(file(o.script), 'utf8') : null);
        for (const [key, name] of o.samples) {
            const { rate, channels } = readWav(file(name));
            engine.attachSample(key, channels[0], channels[1] ?? null, rate);
        }
        let input = null;
        if (o.input !== 'none') {
            input = readWav(file(o.input));
            assert.equal(input.rate, o.rate, 'golden inputs are at the render rate');
        }
        const total = Math.floor(o.seconds * o.rate + 0.5);
        const segment = Math.max(1, Math.floor(o.segment * o.rate + 0.5));
        const hashes = [];
        const hash = new SegmentHash();
        const inL = new Float32Array(block), inR = new Float32Array(block);
        let inSegment = 0;
        for (let done = 0; done < total; ) {
            const n = Math.min(block, total - done);
            if (input) {
                const [l, r] = input.channels;
                for (let i = 0; i < n; ++i) {
                    inL[i] = l[done + i] ?? 0;
                    if (r) inR[i] = r[done + i] ?? 0;
                }
            }
            const { left, right } = engine.process(n, input ? inL : null, input?.channels[1] ? inR : null);
            engine.clearEvents();
            for (let i = 0; i < n; ) {
                const take = Math.min(n - i, segment - inSegment);
                hash.add(left.subarray(i, i + take), right.subarray(i, i + take));
                i += take;
                inSegment += take;
                if (inSegment === segment) {
                    hashes.push(hash.hex());
                    hash.reset();
                    inSegment = 0;
                }
            }
            done += n;
        }
        if (inSegment > 0) hashes.push(hash.hex());
        return hashes;
    } finally {
        engine.destroy();
    }
}

// Cases whose WebAssembly render is known to differ from the native one, and why.
// They still render and compare, reported as to-do, until the difference is mended.
const knownDifferences = new Map([]);

for (const { name, args } of readCases()) {
    test(`${name} renders as natively`, { todo: knownDifferences.get(name) }, () => {
        assert.deepEqual(compare(name, renderCase(args, 512), stored), []);
    });
}

test('a second engine in the same module, in calls of another size, renders the same', () => {
    const [first] = readCases();
    assert.deepEqual(compare(first.name, renderCase(first.args, 37), stored), []);
});
