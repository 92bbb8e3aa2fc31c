// Reads an X window dump (xwd, 24 or 32 bits a pixel) as the screen tests need it:
// its size and each pixel's colour as 0xRRGGBB.
import { readFileSync } from 'node:fs';

export function readXwd(file) {
    const data = readFileSync(file);
    const u32 = (at) => data.readUInt32BE(at);
    const headerSize = u32(0);
    const width = u32(16);
    const height = u32(20);
    const bitsPerPixel = u32(44);
    const bytesPerLine = u32(48);
    const colourCount = u32(76);
    if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`${bitsPerPixel} bits a pixel is not read here`);
    const start = headerSize + colourCount * 12;
    const step = bitsPerPixel / 8;
    const pixel = (x, y) => {
        const at = start + y * bytesPerLine + x * step;
        return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
    };
    return { width, height, pixel };
}
