// Draws one world on a 2-D canvas: grid, links, blocks with their glyphs and
// labels, beams, particles, playheads and readouts. The canvas 2-D context works
// in every web view (the Linux one runs without hardware acceleration); drawing
// is batched (whole-pixel particles by colour, blocks copied from one atlas) so a full
// world of 512 blocks and 4096 particles stays within a frame.
import { BLOCKS, CATEGORIES } from './catalogue';
import type { Block, Label, View, World } from './model';
import type { Snapshot } from './snapshot';

export const GRID_PX = 28; // one grid unit at zoom 1, in CSS pixels

const CATEGORY_COLOURS: Record<string, string> = {
    source: '#f2a541',
    fx: '#5fb0e8',
    power: '#ef5b6a',
    input: '#8bd17c',
};
const PARTICLE_COLOURS = ['#fff5c2', '#ffd166', '#ff9f6e', '#ff6f91'];
const BACKGROUND = '#14161c';
const GRID_COLOUR = 'rgba(255,255,255,0.045)';

// Two-letter glyph per type: the initials of its name.
export function glyphOf(type: number): string {
    const name = BLOCKS[type]?.name ?? '?';
    const words = name.split(/[\s-]+/).filter(Boolean);
    return (words.length > 1 ? words[0][0] + words[1][0] : name.slice(0, 2)).toUpperCase();
}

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

export interface FrameState {
    world: World;
    snapshot: Snapshot;
    labels: Label[];
    selected: string | null;
    hover: string | null;
    durations: Map<number, number>; // block id -> sample duration (s), for playheads
}

export class Renderer {
    private ctx: CanvasRenderingContext2D;
    private spriteScale = 0;
    private dpr = 1;
    cam: Camera = { view: { x: 0, y: 0, zoom: 1 }, width: 1, height: 1 };

    constructor(readonly canvas: HTMLCanvasElement) {
        const ctx = canvas.getContext('2d', { alpha: false });
        if (!ctx) throw new Error('no 2-D canvas');
        this.ctx = ctx;
    }

    resize(width: number, height: number, dpr: number): void {
        this.cam.width = Math.max(1, width);
        this.cam.height = Math.max(1, height);
        this.dpr = dpr;
        this.canvas.width = Math.round(this.cam.width * dpr);
        this.canvas.height = Math.round(this.cam.height * dpr);
        this.canvas.style.width = `${this.cam.width}px`;
        this.canvas.style.height = `${this.cam.height}px`;
    }

    draw(f: FrameState): void {
        const ctx = this.ctx;
        const s = GRID_PX * this.cam.view.zoom;
        ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
        ctx.fillStyle = BACKGROUND;
        ctx.fillRect(0, 0, this.cam.width, this.cam.height);
        this.drawGrid(s);

        const byId = new Map<number, Block>();
        for (const b of f.world.blocks) if (b.id !== 0) byId.set(b.id, b);
        this.drawLinks(f.snapshot.connections, byId);

        const powered = new Set<number>();
        for (const id of f.snapshot.powered) powered.add(id);
        this.drawBlocks(f, powered, s);
        this.drawBeams(f.snapshot.beams, s);
        this.drawParticles(f.snapshot.particles, s);
        this.drawPlayheads(f, byId, s);
        this.drawMonitors(f.snapshot.monitors, byId, s);
        this.drawLabels(f.labels, s);
    }

    private drawGrid(s: number): void {
        if (s < 9) return;
        const ctx = this.ctx;
        const [x0, y0] = toWorld(this.cam, 0, 0);
        const [x1, y1] = toWorld(this.cam, this.cam.width, this.cam.height);
        ctx.beginPath();
        for (let x = Math.ceil(x0); x <= x1; ++x) {
            const [px] = toScreen(this.cam, x, 0);
            ctx.moveTo(Math.round(px) + 0.5, 0);
            ctx.lineTo(Math.round(px) + 0.5, this.cam.height);
        }
        for (let y = Math.ceil(y0); y <= y1; ++y) {
            const [, py] = toScreen(this.cam, 0, y);
            ctx.moveTo(0, Math.round(py) + 0.5);
            ctx.lineTo(this.cam.width, Math.round(py) + 0.5);
        }
        ctx.strokeStyle = GRID_COLOUR;
        ctx.lineWidth = 1;
        ctx.stroke();
    }

    private drawLinks(connections: Uint32Array, byId: Map<number, Block>): void {
        const ctx = this.ctx;
        ctx.beginPath();
        for (let i = 0; i + 1 < connections.length; i += 2) {
            const a = byId.get(connections[i]);
            const b = byId.get(connections[i + 1]);
            if (!a || !b) continue;
            const [ax, ay] = toScreen(this.cam, a.x, a.y);
            const [bx, by] = toScreen(this.cam, b.x, b.y);
            ctx.moveTo(ax, ay);
            ctx.lineTo(bx, by);
        }
        // Solid: dashed strokes cost several times as much in software canvases.
        ctx.strokeStyle = 'rgba(180,200,255,0.3)';
        ctx.lineWidth = 2;
        ctx.stroke();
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
            if (scale >= 14) {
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

    private drawBlocks(f: FrameState, powered: Set<number>, s: number): void {
        const ctx = this.ctx;
        const scale = s * this.dpr;
        if (scale !== this.spriteScale || !this.atlas) {
            this.spriteScale = scale;
            this.buildAtlas(scale);
        }
        const atlas = this.atlas!;
        const k = 1 / this.dpr;
        for (const b of f.world.blocks) {
            const [px, py] = toScreen(this.cam, b.x, b.y);
            if (px < -4 * s || py < -4 * s || px > this.cam.width + 4 * s || py > this.cam.height + 4 * s) continue;
            const c = this.cells.get(`${b.type}:${powered.has(b.id) ? 1 : 0}`);
            if (c) ctx.drawImage(atlas, c.sx, c.sy, c.w, c.h, px - c.ox * k, py - c.oy * k, c.w * k, c.h * k);
            if (b.key === f.selected || b.key === f.hover) {
                ctx.beginPath();
                const outline = BLOCKS[b.type].outline;
                outline.forEach(([x, y], i) => {
                    const [qx, qy] = toScreen(this.cam, b.x + x, b.y + y);
                    if (i) ctx.lineTo(qx, qy);
                    else ctx.moveTo(qx, qy);
                });
                ctx.closePath();
                ctx.lineWidth = b.key === f.selected ? 2.5 : 1.5;
                ctx.strokeStyle = b.key === f.selected ? '#ffffff' : 'rgba(255,255,255,0.5)';
                ctx.stroke();
            }
        }
        if (s >= 22) {
            ctx.font = '11px sans-serif';
            ctx.textAlign = 'center';
            ctx.textBaseline = 'top';
            ctx.fillStyle = 'rgba(230,235,245,0.75)';
            for (const b of f.world.blocks) {
                const [px, py] = toScreen(this.cam, b.x, b.y);
                if (px < 0 || py < 0 || px > this.cam.width || py > this.cam.height) continue;
                const maxY = Math.max(...BLOCKS[b.type].outline.map((p) => p[1]));
                ctx.fillText(BLOCKS[b.type].name, px, py + maxY * s + 4);
            }
        }
    }

    private drawBeams(beams: Float32Array, s: number): void {
        if (beams.length === 0) return;
        const ctx = this.ctx;
        ctx.beginPath();
        for (let i = 0; i + 3 < beams.length; i += 4) {
            const [ax, ay] = toScreen(this.cam, beams[i], beams[i + 1]);
            const [bx, by] = toScreen(this.cam, beams[i + 2], beams[i + 3]);
            ctx.moveTo(ax, ay);
            ctx.lineTo(bx, by);
        }
        ctx.strokeStyle = 'rgba(255,80,110,0.35)';
        ctx.lineWidth = Math.max(3, s * 0.25);
        ctx.stroke();
        ctx.strokeStyle = '#ffd1da';
        ctx.lineWidth = 1.5;
        ctx.stroke();
    }

    private drawParticles(p: Float32Array, s: number): void {
        if (p.length === 0) return;
        const ctx = this.ctx;
        // Whole pixels: rectangles on the pixel grid skip anti-aliasing.
        const size = Math.round(Math.max(2, Math.min(6, s * 0.18) * this.dpr)) / this.dpr;
        const half = size / 2;
        const snap = this.dpr;
        const w = this.cam.width;
        const h = this.cam.height;
        const scale = GRID_PX * this.cam.view.zoom;
        const cx = w / 2 - this.cam.view.x * scale;
        const cy = h / 2 - this.cam.view.y * scale;
        // Values run from 2 to 3: four colour bands, one path each.
        for (let band = 0; band < PARTICLE_COLOURS.length; ++band) {
            ctx.fillStyle = PARTICLE_COLOURS[band];
            for (let i = 0; i + 2 < p.length; i += 3) {
                const v = p[i + 2];
                const b = Math.min(PARTICLE_COLOURS.length - 1, Math.max(0, Math.floor((v - 2) * PARTICLE_COLOURS.length)));
                if (b !== band) continue;
                const px = p[i] * scale + cx;
                const py = p[i + 1] * scale + cy;
                if (px < -size || py < -size || px > w + size || py > h + size) continue;
                ctx.fillRect(Math.round((px - half) * snap) / snap, Math.round((py - half) * snap) / snap, size, size);
            }
        }
    }

    private drawPlayheads(f: FrameState, byId: Map<number, Block>, s: number): void {
        const ph = f.snapshot.playheads;
        if (ph.length === 0) return;
        const ctx = this.ctx;
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = 2;
        ctx.beginPath();
        for (let i = 0; i + 1 < ph.length; i += 2) {
            const b = byId.get(ph[i] >>> 0);
            const duration = f.durations.get(ph[i] >>> 0) ?? 0;
            if (!b || !(duration > 0)) continue;
            const frac = Math.min(1, Math.max(0, ph[i + 1] / duration));
            const [px, py] = toScreen(this.cam, b.x, b.y);
            const a = -Math.PI / 2 + frac * 2 * Math.PI;
            ctx.moveTo(px, py);
            ctx.lineTo(px + Math.cos(a) * s * 0.9, py + Math.sin(a) * s * 0.9);
        }
        ctx.stroke();
    }

    private drawMonitors(m: Float32Array, byId: Map<number, Block>, s: number): void {
        if (m.length === 0 || s < 14) return;
        const ctx = this.ctx;
        ctx.font = '10px monospace';
        ctx.textAlign = 'left';
        ctx.textBaseline = 'bottom';
        ctx.fillStyle = '#cfe3ff';
        for (let i = 0; i + 4 < m.length; i += 5) {
            const b = byId.get(m[i] >>> 0);
            if (!b) continue;
            const [px, py] = toScreen(this.cam, b.x, b.y);
            ctx.fillText(monitorText(BLOCKS[b.type].id, m[i + 1], m[i + 2]), px + s * 1.2, py - s * 0.8);
        }
    }

    private drawLabels(labels: Label[], s: number): void {
        const ctx = this.ctx;
        ctx.font = `${Math.round(Math.max(11, s * 0.6))}px sans-serif`;
        ctx.textAlign = 'left';
        ctx.textBaseline = 'middle';
        ctx.fillStyle = '#e9edf5';
        for (const l of labels) {
            const [px, py] = toScreen(this.cam, l.x, l.y);
            ctx.fillText(l.text, px, py);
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
