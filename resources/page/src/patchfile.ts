// Patch files from the library or a picked file, as the page opens or places them.
import { BLOCKS, findType } from './catalogue';
import { freshKey } from './commands';

export type Doc = Record<string, unknown>;

function isObject(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The document of a patch file's text; an error text when it is not a patch.
export function readPatchFile(text: unknown): { doc: Doc } | { error: string } {
    if (typeof text !== 'string') return { error: 'The file could not be read.' };
    let doc: unknown;
    try {
        doc = JSON.parse(text);
    } catch {
        return { error: 'The file is not a Quillorn patch (it is not JSON).' };
    }
    if (!isObject(doc)) return { error: 'The file is not a Quillorn patch.' };
    if (doc.format !== 'quillorn.patch') return { error: 'The file is not a Quillorn patch (unknown format).' };
    if (doc.version !== undefined && doc.version !== 2) return { error: 'This patch was made by a newer Quillorn.' };
    if (!Array.isArray(doc.blocks)) return { error: 'The patch has no blocks.' };
    return { doc };
}

// What a document keeps, as the program keeps it: the reader of patch text refuses
// text nested deeper than MAX_JSON_DEPTH whole, and the program keeps at most these
// entries of each list (the first ones, in order).
export const MAX_JSON_DEPTH = 512;
export const MAX_ENTRIES = { blocks: 512, macros: 512, connectionOrder: 4096, labels: 1024, sources: 32 } as const;
export const MAX_REFS = 4096;

// Nesting of a value: 0 for a scalar, 1 for an array or object of scalars. Without
// recursion, so a file nested thousands deep is measured, not a stack overflow.
export function depthOf(value: unknown): number {
    let deepest = 0;
    const stack: [unknown, number][] = [[value, 0]];
    while (stack.length > 0) {
        const [v, around] = stack.pop()!;
        if (v === null || typeof v !== 'object') continue;
        const depth = around + 1;
        if (depth > deepest) deepest = depth;
        for (const child of Object.values(v as object)) stack.push([child, depth]);
    }
    return deepest;
}

// The children of `container` that fit where they stand: `level` containers
// around each, the whole no deeper than MAX_JSON_DEPTH.
function fitting<T>(container: T, level: number): T {
    const allowed = MAX_JSON_DEPTH - level;
    if (Array.isArray(container)) return container.filter((v) => depthOf(v) <= allowed) as T;
    if (!isObject(container)) return container;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(container)) if (depthOf(v) <= allowed) out[k] = v;
    return out as T;
}

// The blocks of one list that the program loads, in order: objects with a text id
// and a type the catalogue has (not one from a newer version), the first block of
// each id. One block it would refuse keeps the whole patch from loading.
export function loadable(blocks: unknown[]): Record<string, unknown>[] {
    const seen = new Set<string>();
    return blocks.filter((b): b is Record<string, unknown> => {
        if (!isObject(b) || typeof b.id !== 'string' || typeof b.type !== 'string' || findType(b.type) < 0) return false;
        if (seen.has(b.id)) return false;
        seen.add(b.id);
        return true;
    });
}

// The "blocks" of a document or stage entry whose members stand `level`
// containers deep, with only what is kept: the blocks that load, at most
// MAX_ENTRIES.blocks, each parameter and member that nests too deep dropped (a
// block's members stand two containers deeper than the list, its parameters'
// values three).
function blocksWithin(blocks: unknown, level: number): unknown {
    if (!Array.isArray(blocks)) return blocks;
    return loadable(blocks)
        .slice(0, MAX_ENTRIES.blocks)
        .map((raw) => {
            const b = { ...(raw as Record<string, unknown>) };
            if (isObject(b.params)) b.params = fitting(b.params, level + 3);
            return fitting(b, level + 2);
        });
}

// A document within what the program keeps, so that what the page sends is what
// it gets back. The document itself is left as it is.
export function withinBounds(doc: Doc): Doc {
    const out: Doc = { ...doc };
    out.blocks = blocksWithin(out.blocks, 1);
    for (const key of ['connectionOrder', 'labels', 'sources'] as const)
        if (Array.isArray(out[key])) out[key] = (out[key] as unknown[]).slice(0, MAX_ENTRIES[key]);
    if (Array.isArray(out.macros))
        out.macros = out.macros
            .filter((m) => isObject(m) && typeof m.block === 'string')
            .slice(0, MAX_ENTRIES.macros)
            .map((m) => {
                const entry: Record<string, unknown> = { ...(m as Record<string, unknown>) };
                entry.blocks = blocksWithin(entry.blocks, 3);
                for (const key of ['connectionOrder', 'labels'] as const)
                    if (Array.isArray(entry[key])) entry[key] = (entry[key] as unknown[]).slice(0, MAX_ENTRIES[key]);
                return fitting(entry, 3);
            });
    if (isObject(out.refs))
        out.refs = Object.fromEntries(
            Object.entries(out.refs)
                .filter(([, v]) => isObject(v))
                .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
                .slice(0, MAX_REFS),
        );
    for (const key of ['macros', 'labels', 'refs', 'automation', 'sources', 'connectionOrder'])
        if (key in out) out[key] = fitting(out[key], 2);
    return fitting(out, 1);
}

// A patch to place into the scene: every block gets a key that the scene does not
// use yet (references follow: links, stage entries, sources, LFO targets), and
// the blocks move so their middle lands on (x, y).
export function forPlacing(doc: Doc, takenKeys: Iterable<string>, x: number, y: number): Doc {
    const taken = new Set(takenKeys);
    const rename = new Map<string, string>();
    const blocks = loadable(doc.blocks as unknown[]);
    let n = 1;
    for (const b of blocks) {
        const key = b.id as string;
        const fresh = taken.has(key) || key.includes('/') ? freshKey(taken, n++) : key;
        taken.add(fresh);
        rename.set(key, fresh);
    }
    const xs = blocks.map((b) => (typeof b.x === 'number' ? b.x : 0));
    const ys = blocks.map((b) => (typeof b.y === 'number' ? b.y : 0));
    const cx = xs.length ? (Math.min(...xs) + Math.max(...xs)) / 2 : 0;
    const cy = ys.length ? (Math.min(...ys) + Math.max(...ys)) / 2 : 0;
    const out: Doc = {
        blocks: blocks.map((b) => {
            const moved: Record<string, unknown> = {
                ...b,
                id: rename.get(b.id as string),
                x: Math.round(((typeof b.x === 'number' ? b.x : 0) - cx + x) * 4) / 4,
                y: Math.round(((typeof b.y === 'number' ? b.y : 0) - cy + y) * 4) / 4,
            };
            if (isObject(b.params) && typeof b.params.target === 'string') {
                const t = b.params.target;
                const at = t.lastIndexOf(':');
                const target = rename.get(t.slice(0, at));
                moved.params = { ...b.params, target: at > 0 && target ? `${target}${t.slice(at)}` : '' };
            }
            return moved;
        }),
    };
    if (isObject(doc.refs)) out.refs = doc.refs;
    // A stage's inner blocks pass the same rule: one the program would refuse would
    // silence the whole scene, not only the stage.
    if (Array.isArray(doc.macros))
        out.macros = doc.macros
            .filter((m) => isObject(m) && typeof m.block === 'string' && rename.has(m.block))
            .map((m) => {
                const entry: Record<string, unknown> = { ...(m as Record<string, unknown>), block: rename.get((m as Record<string, unknown>).block as string) };
                if (Array.isArray(entry.blocks)) entry.blocks = loadable(entry.blocks);
                return entry;
            });
    if (Array.isArray(doc.labels))
        out.labels = doc.labels.filter(isObject).map((l, i) => ({
            ...l,
            id: `${l.id ?? 'label'}-placed-${Date.now().toString(36)}-${i}`,
            x: (typeof l.x === 'number' ? l.x : 0) - cx + x,
            y: (typeof l.y === 'number' ? l.y : 0) - cy + y,
        }));
    return out;
}

// Links of a placed patch in the scene's "connectionOrder" form.
export function placedOrder(doc: Doc, placed: Doc): [string, string][] {
    const before = new Map<string, string>();
    const src = (doc.blocks as unknown[]).filter(isObject);
    const dst = (placed.blocks as unknown[]).filter(isObject);
    src.forEach((b, i) => {
        if (typeof b.id === 'string' && dst[i]) before.set(b.id, dst[i].id as string);
    });
    const out: [string, string][] = [];
    if (Array.isArray(doc.connectionOrder))
        for (const p of doc.connectionOrder)
            if (Array.isArray(p) && p.length === 2 && before.has(p[0]) && before.has(p[1])) out.push([before.get(p[0])!, before.get(p[1])!]);
    return out;
}

export { BLOCKS };
