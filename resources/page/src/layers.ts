// The scene's canvas in two layers: a static picture (grid, links, blocks, names,
// labels) kept in an off-screen canvas and redrawn only where it changed, and the
// moving parts (particles, beams, playheads, readouts, outlines, drag previews)
// painted on top each frame. A frame copies back from the static picture only the
// area the moving parts covered in the previous frame and cover now, plus what
// changed beneath them, so the web view repaints that area and not the whole
// canvas; without hardware acceleration the repainted area is what a frame costs.

export interface Rect {
    x0: number;
    y0: number;
    x1: number;
    y1: number;
}

// The most backing pixels a canvas gets (a 4K screen at one pixel per CSS pixel):
// a larger window on a high-density screen draws at a lower density instead.
export const MAX_BACKING_PIXELS = 3840 * 2160;

export function union(a: Rect | null, b: Rect | null): Rect | null {
    if (!a) return b ? { ...b } : null;
    if (!b) return { ...a };
    return { x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) };
}

// Grows a box to hold a point (a box of nothing starts at +/- infinity).
export class BoxBuilder {
    x0 = Infinity;
    y0 = Infinity;
    x1 = -Infinity;
    y1 = -Infinity;
    add(x: number, y: number, pad = 0): void {
        if (x - pad < this.x0) this.x0 = x - pad;
        if (y - pad < this.y0) this.y0 = y - pad;
        if (x + pad > this.x1) this.x1 = x + pad;
        if (y + pad > this.y1) this.y1 = y + pad;
    }
    addRect(r: Rect): void {
        this.add(r.x0, r.y0);
        this.add(r.x1, r.y1);
    }
    rect(): Rect | null {
        return this.x0 <= this.x1 && this.y0 <= this.y1 ? { x0: this.x0, y0: this.y0, x1: this.x1, y1: this.y1 } : null;
    }
}

// Backing pixels per CSS pixel for a canvas of this size (CSS pixels).
export function backingScale(width: number, height: number, dpr: number): number {
    const d = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
    return Math.min(d, Math.sqrt(MAX_BACKING_PIXELS / Math.max(1, width * height)));
}

export type StaticPainter = (ctx: CanvasRenderingContext2D, clip: Rect | null) => void;
export type DynamicPainter = (ctx: CanvasRenderingContext2D) => void;

export class LayeredCanvas {
    readonly ctx: CanvasRenderingContext2D;
    private layer: HTMLCanvasElement;
    private layerCtx: CanvasRenderingContext2D;
    private all = true;
    private pending: Rect | null = null;
    private lastMoving: Rect | null = null;
    width = 1; // CSS pixels
    height = 1;
    scale = 1; // backing pixels per CSS pixel

    constructor(
        readonly canvas: HTMLCanvasElement,
        layer?: HTMLCanvasElement, // the off-screen picture (made here unless given)
    ) {
        const ctx = canvas.getContext('2d', { alpha: false });
        this.layer = layer ?? document.createElement('canvas');
        const layerCtx = this.layer.getContext('2d', { alpha: false });
        if (!ctx || !layerCtx) throw new Error('no 2-D canvas');
        this.ctx = ctx;
        this.layerCtx = layerCtx;
    }

    resize(width: number, height: number, dpr: number): void {
        this.width = Math.max(1, width);
        this.height = Math.max(1, height);
        this.scale = backingScale(this.width, this.height, dpr);
        const w = Math.max(1, Math.round(this.width * this.scale));
        const h = Math.max(1, Math.round(this.height * this.scale));
        this.canvas.width = this.layer.width = w;
        this.canvas.height = this.layer.height = h;
        this.canvas.style.width = `${this.width}px`;
        this.canvas.style.height = `${this.height}px`;
        this.invalidateAll();
    }

    invalidateAll(): void {
        this.all = true;
        this.pending = null;
    }

    invalidate(r: Rect): void {
        if (!this.all) this.pending = union(this.pending, r);
    }

    // One frame: brings the static picture up to date, copies the area to refresh
    // from it, and paints the moving parts, which lie inside `moving` (CSS pixels).
    // Returns the refreshed area, null when nothing changed.
    frame(paintStatic: StaticPainter, moving: Rect | null, paintMoving: DynamicPainter): Rect | null {
        const full: Rect = { x0: 0, y0: 0, x1: this.width, y1: this.height };
        let refresh: Rect | null;
        const g = this.layerCtx;
        if (this.all) {
            g.setTransform(this.scale, 0, 0, this.scale, 0, 0);
            paintStatic(g, null);
            refresh = full;
        } else {
            refresh = this.pending ? this.snap(this.pending) : null;
            if (refresh) {
                g.save();
                g.setTransform(this.scale, 0, 0, this.scale, 0, 0);
                g.beginPath();
                g.rect(refresh.x0, refresh.y0, refresh.x1 - refresh.x0, refresh.y1 - refresh.y0);
                g.clip();
                paintStatic(g, refresh);
                g.restore();
            }
        }
        this.all = false;
        this.pending = null;
        const now = moving ? this.snap(moving) : null;
        refresh = union(union(refresh, this.lastMoving), now);
        this.lastMoving = now;
        if (!refresh) return null;
        const r = this.snap(refresh);
        if (r.x1 <= r.x0 || r.y1 <= r.y0) return null;
        const c = this.ctx;
        const k = this.scale;
        const sx = Math.round(r.x0 * k), sy = Math.round(r.y0 * k);
        const sw = Math.min(this.canvas.width, Math.round(r.x1 * k)) - sx;
        const sh = Math.min(this.canvas.height, Math.round(r.y1 * k)) - sy;
        c.setTransform(1, 0, 0, 1, 0, 0);
        if (sw > 0 && sh > 0) c.drawImage(this.layer, sx, sy, sw, sh, sx, sy, sw, sh);
        c.setTransform(k, 0, 0, k, 0, 0);
        c.save();
        c.beginPath();
        c.rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        c.clip();
        paintMoving(c);
        c.restore();
        return r;
    }

    // A rectangle grown to whole backing pixels and cut to the canvas.
    private snap(r: Rect): Rect {
        const k = this.scale;
        return {
            x0: Math.max(0, Math.floor(r.x0 * k - 1) / k),
            y0: Math.max(0, Math.floor(r.y0 * k - 1) / k),
            x1: Math.min(this.width, Math.ceil(r.x1 * k + 1) / k),
            y1: Math.min(this.height, Math.ceil(r.y1 * k + 1) / k),
        };
    }
}
