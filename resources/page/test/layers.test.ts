import { describe, expect, it } from 'vitest';
import { LayeredCanvas, MAX_BACKING_PIXELS, backingScale, type Rect } from '../src/layers';

// A canvas whose context records the areas copied from the static picture.
function fakeCanvas() {
    const copies: number[][] = [];
    const ctx = {
        setTransform() {},
        save() {},
        restore() {},
        beginPath() {},
        rect() {},
        clip() {},
        drawImage(_img: unknown, sx: number, sy: number, sw: number, sh: number) {
            copies.push([sx, sy, sw, sh]);
        },
    };
    const canvas = { width: 0, height: 0, style: {} as Record<string, string>, getContext: () => ctx };
    return { canvas: canvas as unknown as HTMLCanvasElement, copies };
}

describe('the layered canvas', () => {
    it('caps the backing store, never above the device ratio', () => {
        expect(backingScale(1280, 800, 2)).toBe(2);
        expect(backingScale(3840, 2160, 1)).toBe(1);
        expect(backingScale(3840, 2160, 2)).toBeCloseTo(1, 9);
        expect(backingScale(5000, 4000, 1) ** 2 * 5000 * 4000).toBeCloseTo(MAX_BACKING_PIXELS, 0);
        expect(backingScale(100, 100, 0)).toBe(1);
    });

    it('refreshes the whole canvas once, then only where moving parts were and are', () => {
        const main = fakeCanvas();
        const layer = fakeCanvas();
        const l = new LayeredCanvas(main.canvas, layer.canvas);
        l.resize(1000, 500, 1);
        let painted: (Rect | null)[] = [];
        const paint = (_: unknown, clip: Rect | null) => painted.push(clip);
        const none = () => {};
        expect(l.frame(paint, { x0: 10, y0: 10, x1: 20, y1: 20 }, none)).toEqual({ x0: 0, y0: 0, x1: 1000, y1: 500 });
        expect(painted).toEqual([null]);
        painted = [];
        // The moving parts went elsewhere: both their old and new places refresh.
        const r = l.frame(paint, { x0: 100, y0: 100, x1: 110, y1: 110 }, none)!;
        expect(painted).toEqual([]);
        expect(r.x0).toBeLessThanOrEqual(10);
        expect(r.x1).toBeGreaterThanOrEqual(110);
        expect(r.x1).toBeLessThan(120);
        // Nothing moves and nothing changed: the old place once more, then nothing.
        expect(l.frame(paint, null, none)).not.toBeNull();
        expect(l.frame(paint, null, none)).toBeNull();
        // A change beneath is drawn into the picture, clipped, and copied back.
        l.invalidate({ x0: 300, y0: 300, x1: 320, y1: 330 });
        const c = l.frame(paint, null, none)!;
        expect(painted).toHaveLength(1);
        expect(painted[0]!.x0).toBeLessThanOrEqual(300);
        expect(painted[0]!.y1).toBeGreaterThanOrEqual(330);
        expect(c.x0).toBeLessThanOrEqual(300);
        const last = main.copies.at(-1)!;
        expect(last[0]).toBeLessThanOrEqual(300);
        expect(last[0] + last[2]).toBeGreaterThanOrEqual(320);
    });

    it('copies whole backing pixels inside the canvas at a fractional ratio', () => {
        const main = fakeCanvas();
        const l = new LayeredCanvas(main.canvas, fakeCanvas().canvas);
        l.resize(333, 222, 1.5);
        l.frame(() => {}, null, () => {});
        l.frame(() => {}, { x0: -50, y0: 10.3, x1: 400, y1: 20.7 }, () => {});
        for (const [sx, sy, sw, sh] of main.copies) {
            for (const v of [sx, sy, sw, sh]) expect(Number.isInteger(v)).toBe(true);
            expect(sx).toBeGreaterThanOrEqual(0);
            expect(sx + sw).toBeLessThanOrEqual(main.canvas.width);
            expect(sy + sh).toBeLessThanOrEqual(main.canvas.height);
        }
    });
});
