// Writes the benchmark patches of this folder (run it after changing it, and
// commit what it writes):
//
//   node bench/patches/make-patches.mjs
//
// - dense-typical: 12 clusters of four powered tones sharing a filter, chorus,
//   reverb, tempo-synced stereo delay and compressor, and ten emitters striking the
//   tones: 130 blocks, about 50 voices;
// - poly: 8 polyphonic MIDI controllers, each with four tones and wavetables and a
//   filter; the script holds nine notes on every controller: 288 voices;
// - particles-max: 64 emitters firing every fourth tick into a field of 192
//   noise sources and voids, so that 4096 particles live;
// - stages: 8 powered stage blocks, each playing a sub-patch of two powered tones, a
//   wavetable, a filter and a reverb.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function write(name, title, seed, blocks, macros = []) {
    const patch = { format: 'quillorn.patch', version: 2, seed, tempo: 120, meta: { title }, blocks };
    if (macros.length) patch.macros = macros;
    // One block a line, so that a diff shows which block changed.
    const text = JSON.stringify({ ...patch, blocks: undefined, macros: undefined }, null, 2).replace(/\n}$/, '');
    const body = (list) => list.map((b) => '    ' + JSON.stringify(b)).join(',\n');
    let out = `${text},\n  "blocks": [\n${body(blocks)}\n  ]`;
    if (macros.length)
        out += `,\n  "macros": [\n${macros.map((m) => `    {"block": ${JSON.stringify(m.block)}, "blocks": [\n${m.blocks.map((b) => '      ' + JSON.stringify(b)).join(',\n')}\n    ]}`).join(',\n')}\n  ]`;
    out += '\n}\n';
    fs.writeFileSync(path.join(here, `${name}.quillorn`), out);
}

// ---- dense-typical -------------------------------------------------------------
{
    const blocks = [];
    const corners = [[-3, -3], [3, -3], [-3, 3], [3, 3]];
    for (let k = 0; k < 12; ++k) {
        const cx = (k % 4) * 40, cy = Math.floor(k / 4) * 40;
        const at = (dx, dy) => ({ x: cx + dx, y: cy + dy });
        corners.forEach(([dx, dy], i) =>
            blocks.push({ id: `c${k}-tone${i}`, type: 'source.tone', ...at(dx, dy), params: { waveform: (k + i) % 4, transpose: ((k * 5 + i * 7) % 24) - 12 } }),
        );
        blocks.push({ id: `c${k}-power`, type: 'power.power', ...at(0, 0) });
        blocks.push({ id: `c${k}-filter`, type: 'fx.filter', ...at(1, 0), params: { frequency: 800 + 150 * k, Q: 1.2 } });
        blocks.push({ id: `c${k}-chorus`, type: 'fx.chorus', ...at(-1, 0) });
        blocks.push({ id: `c${k}-reverb`, type: 'fx.reverb', ...at(0, 1), params: { mix: 0.3 } });
        blocks.push({ id: `c${k}-delay`, type: 'fx.stereo-delay', ...at(0, -1), params: { sync: true, delayBeats: 0.75, feedback: 0.35, mix: 0.3 } });
        blocks.push({ id: `c${k}-compressor`, type: 'fx.compressor', ...at(1, 1) });
    }
    // Emitters beside ten of the clusters, firing across their tones.
    for (let k = 0; k < 10; ++k) {
        const cx = (k % 4) * 40, cy = Math.floor(k / 4) * 40;
        blocks.push({ id: `emitter${k}`, type: 'power.emitter', x: cx - 7, y: cy - 3, params: { angle: 0, speed: 3, rate: 30 + 7 * k, range: 240, selfPoweredMode: true } });
    }
    write('dense-typical', 'Benchmark: 12 clusters of four powered tones through filter, chorus, reverb, synced delay and compressor, with emitters', 11, blocks);
}

// ---- poly ----------------------------------------------------------------------
{
    const blocks = [];
    const around = [[-3, 0], [3, 0], [0, -3], [0, 3]];
    for (let k = 0; k < 8; ++k) {
        const cx = (k % 4) * 40, cy = Math.floor(k / 4) * 40;
        blocks.push({ id: `midi${k}`, type: 'input.midi-controller', x: cx, y: cy, params: { isPolyphonic: true } });
        around.forEach(([dx, dy], i) =>
            blocks.push({ id: `m${k}-source${i}`, type: i % 2 ? 'source.wavetable' : 'source.tone', x: cx + dx, y: cy + dy, params: i % 2 ? { table: (k + i) % 9, position: 0.4 } : { waveform: (k + i) % 4 } }),
        );
        blocks.push({ id: `m${k}-filter`, type: 'fx.filter', x: cx + 1, y: cy + 1, params: { frequency: 2400 } });
    }
    write('poly', 'Benchmark: eight polyphonic MIDI controllers, each playing four sources (the script holds nine notes)', 12, blocks);
    const script = [];
    for (let n = 0; n < 9; ++n) script.push({ op: 'noteOn', atSample: 0, note: 48 + 3 * n, velocity: 0.8 });
    fs.writeFileSync(path.join(here, 'poly.script.json'), '[\n' + script.map((s) => '  ' + JSON.stringify(s)).join(',\n') + '\n]\n');
}

// ---- particles-max -------------------------------------------------------------
{
    const blocks = [];
    // 64 emitters on a ring, firing every fourth tick toward the middle, with
    // particles that live long enough (range / speed) for 4096 to fly at once.
    for (let k = 0; k < 64; ++k) {
        const a = (k / 64) * 2 * Math.PI;
        const x = Math.round(80 * Math.cos(a) * 100) / 100, y = Math.round(80 * Math.sin(a) * 100) / 100;
        const angle = Math.round(((a * 180) / Math.PI + 180 + (k % 7) - 3) * 100) / 100;
        blocks.push({ id: `emitter${k}`, type: 'power.emitter', x, y, params: { angle: angle > 180 ? angle - 360 : angle, speed: 1, rate: 1, range: 2000, selfPoweredMode: true } });
    }
    // 192 blocks in the field: noise sources (struck, they sound) and voids.
    for (let k = 0; k < 192; ++k) {
        const x = ((k % 16) - 7.5) * 9, y = (Math.floor(k / 16) - 5.5) * 11;
        blocks.push({ id: `field${k}`, type: k % 3 ? 'power.void' : 'source.noise', x, y });
    }
    write('particles-max', 'Benchmark: 64 emitters keeping 4096 particles in flight over a field of 192 blocks', 13, blocks);
}

// ---- stages --------------------------------------------------------------------
{
    const blocks = [];
    const macros = [];
    for (let k = 0; k < 8; ++k) {
        blocks.push({ id: `stage${k}`, type: 'source.stage', x: k * 20, y: 0, params: { gain: 0.5 } });
        blocks.push({ id: `power${k}`, type: 'power.power', x: k * 20, y: 3 });
        macros.push({
            block: `stage${k}`,
            blocks: [
                { id: 'tone-a', type: 'source.tone', x: -3, y: 0, params: { waveform: k % 4, transpose: k } },
                { id: 'tone-b', type: 'source.tone', x: 3, y: 0, params: { waveform: (k + 1) % 4, transpose: k + 7 } },
                { id: 'table', type: 'source.wavetable', x: 0, y: 3, params: { table: k, position: 0.5 } },
                { id: 'power', type: 'power.power', x: 0, y: 0 },
                { id: 'filter', type: 'fx.filter', x: 1, y: 1, params: { frequency: 1200 + 200 * k } },
                { id: 'reverb', type: 'fx.reverb', x: -1, y: 1, params: { mix: 0.3 } },
            ],
        });
    }
    write('stages', 'Benchmark: eight stage blocks, each playing a sub-patch of tones, a wavetable, a filter and a reverb', 14, blocks, macros);
}
