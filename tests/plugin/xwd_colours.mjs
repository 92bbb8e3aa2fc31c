// Counts the distinct colours of an X window dump (xwd, 24 or 32 bits a pixel), so
// a test can tell a drawn window from an empty one. Only the middle of the screen
// (its central half in each direction) is counted: the window's frame and title
// draw colours of their own, an empty web view in the middle draws one.
//
//     node xwd_colours.mjs <file.xwd>   prints "colours=N width=W height=H"
import { readFileSync } from 'node:fs';

const data = readFileSync(process.argv[2]);
const u32 = (at) => data.readUInt32BE(at);
const headerSize = u32(0);
const width = u32(16);
const height = u32(20);
const bitsPerPixel = u32(44);
const bytesPerLine = u32(48);
const colourCount = u32(76);
if (bitsPerPixel !== 32 && bitsPerPixel !== 24) {
    console.error(`xwd_colours: ${bitsPerPixel} bits a pixel is not read here`);
    process.exit(1);
}
const start = headerSize + colourCount * 12;
const step = bitsPerPixel / 8;
const seen = new Set();
for (let y = Math.floor(height / 4); y < Math.floor((3 * height) / 4); ++y) {
    const row = start + y * bytesPerLine;
    for (let x = Math.floor(width / 4); x < Math.floor((3 * width) / 4); ++x) {
        const at = row + x * step;
        seen.add(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16));
    }
}
console.log(`colours=${seen.size} width=${width} height=${height}`);
