// Writes the audio files of the golden renders (tests/golden/audio): host inputs,
// samples and an impulse response, as 16-bit PCM WAV. The files are committed; run
// this only to change them, and regenerate the golden hashes in the same commit:
//
//   node tools/golden-audio.mjs tests/golden/audio
import fs from 'node:fs';
import path from 'node:path';

const folder = process.argv[2];
if (!folder) {
    console.error('usage: node tools/golden-audio.mjs FOLDER');
    process.exit(2);
}

// A small linear congruential generator, so the noise is the same every run.
function noise(seed) {
    let s = seed >>> 0;
    return () => {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        return s / 2147483648 - 1;
    };
}

function wav(name, rate, channels) {
    const frames = channels[0].length;
    const data = Buffer.alloc(frames * channels.length * 2);
    for (let i = 0; i < frames; ++i)
        channels.forEach((c, k) => {
            const v = Math.max(-32768, Math.min(32767, Math.round(c[i] * 32767)));
            data.writeInt16LE(v, (i * channels.length + k) * 2);
        });
    const header = Buffer.alloc(44);
    header.write('RIFF', 0);
    header.writeUInt32LE(36 + data.length, 4);
    header.write('WAVE', 8);
    header.write('fmt ', 12);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20); // PCM
    header.writeUInt16LE(channels.length, 22);
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(rate * channels.length * 2, 28);
    header.writeUInt16LE(channels.length * 2, 32);
    header.writeUInt16LE(16, 34);
    header.write('data', 36);
    header.writeUInt32LE(data.length, 40);
    fs.writeFileSync(path.join(folder, name), Buffer.concat([header, data]));
}

// A plucked note: a few harmonics under an exponential decay.
function pluck(out, rate, start, hz, seconds, level) {
    const n = Math.min(out.length - start, Math.round(seconds * rate));
    for (let i = 0; i < n; ++i) {
        const t = i / rate;
        let v = 0;
        for (let h = 1; h <= 5; ++h) v += Math.sin(2 * Math.PI * hz * h * t) / (h * h);
        out[start + i] += level * v * Math.exp(-t * 6) * Math.min(1, i / 48);
    }
}

function burst(out, rate, start, seconds, level, seed) {
    const r = noise(seed);
    const n = Math.min(out.length - start, Math.round(seconds * rate));
    for (let i = 0; i < n; ++i) out[start + i] += level * r() * (1 - i / n);
}

{
    // The host input: four notes and two noise bursts in one second.
    const rate = 48000;
    const x = new Float64Array(rate);
    [220, 277.18, 329.63, 440].forEach((hz, k) => pluck(x, rate, k * 12000, hz, 0.5, 0.45));
    burst(x, rate, 6000, 0.05, 0.5, 7);
    burst(x, rate, 30000, 0.08, 0.35, 11);
    wav('input.wav', rate, [x]);
}
{
    // A stereo host input: a rising tone on the left, a falling one on the right.
    const rate = 48000;
    const n = Math.round(0.5 * rate);
    const l = new Float64Array(n), r = new Float64Array(n);
    let pl = 0, pr = 0;
    for (let i = 0; i < n; ++i) {
        const f = i / n;
        pl += (2 * Math.PI * (200 + 600 * f)) / rate;
        pr += (2 * Math.PI * (900 - 500 * f)) / rate;
        const env = Math.min(1, i / 480) * Math.min(1, (n - i) / 480);
        l[i] = 0.5 * Math.sin(pl) * env;
        r[i] = 0.4 * Math.sin(pr) * env;
    }
    wav('input-stereo.wav', rate, [l, r]);
}
{
    // A mono sample at 22050 Hz.
    const rate = 22050;
    const x = new Float64Array(Math.round(0.5 * rate));
    pluck(x, rate, 0, 196, 0.5, 0.8);
    wav('pluck.wav', rate, [x]);
}
{
    // A stereo loop at 44100 Hz: a chord, each side its own notes.
    const rate = 44100;
    const n = Math.round(0.3 * rate);
    const l = new Float64Array(n), r = new Float64Array(n);
    pluck(l, rate, 0, 261.63, 0.4, 0.5);
    pluck(l, rate, 0, 392, 0.4, 0.3);
    pluck(r, rate, 0, 329.63, 0.4, 0.5);
    pluck(r, rate, 0, 523.25, 0.4, 0.3);
    wav('loop-stereo.wav', rate, [l, r]);
}
{
    // An impulse response: a decaying noise tail, different on each side.
    const rate = 48000;
    const n = Math.round(0.25 * rate);
    const l = new Float64Array(n), r = new Float64Array(n);
    const a = noise(3), b = noise(5);
    for (let i = 0; i < n; ++i) {
        const env = Math.exp((-i / rate) * 18);
        l[i] = 0.6 * a() * env;
        r[i] = 0.6 * b() * env;
    }
    l[0] = 0.9;
    r[0] = 0.9;
    wav('room.wav', rate, [l, r]);
}
