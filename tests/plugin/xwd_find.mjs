// Finds where a colour is drawn in an X window dump (xwd, 24 or 32 bits a pixel):
// the pixels within `tolerance` of it in every channel, inside a rectangle of the
// screen, gathered into boxes (pixels closer than 12 across and 6 down join one),
// so a test can point at a button by the colour of its label. One box a line,
// "x0 y0 x1 y1", top to bottom.
//
//     node xwd_find.mjs <file.xwd> <rrggbb> [x0 y0 x1 y1] [tolerance]
import { readXwd } from './xwd.mjs';

const [file, hex, ...rest] = process.argv.slice(2);
let screen;
try {
    screen = readXwd(file);
} catch (e) {
    console.error(`xwd_find: ${e.message}`);
    process.exit(1);
}
const { width, height, pixel } = screen;
const [rx0, ry0, rx1, ry1] = rest.length >= 4 ? rest.slice(0, 4).map(Number) : [0, 0, width, height];
const tolerance = rest.length >= 5 ? Number(rest[4]) : 40;
const want = parseInt(hex, 16);
const near = (a, b, shift) => Math.abs(((a >> shift) & 255) - ((b >> shift) & 255)) <= tolerance;

const boxes = [];
for (let y = Math.max(0, ry0); y < Math.min(height, ry1); ++y) {
    for (let x = Math.max(0, rx0); x < Math.min(width, rx1); ++x) {
        const p = pixel(x, y);
        if (!near(p, want, 16) || !near(p, want, 8) || !near(p, want, 0)) continue;
        const box = boxes.find((b) => x >= b[0] - 12 && x <= b[2] + 12 && y >= b[1] - 6 && y <= b[3] + 6);
        if (box) {
            box[0] = Math.min(box[0], x);
            box[1] = Math.min(box[1], y);
            box[2] = Math.max(box[2], x);
            box[3] = Math.max(box[3], y);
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
