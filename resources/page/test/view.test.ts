import { describe, expect, it } from 'vitest';
import { findType } from '../src/catalogue';
import { FIT_MAX_ZOOM, GRID_PX, MIN_ZOOM, clampZoom, fitView, framesAll, worldBounds } from '../src/view';

const tone = findType('source.tone');
const grid = (n: number, spacing: number) => {
    const out = [];
    for (let i = 0; i < n; ++i) out.push({ type: tone, x: (i % 16) * spacing - 80, y: Math.floor(i / 16) * spacing - 80 });
    return out;
};

describe('zoom to fit', () => {
    it('frames worlds of every size in canvases from the smallest window to 4K', () => {
        const worlds = [[{ type: tone, x: 3, y: 4 }], grid(10, 4), grid(256, 10.6), grid(512, 30)];
        for (const blocks of worlds)
            for (const [w, h] of [[592, 366], [760, 762], [1400, 1042], [3320, 2122]]) {
                const v = fitView(blocks, w, h);
                if (v.zoom > MIN_ZOOM) expect(framesAll(v, blocks, w, h), `${blocks.length} blocks in ${w}x${h}`).toBe(true);
                expect(v.zoom).toBeLessThanOrEqual(FIT_MAX_ZOOM);
                expect(v.zoom).toBeGreaterThanOrEqual(MIN_ZOOM);
            }
    });

    it('centres the world and fills the tighter side', () => {
        const blocks = [
            { type: tone, x: -10, y: 0 },
            { type: tone, x: 30, y: 0 },
        ];
        const b = worldBounds(blocks)!;
        const v = fitView(blocks, 1000, 1000);
        expect(v.x).toBeCloseTo((b.x0 + b.x1) / 2, 9);
        expect(v.y).toBeCloseTo((b.y0 + b.y1) / 2, 9);
        expect((b.x1 - b.x0) * GRID_PX * v.zoom).toBeCloseTo(1000 - 72, 6);
    });

    it('shows an empty world at zoom 1, and mends impossible zooms', () => {
        expect(fitView([], 800, 600)).toEqual({ x: 0, y: 0, zoom: 1 });
        expect(framesAll({ x: 0, y: 0, zoom: 1 }, [], 10, 10)).toBe(true);
        expect(clampZoom(0)).toBe(MIN_ZOOM);
        expect(clampZoom(1e9)).toBe(4);
        expect(clampZoom(NaN)).toBe(1);
    });

    it('tells a view that cuts a block off', () => {
        const blocks = [{ type: tone, x: 0, y: 0 }, { type: tone, x: 40, y: 0 }];
        expect(framesAll({ x: 0, y: 0, zoom: 1 }, blocks, 800, 600)).toBe(false);
        expect(framesAll(fitView(blocks, 800, 600), blocks, 800, 600)).toBe(true);
    });
});
