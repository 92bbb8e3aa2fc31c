// Where a new or moved block may sit: which blocks it would link to (the engine's
// proximity rule, kind by kind), whether its outline would cover another block,
// and the nearest spot that is free of both or of overlaps alone.
import { BLOCKS } from './catalogue';

export interface Placed {
    type: number;
    x: number;
    y: number;
    key?: string;
}

// Clearance kept between two outlines, in grid units.
export const GAP = 0.25;

// Hub kinds and the satellite kinds each links to; a modulator links to anything
// within its own catchment, and void and path blocks link to nothing else.
const HUBS: Readonly<Record<string, ReadonlySet<string>>> = {
    'audio-source': new Set(['pre-effect', 'post-effect', 'power-effect', 'logic', 'controller', 'listener']),
    'power-source': new Set(['power-effect', 'logic', 'controller']),
    gate: new Set(['power-effect', 'logic']),
};

// The distance within which two types link, or -1 when they never do.
export function linkRadius(a: number, b: number): number {
    const ra = BLOCKS[a];
    const rb = BLOCKS[b];
    if (!ra || !rb) return -1;
    if (ra.kind === 'modulator') return ra.catchment;
    if (rb.kind === 'modulator') return rb.catchment;
    if (HUBS[ra.kind]?.has(rb.kind)) return rb.catchment;
    if (HUBS[rb.kind]?.has(ra.kind)) return ra.catchment;
    return -1;
}

export function wouldLink(a: Placed, b: Placed): boolean {
    const r = linkRadius(a.type, b.type);
    return r >= 0 && r * r >= (a.x - b.x) ** 2 + (a.y - b.y) ** 2;
}

// The largest catchment in the catalogue: nothing farther away can link.
const MAX_CATCHMENT = Math.max(...BLOCKS.map((r) => r.catchment));

// Distance from a type's position to the farthest point of its outline.
const REACH = BLOCKS.map((r) => Math.max(0, ...r.outline.map(([x, y]) => Math.hypot(x, y))));
const MAX_REACH = Math.max(...REACH);

function outlineOf(p: Placed): [number, number][] {
    return (BLOCKS[p.type]?.outline ?? []).map(([x, y]) => [x + p.x, y + p.y]);
}

function segmentsCross(a: number[], b: number[], c: number[], d: number[]): boolean {
    const o = (p: number[], q: number[], r: number[]) => Math.sign((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]));
    const o1 = o(a, b, c), o2 = o(a, b, d), o3 = o(c, d, a), o4 = o(c, d, b);
    return o1 !== o2 && o3 !== o4 && o1 !== 0 && o2 !== 0 && o3 !== 0 && o4 !== 0;
}

function inside(poly: number[][], x: number, y: number): boolean {
    let odd = false;
    for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
        const [xi, yi] = poly[i];
        const [xj, yj] = poly[j];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) odd = !odd;
    }
    return odd;
}

function pointToSegment(p: number[], a: number[], b: number[]): number {
    const dx = b[0] - a[0], dy = b[1] - a[1];
    const len = dx * dx + dy * dy;
    const t = len > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len)) : 0;
    return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// How far apart two outlines are: 0 when they touch or overlap.
export function separation(a: Placed, b: Placed): number {
    if (Math.hypot(a.x - b.x, a.y - b.y) > REACH[a.type] + REACH[b.type] + GAP) return Infinity;
    const pa = outlineOf(a);
    const pb = outlineOf(b);
    for (let i = 0; i < pa.length; ++i)
        for (let j = 0; j < pb.length; ++j)
            if (segmentsCross(pa[i], pa[(i + 1) % pa.length], pb[j], pb[(j + 1) % pb.length])) return 0;
    if (pa.some(([x, y]) => inside(pb, x, y)) || pb.some(([x, y]) => inside(pa, x, y))) return 0;
    let d = Infinity;
    for (const p of pa) for (let j = 0; j < pb.length; ++j) d = Math.min(d, pointToSegment(p, pb[j], pb[(j + 1) % pb.length]));
    for (const p of pb) for (let i = 0; i < pa.length; ++i) d = Math.min(d, pointToSegment(p, pa[i], pa[(i + 1) % pa.length]));
    return d;
}

export function overlaps(a: Placed, b: Placed): boolean {
    return separation(a, b) < GAP;
}

// The blocks a block of this type at (x, y) would link to.
export function linksAt<T extends Placed>(blocks: readonly T[], p: Placed): T[] {
    return blocks.filter((b) => b.key === undefined || b.key !== p.key).filter((b) => wouldLink(p, b));
}

// Blocks bucketed by cell, so a search looks only at its neighbourhood.
class Grid<T extends Placed> {
    private cells = new Map<string, T[]>();
    constructor(blocks: readonly T[], private readonly size: number) {
        for (const b of blocks) {
            const k = `${Math.floor(b.x / size)},${Math.floor(b.y / size)}`;
            const list = this.cells.get(k);
            if (list) list.push(b);
            else this.cells.set(k, [b]);
        }
    }
    near(x: number, y: number): T[] {
        const out: T[] = [];
        const cx = Math.floor(x / this.size), cy = Math.floor(y / this.size);
        for (let dy = -1; dy <= 1; ++dy)
            for (let dx = -1; dx <= 1; ++dx) {
                const list = this.cells.get(`${cx + dx},${cy + dy}`);
                if (list) out.push(...list);
            }
        return out;
    }
}

// Offsets of a square grid around the origin, nearest first (ties in a fixed
// order), cached per radius and step.
const rings = new Map<string, [number, number][]>();
function offsets(radius: number, step: number): [number, number][] {
    const id = `${radius}:${step}`;
    const cached = rings.get(id);
    if (cached) return cached;
    const n = Math.ceil(radius / step);
    const out: [number, number][] = [];
    for (let j = -n; j <= n; ++j) for (let i = -n; i <= n; ++i) if (i * i + j * j <= n * n) out.push([i, j]);
    out.sort((a, b) => a[0] * a[0] + a[1] * a[1] - (b[0] * b[0] + b[1] * b[1]) || a[1] - b[1] || a[0] - b[0]);
    const scaled = out.map(([i, j]) => [i * step, j * step] as [number, number]);
    rings.set(id, scaled);
    return scaled;
}

export interface SpotOptions {
    // Also keep out of every link (a block added where nobody placed it).
    linkFree?: boolean;
    // Grid the spot snaps to, in grid units.
    step?: number;
    // How far to look, in grid units.
    radius?: number;
    // A key the search ignores (the block being moved).
    except?: string;
}

export function isFree<T extends Placed>(near: readonly T[], p: Placed, linkFree: boolean, except?: string): boolean {
    for (const b of near) {
        if (except !== undefined && b.key === except) continue;
        if (overlaps(p, b)) return false;
        if (linkFree && wouldLink(p, b)) return false;
    }
    return true;
}

// The free spot nearest (x, y) on the step grid for a block of this type, or null
// when there is none within the radius.
export function freeSpot<T extends Placed>(blocks: readonly T[], type: number, x: number, y: number, o: SpotOptions = {}): [number, number] | null {
    const step = o.step ?? 1;
    const reach = Math.max(MAX_REACH * 2 + GAP, o.linkFree ? MAX_CATCHMENT : 0) + 1;
    const grid = new Grid(blocks, reach);
    const x0 = Math.round(x / step) * step;
    const y0 = Math.round(y / step) * step;
    for (const [dx, dy] of offsets(o.radius ?? 60, step)) {
        const p = { type, x: x0 + dx, y: y0 + dy, key: o.except };
        if (isFree(grid.near(p.x, p.y), p, o.linkFree ?? false, o.except)) return [p.x, p.y];
    }
    return null;
}
