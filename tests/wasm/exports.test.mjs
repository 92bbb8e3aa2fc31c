// The export layer of the WebAssembly build: pictures and periods bit for bit as
// natively, the event log and readouts as the native render tool reports them, and
// bad arguments answered with error codes, after which the module still works.
//
//   QUILLORN_WASM_MODULE=.../quillorn.wasm QUILLORN_TABLE_PICTURES=.../quillorn_table_pictures \
//   QUILLORN_RENDER=.../quillorn-render node --test tests/wasm/exports.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventTypes, loadQuillorn } from '../../engine/wasm/quillorn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const q = await loadQuillorn(fs.readFileSync(process.env.QUILLORN_WASM_MODULE));
const x = q.exports;
const readouts = fs.readFileSync(path.join(here, 'readouts.quillorn'), 'utf8');

const OK = 0, ENGINE = -1, ARGUMENT = -2, BUFFER = -3, LOAD = -4, KEY = -7;

function bitsOf(floats) {
    return Array.from(new Uint32Array(floats.buffer, floats.byteOffset, floats.length), (b) => b.toString(16).padStart(8, '0'));
}

describe('wavetable pictures and periods', () => {
    const lines = execFileSync(process.env.QUILLORN_TABLE_PICTURES, { encoding: 'utf8' }).trim().split('\n');

    it('match the native functions bit for bit', () => {
        let pictures = 0;
        for (const line of lines.filter((l) => l.startsWith('picture '))) {
            const [, table, position, n, zoom, ...bits] = line.split(' ');
            const got = q.tablePicture(Number(table), Number(position), Number(n), Number(zoom));
            assert.equal(got.length, Number(n), line.slice(0, 40));
            assert.deepEqual(bitsOf(got), bits, `picture ${table} ${position} ${n} ${zoom}`);
            ++pictures;
        }
        assert.ok(pictures >= 27);
        for (const line of lines.filter((l) => l.startsWith('period '))) {
            const [, table, period] = line.split(' ').map(Number);
            assert.equal(x.ql_table_period(table), period, `period of table ${table}`);
        }
    });

    it('are drawn from -1 to 1 and fill the buffer the page gives', () => {
        const ptr = q.alloc(240 * 4);
        try {
            assert.equal(x.ql_table_picture(ptr, 2, 0.5, 240, 1), 240);
            const picture = q.view(Float32Array, ptr, 240);
            const peak = Math.max(...picture.map(Math.abs));
            assert.ok(peak > 0.5 && peak <= 1, `peak ${peak}`);
        } finally {
            q.free(ptr);
        }
    });
});

describe('events and readouts', () => {
    it('give the event log that the native render tool writes', () => {
        const csv = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quillorn-wasm-')), 'events.csv');
        execFileSync(process.env.QUILLORN_RENDER, [path.join(here, 'readouts.quillorn'), '--seconds', '1', '--events', csv, '--quiet']);
        const native = fs
            .readFileSync(csv, 'utf8')
            .trim()
            .split('\n')
            .slice(1)
            .map((line) => {
                const [sample, tick, type, block, , other] = line.split(',');
                return { sample: Number(sample), tick: Number(tick), type, block: Number(block), other: Number(other) };
            });
        const engine = q.create({ sampleRate: 48000 });
        try {
            engine.load(readouts);
            const events = [];
            for (let done = 0; done < 48000; done += 480) {
                engine.process(480);
                events.push(...engine.events());
                engine.clearEvents();
            }
            assert.ok(native.length > 10);
            assert.deepEqual(events, native);
            assert.deepEqual(new Set(events.map((e) => e.type)), new Set(['Connect', 'GateOn', 'Emit', 'Hit']));
            assert.equal(engine.droppedEvents, 0);
        } finally {
            engine.destroy();
        }
    });

    it('show links, monitors, particles and beams of the running world', () => {
        const engine = q.create({ sampleRate: 48000 });
        try {
            engine.load(readouts);
            const id = (key) => engine.idOf(key);
            engine.process(24000);
            const pairs = engine.connections();
            const linked = [];
            for (let i = 0; i < pairs.length; i += 2) linked.push([pairs[i], pairs[i + 1]].sort((a, b) => a - b).join('-'));
            assert.deepEqual(linked.sort(), [[id('tone'), id('power')], [id('tone'), id('comp')]].map((p) => p.sort((a, b) => a - b).join('-')).sort());
            assert.equal(engine.connections(1).length, 2, 'a capacity of one pair');

            const monitors = engine.monitors();
            assert.deepEqual(monitors.map((m) => m.id), [id('comp'), id('chance')]);
            assert.ok(monitors[0].values[0] > -100, `the compressor hears the tone: ${monitors[0].values}`);
            assert.deepEqual(engine.monitors(1).map((m) => m.id), [id('comp')]);

            const particles = engine.particles();
            assert.equal(particles.length % 7, 0);
            assert.ok(particles.length / 7 >= 2, `${particles.length / 7} particles`);
            for (let i = 0; i < particles.length; i += 7) {
                assert.ok(particles[i + 4] > 0, 'life left');
                assert.ok(particles[i + 5] >= 2 && particles[i + 5] < 3, 'value in [2, 3)');
            }
            const beams = engine.beams();
            assert.ok(beams.length >= 5 && beams.length % 5 === 0);
            assert.equal(beams[0], id('laser'));
            assert.deepEqual(engine.playheads(), []);
        } finally {
            engine.destroy();
        }
    });
});

describe('bad arguments', () => {
    it('return error codes and never trap', () => {
        const engine = x.ql_create(48000, 1);
        assert.ok(engine > 0);
        const gone = x.ql_create(48000, 2);
        assert.equal(x.ql_destroy(gone), OK);
        const buffer = q.alloc(64 * 4);
        const end = q.memory.buffer.byteLength;
        const cases = [
            ['rate too low', () => x.ql_create(1000, 1), ARGUMENT],
            ['negative seed', () => x.ql_create(48000, -1), ARGUMENT],
            ['fractional seed', () => x.ql_create(48000, 0.5), ARGUMENT],
            ['null engine', () => x.ql_process(0, 0, 0, buffer, buffer, 16), ENGINE],
            ['destroyed engine', () => x.ql_process(gone, 0, 0, buffer, buffer, 16), ENGINE],
            ['destroyed twice', () => x.ql_destroy(gone), ENGINE],
            ['negative frame count', () => x.ql_process(engine, 0, 0, buffer, buffer, -1), ARGUMENT],
            ['null output', () => x.ql_process(engine, 0, 0, 0, buffer, 16), BUFFER],
            ['output past the memory', () => x.ql_process(engine, 0, 0, buffer, end - 8, 16), BUFFER],
            ['input past the memory', () => x.ql_process(engine, end - 4, 0, buffer, buffer, 16), BUFFER],
            ['negative event capacity', () => x.ql_events(engine, buffer, -1), ARGUMENT],
            ['null event buffer', () => x.ql_events(engine, 0, 4), BUFFER],
            ['monitors past the memory', () => x.ql_monitors(engine, end - 20, 2), BUFFER],
            ['unaligned particle buffer', () => x.ql_particles(engine, buffer + 4, 1), BUFFER],
            ['unknown command kind', () => x.ql_push(engine, 99, 1, 8, 0, 0, 0, 0, -1), ARGUMENT],
            ['unknown block type', () => x.ql_push(engine, 0, 1, 999, 0, 0, 0, 0, -1), ARGUMENT],
            ['fractional atSample', () => x.ql_push(engine, 3, 1, 8, 0, 0, 0, 0, 1.5), ARGUMENT],
            ['push to a destroyed engine', () => x.ql_push(gone, 0, 1, 8, 0, 0, 0, 0, -1), ENGINE],
            ['negative patch length', () => x.ql_load(engine, buffer, -1, 0, 0), ARGUMENT],
            ['patch past the memory', () => x.ql_load(engine, end - 4, 64, 0, 0), BUFFER],
            ['negative picture count', () => x.ql_table_picture(buffer, 0, 0.5, -1, 1), ARGUMENT],
            ['null picture buffer', () => x.ql_table_picture(0, 0, 0.5, 8, 1), BUFFER],
            ['picture past the memory', () => x.ql_table_picture(end - 4, 0, 0.5, 8, 1), BUFFER],
            ['key of a block not in the patch', () => x.ql_id_of(engine, buffer, 4), KEY],
            ['sample for a world without that block', () => x.ql_attach_sample(engine, buffer, 4, buffer, 0, 8, 0), KEY],
            ['negative sample frames', () => x.ql_attach_sample(engine, buffer, 4, buffer, 0, -8, 0), ARGUMENT],
            ['message into too small a buffer', () => x.ql_error(buffer, 1), BUFFER],
        ];
        for (const [what, call, code] of cases) assert.equal(call(), code, what);
        // The module still renders.
        assert.equal(x.ql_process(engine, 0, 0, buffer, buffer + 128, 32), OK);
        assert.equal(x.ql_destroy(engine), OK);
        q.free(buffer);
    });

    it('a patch that does not load says why and leaves an empty world', () => {
        const engine = q.create({ sampleRate: 44100 });
        try {
            const cases = [
                ['{"format": "quillorn.patch", "version": 2, "blocks": [', /patch/],
                ['{"format": "quillorn.patch", "version": 2}', /blocks/],
                ['[1, 2, 3]', /blocks/],
            ];
            for (const [text, why] of cases) {
                assert.throws(() => engine.load(text), (e) => e.code === LOAD && why.test(e.message), text);
                assert.equal(engine.sampleCounter, 0);
                assert.deepEqual(engine.connections(), new Uint32Array(0));
                const { left } = engine.process(64);
                assert.ok(left.every((v) => v === 0));
            }
            assert.throws(() => engine.load(readouts, '[{"op": "explode", "atSample": 0}]'), (e) => e.code === LOAD && /script/.test(e.message));
            engine.load(readouts);
            assert.throws(() => engine.attachSample('tone', new Float32Array(16)), (e) => e.code === KEY);
            assert.throws(() => engine.idOf('no-such-block'), (e) => e.code === KEY && /no-such-block/.test(e.message));
        } finally {
            engine.destroy();
        }
    });

    it('a failed call leaves a message that fits the buffer it asks for', () => {
        assert.equal(x.ql_create(7, 1), ARGUMENT);
        const length = x.ql_error(0, 0);
        assert.ok(length > 10);
        assert.match(q.lastError(), /sample rate/);
        assert.equal(eventTypes.length, 12);
    });
});
