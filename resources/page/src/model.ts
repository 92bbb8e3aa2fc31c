// The page's copy of the patch: the document it last received ("ql_patch") with
// its own edits since, and the block worlds built from it: the main world and one
// world per stage entry of "macros". Blocks are named by key; the engine ids come
// from the "ids" and "innerIds" of "ql_patch" and from the ids the page gives new
// blocks.
import { BLOCKS, findType, findParam, numericDefault } from './catalogue';

export interface Block {
    key: string;
    type: number; // catalogue row
    x: number;
    y: number;
    params: Record<string, unknown>;
    id: number; // engine id in its world; 0 when the engine has none for it
}

export interface Label {
    id: string;
    text: string;
    x: number;
    y: number;
}

export interface View {
    x: number;
    y: number;
    zoom: number;
}

export type Doc = Record<string, unknown>;

export const DEFAULT_VIEW: View = { x: 0, y: 0, zoom: 1 };
export const MAX_LABEL_LENGTH = 200;

export function isObject(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function num(v: unknown, fallback = 0): number {
    return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export class World {
    blocks: Block[] = [];
    // Every id this world has used, so new blocks get ids above them.
    private highestId = 0;

    constructor(
        readonly stage: number, // 0: the main world; else the stage block's engine id
        readonly stageKey: string, // '' for the main world
    ) {}

    byKey(key: string): Block | undefined {
        return this.blocks.find((b) => b.key === key);
    }

    byId(id: number): Block | undefined {
        if (id === 0) return undefined;
        return this.blocks.find((b) => b.id === id);
    }

    keys(): Set<string> {
        return new Set(this.blocks.map((b) => b.key));
    }

    noteId(id: number): void {
        if (id > this.highestId) this.highestId = id;
    }

    nextId(): number {
        let max = this.highestId;
        for (const b of this.blocks) if (b.id > max) max = b.id;
        return max + 1;
    }

    add(block: Block): void {
        this.blocks.push(block);
        this.noteId(block.id);
    }

    remove(key: string): Block | undefined {
        const i = this.blocks.findIndex((b) => b.key === key);
        if (i < 0) return undefined;
        return this.blocks.splice(i, 1)[0];
    }

    // A parameter's current number: the block's value when it holds a number or a
    // boolean, else the catalogue default.
    paramNumber(block: Block, index: number): number {
        const p = BLOCKS[block.type]?.params[index];
        if (!p) return NaN;
        const v = block.params[p.key];
        if (typeof v === 'number') return v;
        if (typeof v === 'boolean') return v ? 1 : 0;
        return numericDefault(p);
    }
}

// One block object of a document as a Block; null when it is not one the page
// can show (no text id or type, a type outside the catalogue).
export function readBlock(raw: unknown, id: number): Block | null {
    if (!isObject(raw)) return null;
    if (typeof raw.id !== 'string' || typeof raw.type !== 'string') return null;
    const type = findType(raw.type);
    if (type < 0) return null;
    return {
        key: raw.id,
        type,
        x: num(raw.x),
        y: num(raw.y),
        params: isObject(raw.params) ? { ...raw.params } : {},
        id,
    };
}

export function blockJson(b: Block): Record<string, unknown> {
    const out: Record<string, unknown> = { id: b.key, type: BLOCKS[b.type].id, x: b.x, y: b.y };
    if (Object.keys(b.params).length > 0) out.params = { ...b.params };
    return out;
}

export interface PatchMessage {
    doc: Doc;
    ids: Record<string, number>;
    innerIds: Record<string, Record<string, number>>;
    standalone: boolean;
    powerMode: number;
    hostPlaying: boolean;
    unsaved: boolean; // the patch holds changes not saved to the library
}

// The "ql_patch" payload read defensively; null when its "patch" text is not a
// JSON object (the page then keeps what it shows).
export function readPatchMessage(payload: Record<string, unknown>): PatchMessage | null {
    let doc: unknown;
    try {
        doc = JSON.parse(typeof payload.patch === 'string' ? payload.patch : '');
    } catch {
        return null;
    }
    if (!isObject(doc)) return null;
    const ids: Record<string, number> = {};
    if (isObject(payload.ids)) for (const [k, v] of Object.entries(payload.ids)) if (typeof v === 'number') ids[k] = v;
    const innerIds: Record<string, Record<string, number>> = {};
    if (isObject(payload.innerIds))
        for (const [stageKey, inner] of Object.entries(payload.innerIds)) {
            if (!isObject(inner)) continue;
            const m: Record<string, number> = {};
            for (const [k, v] of Object.entries(inner)) if (typeof v === 'number') m[k] = v;
            innerIds[stageKey] = m;
        }
    return {
        doc,
        ids,
        innerIds,
        standalone: payload.standalone === true,
        powerMode: num(payload.powerMode, 1),
        hostPlaying: payload.hostPlaying === true,
        unsaved: payload.unsaved === true,
    };
}

export class Scene {
    doc: Doc = { format: 'quillorn.patch', version: 2, seed: 1, blocks: [] };
    main = new World(0, '');
    stages = new Map<string, World>(); // by stage block key

    static fromMessage(m: PatchMessage): Scene {
        const s = new Scene();
        s.doc = m.doc;
        const blocks = Array.isArray(m.doc.blocks) ? m.doc.blocks : [];
        for (const raw of blocks) {
            const key = isObject(raw) && typeof raw.id === 'string' ? raw.id : '';
            const b = readBlock(raw, m.ids[key] ?? 0);
            if (b && !s.main.byKey(b.key)) s.main.add(b);
        }
        for (const id of Object.values(m.ids)) s.main.noteId(id);
        const macros = Array.isArray(m.doc.macros) ? m.doc.macros : [];
        for (const entry of macros) {
            if (!isObject(entry) || typeof entry.block !== 'string') continue;
            const stageBlock = s.main.byKey(entry.block);
            if (!stageBlock || BLOCKS[stageBlock.type].id !== 'source.stage' || s.stages.has(entry.block)) continue;
            const w = new World(stageBlock.id, entry.block);
            const inner = m.innerIds[entry.block] ?? {};
            for (const raw of Array.isArray(entry.blocks) ? entry.blocks : []) {
                const key = isObject(raw) && typeof raw.id === 'string' ? raw.id : '';
                const b = readBlock(raw, inner[key] ?? 0);
                if (b && !w.byKey(b.key)) w.add(b);
            }
            for (const id of Object.values(inner)) w.noteId(id);
            s.stages.set(entry.block, w);
        }
        return s;
    }

    view(): View {
        const v = this.doc.view;
        if (!isObject(v)) return { ...DEFAULT_VIEW };
        const zoom = num(v.zoom, 1);
        return { x: num(v.x), y: num(v.y), zoom: zoom > 0 ? zoom : 1 };
    }

    labels(): Label[] {
        const out: Label[] = [];
        if (Array.isArray(this.doc.labels))
            for (const l of this.doc.labels)
                if (isObject(l) && typeof l.id === 'string' && typeof l.text === 'string')
                    out.push({ id: l.id, text: l.text.slice(0, MAX_LABEL_LENGTH), x: num(l.x), y: num(l.y) });
        return out;
    }

    // The world of a stage block (created empty when the block has no entry yet);
    // undefined when the key names no stage block of the main world.
    stageWorld(stageKey: string): World | undefined {
        const existing = this.stages.get(stageKey);
        if (existing) return existing;
        const b = this.main.byKey(stageKey);
        if (!b || BLOCKS[b.type].id !== 'source.stage' || b.id === 0) return undefined;
        const w = new World(b.id, stageKey);
        this.stages.set(stageKey, w);
        return w;
    }

    worldOf(stage: number): World | undefined {
        if (stage === 0) return this.main;
        for (const w of this.stages.values()) if (w.stage === stage) return w;
        return undefined;
    }

    // Mirrors the main world's blocks into "blocks", and every stage world into its
    // entry of "macros" (entries keep their own other keys).
    syncDoc(): void {
        const byKey = new Map<string, Record<string, unknown>>();
        if (Array.isArray(this.doc.blocks))
            for (const raw of this.doc.blocks) if (isObject(raw) && typeof raw.id === 'string') byKey.set(raw.id, raw);
        this.doc.blocks = this.main.blocks.map((b) => ({ ...(byKey.get(b.key) ?? {}), ...blockJson(b) }));
        this.doc.macros = this.macros();
        if ((this.doc.macros as unknown[]).length === 0) delete this.doc.macros;
    }

    macros(): Record<string, unknown>[] {
        const old = Array.isArray(this.doc.macros) ? this.doc.macros : [];
        const out: Record<string, unknown>[] = [];
        const seen = new Set<string>();
        for (const entry of old) {
            if (!isObject(entry) || typeof entry.block !== 'string') continue;
            if (!this.main.byKey(entry.block)) continue; // its stage block is gone
            const w = this.stages.get(entry.block);
            out.push(w ? { ...entry, blocks: w.blocks.map(blockJson) } : entry);
            seen.add(entry.block);
        }
        for (const [key, w] of this.stages)
            if (!seen.has(key) && w.blocks.length > 0 && this.main.byKey(key)) out.push({ block: key, blocks: w.blocks.map(blockJson) });
        return out;
    }

    // The "connectionOrder" of a world as pairs of keys.
    connectionOrder(world: World): [string, string][] {
        const source = world.stage === 0 ? this.doc.connectionOrder : this.macroEntry(world.stageKey)?.connectionOrder;
        const out: [string, string][] = [];
        if (Array.isArray(source))
            for (const p of source)
                if (Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string') out.push([p[0], p[1]]);
        return out;
    }

    macroEntry(stageKey: string): Record<string, unknown> | undefined {
        if (!Array.isArray(this.doc.macros)) return undefined;
        for (const e of this.doc.macros) if (isObject(e) && e.block === stageKey) return e;
        return undefined;
    }
}

// A block's parameter by key, with its index, or undefined.
export function paramIndex(block: Block, key: string): number {
    return findParam(block.type, key);
}
