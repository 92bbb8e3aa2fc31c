// Compares two 32-bit float WAV exports of the same range, sample by sample.
//
//     node compare_exports.mjs equal <reference.wav> <export.wav>
//         the same samples, bit for bit, and not silent
//     node compare_exports.mjs scaled <reference.wav> <export.wav> <gain> <tolerance>
//         every sample within tolerance x the reference's peak of gain x the
//         reference's sample, and not silent
//
// Prints one line saying what it found; exits 1 when the check fails, 2 on a file
// that is no float WAV.
import fs from 'node:fs';

function samples(path) {
    const data = fs.readFileSync(path);
    if (data.toString('ascii', 0, 4) !== 'RIFF' || data.toString('ascii', 8, 12) !== 'WAVE') {
        console.error(`compare_exports: ${path} is not a WAV file`);
        process.exit(2);
    }
    let format = null;
    for (let offset = 12; offset + 8 <= data.length;) {
        const id = data.toString('ascii', offset, offset + 4);
        const size = data.readUInt32LE(offset + 4);
        const body = offset + 8;
        if (id === 'fmt ') format = { code: data.readUInt16LE(body), channels: data.readUInt16LE(body + 2), bits: data.readUInt16LE(body + 14) };
        if (id === 'data') {
            if (!format || format.code !== 3 || format.bits !== 32) {
                console.error(`compare_exports: ${path} is not 32-bit float`);
                process.exit(2);
            }
            const count = Math.floor(Math.min(size, data.length - body) / 4);
            const out = new Float32Array(count);
            for (let i = 0; i < count; ++i) out[i] = data.readFloatLE(body + 4 * i);
            return { channels: format.channels, samples: out };
        }
        offset = body + size + (size & 1);
    }
    console.error(`compare_exports: ${path} holds no samples`);
    process.exit(2);
}

const [mode, referencePath, exportPath, gainText, toleranceText] = process.argv.slice(2);
const reference = samples(referencePath), result = samples(exportPath);
const frames = result.samples.length / result.channels;
let peak = 0, exportPeak = 0;
for (const v of reference.samples) peak = Math.max(peak, Math.abs(v));
for (const v of result.samples) exportPeak = Math.max(exportPeak, Math.abs(v));
const summary = `${frames} frames, ${result.channels} channels, reference peak ${peak.toFixed(4)}, export peak ${exportPeak.toFixed(4)}`;
const fail = (why) => { console.log(`compare_exports: ${why} (${summary})`); process.exit(1); };

if (reference.channels !== result.channels || reference.samples.length !== result.samples.length) fail('the two exports differ in size');
if (result.samples.length === 0) fail('the exports are empty');
if (peak === 0 || exportPeak === 0) fail('silence');
const gain = mode === 'scaled' ? Number(gainText) : 1;
const tolerance = mode === 'scaled' ? Number(toleranceText) * peak : 0;
if (!(mode === 'equal' || (mode === 'scaled' && Number.isFinite(gain) && Number.isFinite(tolerance)))) {
    console.error('usage: compare_exports.mjs equal|scaled <reference.wav> <export.wav> [gain tolerance]');
    process.exit(2);
}
let differing = 0, first = -1, worst = 0;
for (let i = 0; i < result.samples.length; ++i) {
    const error = Math.abs(result.samples[i] - gain * reference.samples[i]);
    const off = mode === 'equal' ? result.samples[i] !== reference.samples[i] : error > tolerance;
    worst = Math.max(worst, error);
    if (off) {
        ++differing;
        if (first < 0) first = i;
    }
}
if (differing > 0)
    fail(`${differing} samples differ, the first at frame ${Math.floor(first / result.channels)} channel ${first % result.channels}, largest error ${worst}`);
console.log(`compare_exports: ${mode === 'equal' ? 'bit for bit equal' : `within ${toleranceText} of ${gain} x the reference (largest error ${worst})`}: ${summary}`);
