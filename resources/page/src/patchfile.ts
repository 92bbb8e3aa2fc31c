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

// A patch to place into the scene: every block gets a key that the scene does not
// use yet (references follow: links, stage entries, sources, LFO targets), and
// the blocks move so their middle lands on (x, y).
export function forPlacing(doc: Doc, takenKeys: Iterable<string>, x: number, y: number): Doc {
    const taken = new Set(takenKeys);
    const rename = new Map<string, string>();
    const blocks = (doc.blocks as unknown[]).filter(
        (b): b is Record<string, unknown> => isObject(b) && typeof b.id === 'string' && typeof b.type === 'string' && findType(b.type) >= 0,
    );
    let n = 1;
    for (const b of blocks) {
        const key = b.id as string;
        if (rename.has(key)) continue;
        const fresh = taken.has(key) || key.includes('/') ? freshKey(taken, n++) : key;
        taken.add(fresh);
        rename.set(key, fresh);
    }
    const xs = blocks.map((b) => (typeof b.x === 'number' ? b.x : 0));
    const ys = blocks.map((b) => (typeof b.y === 'number' ? b.y : 0));
    const cx = xs.length ? (Math.min(...xs) + Math.max(...xs)) / 2 : 0;
    const cy = ys.length ? (Math.min(...ys) + Math.max(...ys)) / 2 : 0;
    const seen = new Set<string>();
    const out: Doc = {
        blocks: blocks
            .filter((b) => {
                // A repeated key in the file would make the merged patch unloadable.
                if (seen.has(b.id as string)) return false;
                seen.add(b.id as string);
                return true;
            })
            .map((b) => {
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
    if (Array.isArray(doc.macros))
        out.macros = doc.macros
            .filter((m) => isObject(m) && typeof m.block === 'string' && rename.has(m.block))
            .map((m) => ({ ...(m as Record<string, unknown>), block: rename.get((m as Record<string, unknown>).block as string) }));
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
