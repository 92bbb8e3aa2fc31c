// Finds where a colour is drawn in an X window dump (xwd, 24 or 32 bits a pixel):
// the pixels within `tolerance` of it in every channel, inside a rectangle of the
// screen, gathered into boxes (pixels closer than 12 across and 6 down join one),
// so a test can point at a button by the colour of its label. One box a line,
// "x0 y0 x1 y1", top to bottom.
//
//     node xwd_find.mjs <file.xwd> <rrggbb> [x0 y0 x1 y1] [tolerance]
import { readFileSync } from 'node:fs';

const [file, hex, ...rest] = process.argv.slice(2);
const data = readFileSync(file);
const u32 = (at) => data.readUInt32BE(at);
const headerSize = u32(0);
const width = u32(16);
const height = u32(20);
const bitsPerPixel = u32(44);
const bytesPerLine = u32(48);
const colourCount = u32(76);
if (bitsPerPixel !== 32 && bitsPerPixel !== 24) {
    console.error(`xwd_find: ${bitsPerPixel} bits a pixel is not read here`);
    process.exit(1);
}
const [rx0, ry0, rx1, ry1] = rest.length >= 4 ? rest.slice(0, 4).map(Number) : [0, 0, width, height];
const tolerance = rest.length >= 5 ? Number(rest[4]) : 40;
const want = [(parseInt(hex, 16) >> 16) & 255, (parseInt(hex, 16) >> 8) & 255, parseInt(hex, 16) & 255];
const start = headerSize + colourCount * 12;
const step = bitsPerPixel / 8;

const boxes = [];
for (let y = Math.max(0, ry0); y < Math.min(height, ry1); ++y) {
    const row = start + y * bytesPerLine;
    for (let x = Math.max(0, rx0); x < Math.min(width, rx1); ++x) {
        const at = row + x * step;
        const rgb = [data[at + 2], data[at + 1], data[at]];
        if (rgb.some((c, i) => Math.abs(c - want[i]) > tolerance)) continue;
        const near = boxes.find((b) => x >= b[0] - 12 && x <= b[2] + 12 && y >= b[1] - 6 && y <= b[3] + 6);
        if (near) {
            near[0] = Math.min(near[0], x);
            near[1] = Math.min(near[1], y);
            near[2] = Math.max(near[2], x);
            near[3] = Math.max(near[3], y);
        } else {
            boxes.push([x, y, x, y]);
        }
    }
}
// Boxes that grew into each other are one.
for (let merged = true; merged; ) {
    merged = false;
    for (let i = 0; i < boxes.length && !merged; ++i)
        for (let j = i + 1; j < boxes.length && !merged; ++j) {
            const [a, b] = [boxes[i], boxes[j]];
            if (a[0] - 12 <= b[2] && b[0] - 12 <= a[2] && a[1] - 6 <= b[3] && b[1] - 6 <= a[3]) {
                boxes[i] = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
                boxes.splice(j, 1);
                merged = true;
            }
        }
}
boxes.sort((a, b) => a[1] - b[1] || a[0] - b[0]);
for (const b of boxes) console.log(b.join(' '));
