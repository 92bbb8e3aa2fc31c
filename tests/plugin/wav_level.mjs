// Prints the length and level of a PCM WAV file (8, 16, 24 or 32-bit integer, or
// 32-bit float) as one line: "frames=<n> channels=<c> peak=<p> rms=<r>", with
// peak and rms over all channels as fractions of full scale.
//
//     node wav_level.mjs out.wav
import fs from 'node:fs';

const data = fs.readFileSync(process.argv[2]);
if (data.toString('ascii', 0, 4) !== 'RIFF' || data.toString('ascii', 8, 12) !== 'WAVE') {
    console.error('wav_level: not a WAV file');
    process.exit(2);
}
let format = null;
let offset = 12;
while (offset + 8 <= data.length) {
    const id = data.toString('ascii', offset, offset + 4);
    const size = data.readUInt32LE(offset + 4);
    const body = offset + 8;
    if (id === 'fmt ') {
        format = {
            code: data.readUInt16LE(body),
            channels: data.readUInt16LE(body + 2),
            bits: data.readUInt16LE(body + 14),
        };
        if (format.code === 0xfffe) format.code = data.readUInt16LE(body + 24); // extensible
    } else if (id === 'data' && format) {
        const bytes = format.bits / 8;
        const end = Math.min(data.length, body + size);
        const count = Math.floor((end - body) / bytes);
        let peak = 0;
        let sum = 0;
        for (let i = 0; i < count; ++i) {
            const at = body + i * bytes;
            let v;
            if (format.code === 3) v = data.readFloatLE(at);
            else if (bytes === 1) v = (data.readUInt8(at) - 128) / 128;
            else v = data.readIntLE(at, bytes) / 2 ** (format.bits - 1);
            peak = Math.max(peak, Math.abs(v));
            sum += v * v;
        }
        const rms = count ? Math.sqrt(sum / count) : 0;
        console.log(`frames=${Math.floor(count / format.channels)} channels=${format.channels} peak=${peak} rms=${rms}`);
        process.exit(0);
    }
    offset = body + size + (size & 1);
}
console.error('wav_level: no audio data');
process.exit(2);
