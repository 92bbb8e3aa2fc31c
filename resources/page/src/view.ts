// The camera's limits and the view that frames a whole world.
import { BLOCKS } from './catalogue';
import type { View } from './model';

export const GRID_PX = 28; // one grid unit at zoom 1, in CSS pixels
export const MIN_ZOOM = 0.05; // a world 500 grid units wide still fits a laptop screen
export const MAX_ZOOM = 4;
// Zoom-to-fit stops here, so a world of two blocks does not fill the screen.
export const FIT_MAX_ZOOM = 1.5;
// Margin around a framed world, in CSS pixels.
export const FIT_MARGIN_PX = 36;

export function clampZoom(zoom: number): number {
    return Number.isFinite(zoom) ? Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom)) : 1;
}

export interface Bounds {
    x0: number;
    y0: number;
    x1: number;
    y1: number;
}

// The extent of the blocks' outlines, with a grid unit below for their names;
// null for no blocks.
export function worldBounds(blocks: ReadonlyArray<{ type: number; x: number; y: number }>): Bounds | null {
    let b: Bounds | null = null;
    for (const block of blocks)
        for (const [ox, oy] of BLOCKS[block.type]?.outline ?? [[0, 0]]) {
            const x = block.x + ox;
            const y = block.y + oy;
            if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
            if (!b) b = { x0: x, y0: y, x1: x, y1: y };
            else {
                b.x0 = Math.min(b.x0, x);
                b.y0 = Math.min(b.y0, y);
                b.x1 = Math.max(b.x1, x);
                b.y1 = Math.max(b.y1, y);
            }
        }
    if (b) b.y1 += 1;
    return b;
}

// The view that shows every block of the world in a canvas of this size (CSS
// pixels), centred, as close as the limits allow.
export function fitView(blocks: ReadonlyArray<{ type: number; x: number; y: number }>, width: number, height: number): View {
    const b = worldBounds(blocks);
    if (!b) return { x: 0, y: 0, zoom: 1 };
    const w = Math.max(1, width - 2 * FIT_MARGIN_PX);
    const h = Math.max(1, height - 2 * FIT_MARGIN_PX);
    const spanX = Math.max(1, b.x1 - b.x0);
    const spanY = Math.max(1, b.y1 - b.y0);
    const zoom = Math.min(FIT_MAX_ZOOM, Math.max(MIN_ZOOM, Math.min(w / (spanX * GRID_PX), h / (spanY * GRID_PX))));
    return { x: (b.x0 + b.x1) / 2, y: (b.y0 + b.y1) / 2, zoom };
}

// Whether a view shows every block of the world whole.
export function framesAll(view: View, blocks: ReadonlyArray<{ type: number; x: number; y: number }>, width: number, height: number): boolean {
    const b = worldBounds(blocks);
    if (!b) return true;
    const s = GRID_PX * view.zoom;
    const hx = width / 2 / s;
    const hy = height / 2 / s;
    return b.x0 >= view.x - hx && b.x1 <= view.x + hx && b.y0 >= view.y - hy && b.y1 <= view.y + hy;
}
