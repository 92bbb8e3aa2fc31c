// Draws one world on a 2-D canvas: grid, links, blocks with their glyphs and
// names, labels, then beams, particles, playheads, readouts, outlines and drag
// previews. The canvas 2-D context works in every web view (the Linux one runs
// without hardware acceleration); the static picture is kept and refreshed only
// where it changed (layers.ts), blocks are copies out of one atlas, and particles
// are whole-pixel rectangles by colour, so a full world of 512 blocks and 4096
// particles stays within a frame.
import { BLOCKS, CATEGORIES } from './catalogue';
import { glyphOf } from './glyphs';
import { BoxBuilder, LayeredCanvas, type Rect } from './layers';
import type { Block, Label, View, World } from './model';
import type { Snapshot } from './snapshot';
import { GRID_PX } from './view';

export { GRID_PX, glyphOf };

const CATEGORY_COLOURS: Record<string, string> = {
    source: '#f2a541',
    fx: '#5fb0e8',
    power: '#ef5b6a',
    input: '#8bd17c',
};
const PARTICLE_COLOURS = ['#fff5c2', '#ffd166', '#ff9f6e', '#ff6f91'];
const BACKGROUND = '#14161c';
const GRID_COLOUR = 'rgba(255,255,255,0.045)';
// Names are drawn from this many pixels per grid unit on (zoom 0.43); below it
// blocks are too close for text and the hover legend names them.
export const NAMES_FROM_PX = 12;

export function colourOf(type: number): string {
    return CATEGORY_COLOURS[BLOCKS[type]?.category ?? ''] ?? '#aaa';
}

export interface Camera {
    view: View;
    width: number; // CSS pixels
    height: number;
}

export function toScreen(cam: Camera, x: number, y: number): [number, number] {
    const s = GRID_PX * cam.view.zoom;
    return [(x - cam.view.x) * s + cam.width / 2, (y - cam.view.y) * s + cam.height / 2];
}

export function toWorld(cam: Camera, px: number, py: number): [number, number] {
    const s = GRID_PX * cam.view.zoom;
    return [(px - cam.width / 2) / s + cam.view.x, (py - cam.height / 2) / s + cam.view.y];
}

// Even-odd test of a point against a block's outline.
export function insideOutline(block: Block, x: number, y: number): boolean {
    const outline = BLOCKS[block.type]?.outline ?? [];
    let inside = false;
    for (let i = 0, j = outline.length - 1; i < outline.length; j = i++) {
        const xi = outline[i][0] + block.x;
        const yi = outline[i][1] + block.y;
        const xj = outline[j][0] + block.x;
        const yj = outline[j][1] + block.y;
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

// The topmost block under a world point (the last drawn wins), else undefined.
export function hitTest(world: World, x: number, y: number, slack = 0.35): Block | undefined {
    for (let i = world.blocks.length - 1; i >= 0; --i) {
        const b = world.blocks[i];
        if (insideOutline(b, x, y)) return b;
    }
    // Thin outlines are hard to hit: accept a point near the block's centre.
    let best: Block | undefined;
    let bestD = slack * slack;
    for (const b of world.blocks) {
        const d = (b.x + 0.3 - x) ** 2 + (b.y + 0.2 - y) ** 2;
        if (d < bestD) {
            bestD = d;
            best = b;
        }
    }
    return best;
}

// A block being placed or moved: where it would land, the blocks it would link
// to there, and whether it would cover another block (it is then moved aside).
export interface Preview {
    type: number;
    x: number;
    y: number;
    links: ReadonlyArray<{ x: number; y: number }>;
    ghost: boolean; // not in the world yet (dragged from the palette)
    overlap: boolean;
}

export interface FrameState {
    world: World;
    snapshot: Snapshot;
    labels: Label[];
    selected: string | null;
    hover: string | null;
    durations: Map<number, number>; // block id -> sample duration (s), for playheads
    preview?: Preview | null;
}

// Screen extent of a block's outline, in CSS pixels.
function outlineBox(cam: Camera, b: { type: number; x: number; y: number }, pad: number): Rect {
    const box = new BoxBuilder();
    for (const [x, y] of BLOCKS[b.type]?.outline ?? [[0, 0]]) {
        const [px, py] = toScreen(cam, b.x + x, b.y + y);
        box.add(px, py, pad);
    }
    return box.rect()!;
}

// A 32-bit FNV-1a hash of numbers, to notice a change of the static picture
// without keeping a copy of what it showed.
class Hash {
    value = 0x811c9dc5;
    private f = new Float64Array(1);
    private w = new Uint32Array(this.f.buffer);
    add(...values: number[]): void {
        for (const v of values) {
            this.f[0] = v;
            this.value = Math.imul(this.value ^ this.w[0], 0x01000193) >>> 0;
            this.value = Math.imul(this.value ^ this.w[1], 0x01000193) >>> 0;
        }
    }
    text(t: string): number {
        let x = 0;
        for (let i = 0; i < t.length; ++i) x = Math.imul(x ^ t.charCodeAt(i), 0x01000193) >>> 0;
        return x + t.length;
    }
}

export class Renderer {
    private layers: LayeredCanvas;
    private spriteScale = 0;
    cam: Camera = { view: { x: 0, y: 0, zoom: 1 }, width: 1, height: 1 };
    // What the static picture shows, to tell when it must change.
    private shownKey = -1;
    private shownPowered = new Set<number>();
    private shownConnections: Uint32Array = new Uint32Array(0);
    // Particles in screen pixels with their colour band, reused between frames.
    private px = new Float32Array(0);
    private band = new Uint8Array(0);
    lastRefresh: Rect | null = null;

    constructor(readonly canvas: HTMLCanvasElement) {
        this.layers = new LayeredCanvas(canvas);
    }

    resize(width: number, height: number, dpr: number): void {
        this.layers.resize(width, height, dpr);
        this.cam.width = this.layers.width;
        this.cam.height = this.layers.height;
    }

    // Backing pixels per CSS pixel (the device ratio, capped for huge canvases).
    get scale(): number {
        return this.layers.scale;
    }

    draw(f: FrameState): void {
        const s = GRID_PX * this.cam.view.zoom;
        const byId = new Map<number, Block>();
        for (const b of f.world.blocks) if (b.id !== 0) byId.set(b.id, b);
        const powered = new Set<number>();
        for (const id of f.snapshot.powered) powered.add(id);
        this.updateStatic(f, powered, byId);
        const moving = this.measureMoving(f, byId, s);
        this.lastRefresh = this.layers.frame(
            (g, clip) => this.paintStatic(g, f, byId, clip),
            moving,
            (g) => this.paintMoving(g, f, byId, s),
        );
    }

    // ---- the static picture --------------------------------------------------

    private updateStatic(f: FrameState, powered: Set<number>, byId: Map<number, Block>): void {
        const v = this.cam.view;
        const h = new Hash();
        h.add(v.x, v.y, v.zoom, this.cam.width, this.cam.height, this.layers.scale, f.world.stage, f.world.blocks.length);
        for (const b of f.world.blocks) h.add(b.type, b.x, b.y, b.id);
        for (const l of f.labels) h.add(l.x, l.y, h.text(l.text));
        const key = h.value;
        const c = f.snapshot.connections;
        const sameLinks = c.length === this.shownConnections.length && c.every((id, i) => id === this.shownConnections[i]);
        if (key !== this.shownKey || !sameLinks) {
            this.shownKey = key;
            this.shownConnections = c;
            this.shownPowered = powered;
            this.layers.invalidateAll();
            return;
        }
        // Only the blocks that were switched on or off are drawn again.
        const changed: number[] = [];
        for (const id of powered) if (!this.shownPowered.has(id)) changed.push(id);
        for (const id of this.shownPowered) if (!powered.has(id)) changed.push(id);
        this.shownPowered = powered;
        for (const id of changed) {
            const b = byId.get(id);
            if (b) this.layers.invalidate(outlineBox(this.cam, b, 3));
        }
    }

    private paintStatic(g: CanvasRenderingContext2D, f: FrameState, byId: Map<number, Block>, clip: Rect | null): void {
        const s = GRID_PX * this.cam.view.zoom;
        const area: Rect = clip ?? { x0: 0, y0: 0, x1: this.cam.width, y1: this.cam.height };
        g.fillStyle = BACKGROUND;
        g.fillRect(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
        this.drawGrid(g, s, area);
        this.drawLinks(g, f.snapshot.connections, byId);
        this.drawBlocks(g, f.world, this.shownPowered, s, area);
        this.drawNames(g, f.world, s, area);
        this.drawLabels(g, f.labels, s);
    }

    private drawGrid(g: CanvasRenderingContext2D, s: number, area: Rect): void {
        if (s < 9) return;
        const [x0, y0] = toWorld(this.cam, area.x0, area.y0);
        const [x1, y1] = toWorld(this.cam, area.x1, area.y1);
        g.beginPath();
        for (let x = Math.ceil(x0); x <= x1; ++x) {
            const [px] = toScreen(this.cam, x, 0);
            g.moveTo(Math.round(px) + 0.5, area.y0);
            g.lineTo(Math.round(px) + 0.5, area.y1);
        }
        for (let y = Math.ceil(y0); y <= y1; ++y) {
            const [, py] = toScreen(this.cam, 0, y);
            g.moveTo(area.x0, Math.round(py) + 0.5);
            g.lineTo(area.x1, Math.round(py) + 0.5);
        }
        g.strokeStyle = GRID_COLOUR;
        g.lineWidth = 1;
        g.stroke();
    }

    private drawLinks(g: CanvasRenderingContext2D, connections: Uint32Array, byId: Map<number, Block>): void {
        g.beginPath();
        for (let i = 0; i + 1 < connections.length; i += 2) {
            const a = byId.get(connections[i]);
            const b = byId.get(connections[i + 1]);
            if (!a || !b) continue;
            const [ax, ay] = toScreen(this.cam, a.x, a.y);
            const [bx, by] = toScreen(this.cam, b.x, b.y);
            g.moveTo(ax, ay);
            g.lineTo(bx, by);
        }
        // Solid: dashed strokes cost several times as much in software canvases.
        g.strokeStyle = 'rgba(180,200,255,0.3)';
        g.lineWidth = 2;
        g.stroke();
    }

    // Every type in both states drawn once per scale into one atlas canvas: the
    // outline filled and stroked, the glyph inside. Blocks are then copies out of
    // one image, which software canvases draw far faster than many small ones.
    private atlas: HTMLCanvasElement | null = null;
    private cells = new Map<string, { sx: number; sy: number; w: number; h: number; ox: number; oy: number }>();

    private buildAtlas(scale: number): void {
        const pad = 3;
        const cells: { key: string; type: number; powered: boolean; w: number; h: number; ox: number; oy: number }[] = [];
        for (const row of BLOCKS)
            for (const powered of [false, true]) {
                let minX = 0, minY = 0, maxX = 0, maxY = 0;
                for (const [x, y] of row.outline) {
                    minX = Math.min(minX, x);
                    minY = Math.min(minY, y);
                    maxX = Math.max(maxX, x);
                    maxY = Math.max(maxY, y);
                }
                cells.push({
                    key: `${row.type}:${powered ? 1 : 0}`,
                    type: row.type,
                    powered,
                    w: Math.ceil((maxX - minX) * scale + 2 * pad),
                    h: Math.ceil((maxY - minY) * scale + 2 * pad),
                    ox: -minX * scale + pad,
                    oy: -minY * scale + pad,
                });
            }
        const width = 2048;
        let x = 0, y = 0, rowH = 0;
        const placed: { sx: number; sy: number }[] = [];
        for (const c of cells) {
            if (x + c.w > width) {
                x = 0;
                y += rowH;
                rowH = 0;
            }
            placed.push({ sx: x, sy: y });
            x += c.w;
            rowH = Math.max(rowH, c.h);
        }
        const atlas = document.createElement('canvas');
        atlas.width = width;
        atlas.height = Math.max(1, y + rowH);
        const g = atlas.getContext('2d')!;
        this.cells.clear();
        cells.forEach((c, i) => {
            const { sx, sy } = placed[i];
            const outline = BLOCKS[c.type].outline;
            const colour = colourOf(c.type);
            g.save();
            g.translate(sx + c.ox, sy + c.oy);
            g.beginPath();
            outline.forEach(([px, py], j) => (j ? g.lineTo(px * scale, py * scale) : g.moveTo(px * scale, py * scale)));
            g.closePath();
            g.fillStyle = c.powered ? colour : '#252a35';
            g.globalAlpha = c.powered ? 0.9 : 1;
            g.fill();
            g.globalAlpha = 1;
            g.lineJoin = 'round';
            g.lineWidth = Math.max(1, scale * 0.08);
            g.strokeStyle = colour;
            g.stroke();
            if (scale >= 10) {
                g.fillStyle = c.powered ? '#14161c' : colour;
                g.font = `600 ${Math.round(scale * 0.55)}px sans-serif`;
                g.textAlign = 'center';
                g.textBaseline = 'middle';
                const cx = outline.reduce((a, p) => a + p[0], 0) / Math.max(1, outline.length);
                const cy = outline.reduce((a, p) => a + p[1], 0) / Math.max(1, outline.length);
                g.fillText(glyphOf(c.type), cx * scale, cy * scale);
            }
            g.restore();
            this.cells.set(c.key, { sx, sy, w: c.w, h: c.h, ox: c.ox, oy: c.oy });
        });
        this.atlas = atlas;
    }

    private drawBlocks(g: CanvasRenderingContext2D, world: World, powered: Set<number>, s: number, area: Rect): void {
        const scale = s * this.layers.scale;
        if (scale !== this.spriteScale || !this.atlas) {
            this.spriteScale = scale;
            this.buildAtlas(scale);
        }
        const atlas = this.atlas!;
        const k = 1 / this.layers.scale;
        for (const b of world.blocks) {
            const [px, py] = toScreen(this.cam, b.x, b.y);
            if (px < area.x0 - 4 * s || py < area.y0 - 4 * s || px > area.x1 + 4 * s || py > area.y1 + 4 * s) continue;
            const c = this.cells.get(`${b.type}:${powered.has(b.id) ? 1 : 0}`);
            if (c) g.drawImage(atlas, c.sx, c.sy, c.w, c.h, px - c.ox * k, py - c.oy * k, c.w * k, c.h * k);
        }
    }

    // Names under the blocks; cut short where blocks stand close at small zooms.
    private nameCache = new Map<string, string>();
    private drawNames(g: CanvasRenderingContext2D, world: World, s: number, area: Rect): void {
        if (s < NAMES_FROM_PX) return;
        const size = s >= 22 ? 11 : 10;
        const maxWidth = s >= 22 ? Infinity : Math.max(40, 4.5 * s);
        g.font = `${size}px sans-serif`;
        g.textAlign = 'center';
        g.textBaseline = 'top';
        g.fillStyle = 'rgba(230,235,245,0.75)';
        for (const b of world.blocks) {
            const [px, py] = toScreen(this.cam, b.x, b.y);
            if (px < area.x0 - 100 || py < area.y0 - 4 * s - 20 || px > area.x1 + 100 || py > area.y1 + 20) continue;
            const maxY = Math.max(...BLOCKS[b.type].outline.map((p) => p[1]));
            g.fillText(this.fitName(g, BLOCKS[b.type].name, maxWidth, size), px, py + maxY * s + 4);
        }
    }

    private fitName(g: CanvasRenderingContext2D, name: string, maxWidth: number, size: number): string {
        if (maxWidth === Infinity) return name;
        const id = `${name}|${Math.round(maxWidth)}|${size}`;
        let text = this.nameCache.get(id);
        if (text === undefined) {
            text = name;
            while (text.length > 3 && g.measureText(text).width > maxWidth) text = text.slice(0, -1);
            if (text !== name) text = `${text.slice(0, -1).trimEnd()}…`;
            this.nameCache.set(id, text);
        }
        return text;
    }

    private drawLabels(g: CanvasRenderingContext2D, labels: Label[], s: number): void {
        g.font = `${Math.round(Math.max(11, s * 0.6))}px sans-serif`;
        g.textAlign = 'left';
        g.textBaseline = 'middle';
        g.fillStyle = '#e9edf5';
        for (const l of labels) {
            const [px, py] = toScreen(this.cam, l.x, l.y);
            g.fillText(l.text, px, py);
        }
    }

    // ---- the moving parts ----------------------------------------------------

    // Places the moving parts on the screen and returns the area they cover.
    private measureMoving(f: FrameState, byId: Map<number, Block>, s: number): Rect | null {
        const box = new BoxBuilder();
        const w = this.cam.width;
        const h = this.cam.height;
        // Particles.
        const p = f.snapshot.particles;
        const n = Math.floor(p.length / 3);
        if (this.px.length < 2 * n) {
            this.px = new Float32Array(2 * n);
            this.band = new Uint8Array(n);
        }
        const size = this.particleSize(s);
        const cx = w / 2 - this.cam.view.x * s;
        const cy = h / 2 - this.cam.view.y * s;
        let shown = 0;
        for (let i = 0; i < n; ++i) {
            const x = p[3 * i] * s + cx;
            const y = p[3 * i + 1] * s + cy;
            if (!(x > -size && y > -size && x < w + size && y < h + size)) continue;
            this.px[2 * shown] = x;
            this.px[2 * shown + 1] = y;
            // Values run from 2 to 3: four colour bands.
            this.band[shown] = Math.min(PARTICLE_COLOURS.length - 1, Math.max(0, Math.floor((p[3 * i + 2] - 2) * PARTICLE_COLOURS.length))) | 0;
            box.add(x, y, size);
            ++shown;
        }
        this.shownParticles = shown;
        // Beams.
        const beams = f.snapshot.beams;
        const beamPad = Math.max(3, s * 0.25);
        for (let i = 0; i + 3 < beams.length; i += 4) {
            const [ax, ay] = toScreen(this.cam, beams[i], beams[i + 1]);
            const [bx, by] = toScreen(this.cam, beams[i + 2], beams[i + 3]);
            box.add(ax, ay, beamPad);
            box.add(bx, by, beamPad);
        }
        // Playheads.
        const ph = f.snapshot.playheads;
        for (let i = 0; i + 1 < ph.length; i += 2) {
            const b = byId.get(ph[i] >>> 0);
            if (!b) continue;
            const [x, y] = toScreen(this.cam, b.x, b.y);
            box.add(x, y, s + 2);
        }
        // Readouts, at most a short line of text each.
        if (s >= 14) {
            const m = f.snapshot.monitors;
            for (let i = 0; i + 4 < m.length; i += 5) {
                const b = byId.get(m[i] >>> 0);
                if (!b) continue;
                const [x, y] = toScreen(this.cam, b.x, b.y);
                box.addRect({ x0: x + s * 1.2 - 2, y0: y - s * 0.8 - 14, x1: x + s * 1.2 + 110, y1: y - s * 0.8 + 2 });
            }
        }
        // Outlines of the selected and hovered blocks.
        for (const key of [f.selected, f.hover]) {
            const b = key ? f.world.byKey(key) : undefined;
            if (b) box.addRect(outlineBox(this.cam, b, 4));
        }
        // A block being placed: its catchment and the links it would make.
        const pv = f.preview;
        if (pv) {
            const [x, y] = toScreen(this.cam, pv.x, pv.y);
            const r = (BLOCKS[pv.type]?.catchment ?? 0) * s;
            box.add(x, y, r + 3);
            box.addRect(outlineBox(this.cam, pv, 4));
            for (const l of pv.links) {
                const [lx, ly] = toScreen(this.cam, l.x, l.y);
                box.add(lx, ly, 4);
            }
        }
        return box.rect();
    }

    private shownParticles = 0;

    private particleSize(s: number): number {
        const k = this.layers.scale;
        return Math.round(Math.max(2, Math.min(6, s * 0.18) * k)) / k;
    }

    private paintMoving(g: CanvasRenderingContext2D, f: FrameState, byId: Map<number, Block>, s: number): void {
        this.drawPreview(g, f.preview ?? null, s);
        this.drawBeams(g, f.snapshot.beams, s);
        this.drawParticles(g, s);
        this.drawPlayheads(g, f, byId, s);
        this.drawMonitors(g, f.snapshot.monitors, byId, s);
        for (const key of [f.hover, f.selected]) {
            const b = key ? f.world.byKey(key) : undefined;
            if (!b) continue;
            this.outline(g, b);
            g.lineWidth = key === f.selected ? 2.5 : 1.5;
            g.strokeStyle = key === f.selected ? '#ffffff' : 'rgba(255,255,255,0.5)';
            g.stroke();
        }
    }

    private outline(g: CanvasRenderingContext2D, b: { type: number; x: number; y: number }): void {
        g.beginPath();
        BLOCKS[b.type].outline.forEach(([x, y], i) => {
            const [qx, qy] = toScreen(this.cam, b.x + x, b.y + y);
            if (i) g.lineTo(qx, qy);
            else g.moveTo(qx, qy);
        });
        g.closePath();
    }

    private drawPreview(g: CanvasRenderingContext2D, pv: Preview | null, s: number): void {
        if (!pv) return;
        const [x, y] = toScreen(this.cam, pv.x, pv.y);
        const colour = colourOf(pv.type);
        const r = (BLOCKS[pv.type]?.catchment ?? 0) * s;
        if (r > 0) {
            g.beginPath();
            g.arc(x, y, r, 0, 2 * Math.PI);
            g.fillStyle = 'rgba(255,255,255,0.04)';
            g.fill();
            g.strokeStyle = 'rgba(255,255,255,0.35)';
            g.lineWidth = 1;
            g.stroke();
        }
        g.beginPath();
        for (const l of pv.links) {
            const [lx, ly] = toScreen(this.cam, l.x, l.y);
            g.moveTo(x, y);
            g.lineTo(lx, ly);
        }
        g.strokeStyle = colour;
        g.lineWidth = 2;
        g.stroke();
        this.outline(g, pv);
        if (pv.ghost) {
            g.globalAlpha = 0.35;
            g.fillStyle = colour;
            g.fill();
            g.globalAlpha = 1;
        }
        g.strokeStyle = pv.overlap ? '#ff6f7d' : colour;
        g.lineWidth = 2;
        g.stroke();
    }

    private drawBeams(g: CanvasRenderingContext2D, beams: Float32Array, s: number): void {
        if (beams.length === 0) return;
        g.beginPath();
        for (let i = 0; i + 3 < beams.length; i += 4) {
            const [ax, ay] = toScreen(this.cam, beams[i], beams[i + 1]);
            const [bx, by] = toScreen(this.cam, beams[i + 2], beams[i + 3]);
            g.moveTo(ax, ay);
            g.lineTo(bx, by);
        }
        g.strokeStyle = 'rgba(255,80,110,0.35)';
        g.lineWidth = Math.max(3, s * 0.25);
        g.stroke();
        g.strokeStyle = '#ffd1da';
        g.lineWidth = 1.5;
        g.stroke();
    }

    private drawParticles(g: CanvasRenderingContext2D, s: number): void {
        const n = this.shownParticles;
        if (n === 0) return;
        // Whole pixels: rectangles on the pixel grid skip anti-aliasing.
        const size = this.particleSize(s);
        const half = size / 2;
        const k = this.layers.scale;
        const px = this.px;
        const band = this.band;
        for (let c = 0; c < PARTICLE_COLOURS.length; ++c) {
            g.fillStyle = PARTICLE_COLOURS[c];
            for (let i = 0; i < n; ++i)
                if (band[i] === c) g.fillRect(Math.round((px[2 * i] - half) * k) / k, Math.round((px[2 * i + 1] - half) * k) / k, size, size);
        }
    }

    private drawPlayheads(g: CanvasRenderingContext2D, f: FrameState, byId: Map<number, Block>, s: number): void {
        const ph = f.snapshot.playheads;
        if (ph.length === 0) return;
        g.strokeStyle = '#ffffff';
        g.lineWidth = 2;
        g.beginPath();
        for (let i = 0; i + 1 < ph.length; i += 2) {
            const b = byId.get(ph[i] >>> 0);
            const duration = f.durations.get(ph[i] >>> 0) ?? 0;
            if (!b || !(duration > 0)) continue;
            const frac = Math.min(1, Math.max(0, ph[i + 1] / duration));
            const [px, py] = toScreen(this.cam, b.x, b.y);
            const a = -Math.PI / 2 + frac * 2 * Math.PI;
            g.moveTo(px, py);
            g.lineTo(px + Math.cos(a) * s * 0.9, py + Math.sin(a) * s * 0.9);
        }
        g.stroke();
    }

    private drawMonitors(g: CanvasRenderingContext2D, m: Float32Array, byId: Map<number, Block>, s: number): void {
        if (m.length === 0 || s < 14) return;
        g.font = '10px monospace';
        g.textAlign = 'left';
        g.textBaseline = 'bottom';
        g.fillStyle = '#cfe3ff';
        for (let i = 0; i + 4 < m.length; i += 5) {
            const b = byId.get(m[i] >>> 0);
            if (!b) continue;
            const [px, py] = toScreen(this.cam, b.x, b.y);
            g.fillText(monitorText(BLOCKS[b.type].id, m[i + 1], m[i + 2]), px + s * 1.2, py - s * 0.8, 108);
        }
    }
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

// A block's readout as a short text.
export function monitorText(typeId: string, a: number, b: number): string {
    switch (typeId) {
        case 'fx.chord':
        case 'fx.random-note':
            return NOTE_NAMES[((Math.round(a) % 12) + 12) % 12];
        case 'power.sound-laser':
            return `${a.toFixed(0)} dB${b ? ' •' : ''}`;
        case 'fx.compressor':
            return `${a.toFixed(0)} dB  −${Math.abs(b).toFixed(1)}`;
        case 'power.counter':
            return `${Math.round(a)}${b ? ' •' : ''}`;
        case 'power.chance':
            return b ? 'pass' : 'block';
        case 'power.gate':
            return a ? 'open' : 'shut';
        case 'power.prism':
            return `${a.toFixed(0)}°`;
        case 'fx.lfo':
            return a ? `→ ${Math.round(a)}` : '';
        default:
            return '';
    }
}

export { CATEGORIES };
