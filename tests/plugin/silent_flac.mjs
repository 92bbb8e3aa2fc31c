// Writes a FLAC file of 16-bit stereo silence at 48 kHz, of a given length, in
// blocks of 16 frames (each a frame of constant subframes): a few bytes a block, and
// a packet for the decoder every 16 frames, so that ten minutes take its reader
// seconds. The same files as tests/reader/flac_bytes.h writes, for the scripts.
//
//     node silent_flac.mjs <file> <seconds>
import fs from 'node:fs';

function crc8(bytes) {
    let crc = 0;
    for (const byte of bytes) {
        crc ^= byte;
        for (let bit = 0; bit < 8; ++bit) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    return crc;
}

function crc16(bytes) {
    let crc = 0;
    for (const byte of bytes) {
        crc ^= byte << 8;
        for (let bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? ((crc << 1) ^ 0x8005) & 0xffff : (crc << 1) & 0xffff;
    }
    return crc;
}

// A frame number as FLAC codes it (like UTF-8).
function number(n) {
    if (n < 0x80) return [n];
    let extra = 1;
    while (extra < 6 && n >= 2 ** (6 + 5 * extra)) ++extra;
    const out = [((0xff00 >> (extra + 1)) & 0xff) | Math.floor(n / 2 ** (6 * extra))];
    for (let i = extra - 1; i >= 0; --i) out.push(0x80 | (Math.floor(n / 2 ** (6 * i)) & 0x3f));
    return out;
}

const [file, seconds] = process.argv.slice(2);
const frames = Math.round(Number(seconds) * 48000);
const block = 16;
const count = Math.ceil(frames / block);
const out = Buffer.alloc(42 + count * 24);
out.write('fLaC', 0, 'latin1');
out.writeUInt32BE(0x80000022, 4); // the last metadata block: STREAMINFO, 34 bytes
out.writeUInt16BE(block, 8);
out.writeUInt16BE(block, 10);
// 48000 Hz (20 bits), 2 channels (3), 16 bits (5), the frame count (36).
out.writeBigUInt64BE((48000n << 44n) | (1n << 41n) | (15n << 36n) | BigInt(frames), 18);
let at = 42;
for (let n = 0, done = 0; done < frames; ++n) {
    const size = Math.min(block, frames - done);
    const frame = [0xff, 0xf8, 0x6a, 0x18, ...number(n), size - 1];
    frame.push(crc8(frame), 0, 0, 0, 0, 0, 0);
    const crc = crc16(frame);
    frame.push(crc >> 8, crc & 0xff);
    for (const byte of frame) out[at++] = byte;
    done += size;
}
fs.writeFileSync(file, out.subarray(0, at));
