// The page's edits of the patch: each changes the page's scene and tells the program
// (commands for the engine, and the events that keep its document). The inspector,
// the canvas and the undo history all edit through here, so an edit and its undoing
// take the same road.
import { BLOCKS, findParam, isSampler, numericDefault } from './catalogue';
import * as cmd from './commands';
import type { Payload } from './bridge';
import type { BlockCopy, SampleState, Target } from './history';
import { blockJson, type Block, type Doc, type Label, type Scene, type World } from './model';

export interface EditSink {
    send(commands: cmd.UiCommand[]): void;
    emit(name: string, payload: Payload): void;
}

function isObject(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function clone<T>(v: T): T {
    return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

// A parameter's value as a command carries it; NaN when it is no number.
function commandValue(v: unknown): number {
    return typeof v === 'number' ? v : typeof v === 'boolean' ? (v ? 1 : 0) : NaN;
}

const STAGE = 'source.stage';
// The parameters that describe a block's sample: its track, the texts shown for it
// and the region played.
export const SAMPLE_PARAMS = [
    'track', 'trackName', 'user', 'permalink', 'startPosition', 'endPosition', 'loopStart', 'loopEnd', 'reverse', 'region',
] as const;
// Parameters the program fills in itself once the block is there again.
const DERIVED = new Set(['target', 'targetBlock', 'targetParam']);

export class SceneEdits implements Target {
    constructor(
        private readonly scene: () => Scene,
        private readonly sink: EditSink,
    ) {}

    // '' is the main world; a stage block's key names its world.
    world(worldKey: string): World | undefined {
        return worldKey ? this.scene().stageWorld(worldKey) : this.scene().main;
    }

    // ---- blocks ---------------------------------------------------------------------

    // A new block of `type` at (x, y), with a fresh id and key.
    addBlock(worldKey: string, type: number, x: number, y: number): Block | undefined {
        const w = this.world(worldKey);
        if (!w) return undefined;
        const id = w.nextId();
        const taken = new Set([...this.scene().main.keys(), ...w.keys()]);
        const block: Block = { key: cmd.freshKey(taken, id), type, x: Math.round(x), y: Math.round(y), params: {}, id };
        w.add(block);
        this.sink.send([cmd.addBlock(w.stage, id, type, block.x, block.y, block.key)]);
        this.afterStageEdit(w);
        return block;
    }

    removeBlock(worldKey: string, key: string): Block | undefined {
        const w = this.world(worldKey);
        const b = w?.remove(key);
        if (!w || !b) return undefined;
        if (b.id) this.sink.send([cmd.removeBlock(w.stage, b.id)]);
        if (w.stage === 0) this.scene().stages.delete(key);
        this.afterStageEdit(w);
        return b;
    }

    // What the history keeps of a block that is about to go: the block, its sample's
    // record in "refs" and, for a stage block, its world's entry in "macros".
    copyForRemoval(worldKey: string, key: string): { block: BlockCopy; ref: unknown; macro: Record<string, unknown> | null } | null {
        const b = this.world(worldKey)?.byKey(key);
        if (!b) return null;
        const scene = this.scene();
        const track = b.params.track;
        const refs = scene.doc.refs;
        const ref = typeof track === 'string' && isObject(refs) ? clone(refs[track]) : undefined;
        let macro: Record<string, unknown> | null = null;
        if (!worldKey && BLOCKS[b.type].id === STAGE) {
            scene.syncDoc(); // the entry as the stage's world holds it now
            macro = clone(scene.macroEntry(key) ?? null);
        }
        return { block: copyOf(b), ref, macro };
    }

    // A block back as it was. Blocks whose program state is more than numbers (a
    // sample, a stage's world, text settings) come back through the document, which
    // restores them whole; the others come back by commands, which leave the running
    // world as it is.
    restoreBlock(worldKey: string, copy: BlockCopy, ref: unknown, macro: Record<string, unknown> | null): void {
        const w = this.world(worldKey);
        if (!w || w.byKey(copy.key) || (!worldKey && this.scene().stages.has(copy.key))) return;
        const params = clone(copy.params);
        if (w.stage === 0 && needsDocument(copy)) {
            const part: Doc = { format: 'quillorn.patch', version: 2, blocks: [blockJson({ ...copy, params, id: 0 })] };
            if (ref !== undefined && typeof params.track === 'string') part.refs = { [params.track]: ref };
            if (macro) {
                // The program may still hold the stage's old entry: the page's list,
                // which has none, goes first, so the document gets exactly one.
                this.scene().syncDoc();
                this.sink.emit('ql_macros', { macros: this.scene().macros() });
                part.macros = [macro];
            }
            w.add({ ...copy, params, id: 0 }); // the program's next "ql_patch" gives its id
            this.sink.emit('ql_patchApply', { patch: JSON.stringify(part), mode: 'place' });
            return;
        }
        const id = w.nextId();
        const block: Block = { key: copy.key, type: copy.type, x: copy.x, y: copy.y, params, id };
        w.add(block);
        const out = [cmd.addBlock(w.stage, id, block.type, block.x, block.y, block.key)];
        BLOCKS[block.type].params.forEach((row, i) => {
            const v = commandValue(params[row.key]);
            if (!DERIVED.has(row.key) && Number.isFinite(v)) out.push(cmd.setParam(w.stage, id, i, v));
        });
        // LFOs find their target (and LFOs aiming at this block find it again) by the
        // target's id, which is new.
        for (const lfo of w.blocks)
            if (lfo === block || (typeof lfo.params.target === 'string' && lfo.params.target.startsWith(`${block.key}:`)))
                out.push(...this.targetCommands(w, lfo));
        this.sink.send(out);
        this.afterStageEdit(w);
    }

    // A drag sends some of its moves (`send`) and ends with a final one, after which
    // a stage's world is sent whole.
    moveBlock(worldKey: string, key: string, x: number, y: number, send = true, final = true): void {
        const w = this.world(worldKey);
        const b = w?.byKey(key);
        if (!w || !b) return;
        b.x = x;
        b.y = y;
        if ((send || final) && b.id) this.sink.send([cmd.moveBlock(w.stage, b.id, x, y)]);
        if (final) this.afterStageEdit(w);
    }

    // ---- parameters -----------------------------------------------------------------

    setParam(worldKey: string, key: string, index: number, value: unknown): void {
        const w = this.world(worldKey);
        const b = w?.byKey(key);
        const row = b && BLOCKS[b.type].params[index];
        if (!w || !b || !row) return;
        const v = value === undefined ? numericDefault(row) : commandValue(value);
        if (!Number.isFinite(v)) return;
        b.params[row.key] = typeof row.default === 'boolean' ? v !== 0 : v;
        if (b.id) this.sink.send([cmd.setParam(w.stage, b.id, index, v)]);
        this.afterStageEdit(w);
    }

    // An LFO's target by the page's text form, "<block key>:<parameter key>" ('' for
    // none); the engine takes the target's id and parameter index.
    setTarget(worldKey: string, key: string, target: string): void {
        const w = this.world(worldKey);
        const lfo = w?.byKey(key);
        if (!w || !lfo) return;
        lfo.params.target = target;
        const out = this.targetCommands(w, lfo);
        if (out.length) this.sink.send(out);
        this.afterStageEdit(w);
    }

    // The two commands that aim an LFO at its target as the engine names it now.
    private targetCommands(w: World, lfo: Block): cmd.UiCommand[] {
        const lfoType = BLOCKS[lfo.type].id;
        if (lfoType !== 'fx.lfo' || !lfo.id) return [];
        const t = resolveTarget(w, lfo.params.target);
        const targetBlock = findParam(lfo.type, 'targetBlock');
        const targetParam = findParam(lfo.type, 'targetParam');
        lfo.params.targetBlock = t ? t.block.id : 0;
        lfo.params.targetParam = t ? t.index : 0;
        // The parameter first, so that the document's text form is whole once the
        // block arrives.
        return [
            cmd.setParam(w.stage, lfo.id, targetParam, t ? t.index : 0),
            cmd.setParam(w.stage, lfo.id, targetBlock, t ? t.block.id : 0),
        ];
    }

    // ---- samples ----------------------------------------------------------------------

    // A sampler block's sample becomes `state`: the page shows it at once, and the
    // program installs the sample it names (at once when it still holds it). No
    // track clears the sample; `chosen` says the user asked for it (a step the
    // program reports back for the history).
    setSample(worldKey: string, key: string, state: SampleState, chosen = false): void {
        const w = this.world(worldKey);
        const b = w?.byKey(key);
        if (!w || !b) return;
        const params: Record<string, unknown> = {};
        for (const k of SAMPLE_PARAMS) {
            delete b.params[k];
            if (state.params[k] !== undefined) params[k] = b.params[k] = clone(state.params[k]);
        }
        const ref = isObject(state.ref) ? clone(state.ref) : null;
        if (typeof params.track === 'string' && params.track && ref) {
            const doc = this.scene().doc;
            doc.refs = { ...(isObject(doc.refs) ? doc.refs : {}), [params.track]: ref };
        }
        if (b.id) this.sink.emit('ql_sampleSet', { id: b.id, stage: w.stage, params, ref, chosen });
    }

    // ---- labels and whole documents -------------------------------------------------

    setLabels(labels: Label[]): void {
        this.scene().doc.labels = clone(labels);
        this.sink.emit('ql_labels', { labels: clone(labels) });
    }

    applyDoc(doc: Doc, mode: 'open' | 'place'): void {
        this.sink.emit('ql_patchApply', { patch: JSON.stringify(doc), mode });
    }

    // Inner patches of stages travel whole as "ql_macros" after every edit.
    afterStageEdit(w: World): void {
        if (w.stage === 0) return;
        this.scene().syncDoc();
        this.sink.emit('ql_macros', { macros: this.scene().macros() });
    }
}

export function copyOf(b: Block): BlockCopy {
    return { key: b.key, type: b.type, x: b.x, y: b.y, params: clone(b.params) };
}

// Whether a block needs the document to come back whole.
function needsDocument(copy: BlockCopy): boolean {
    const typeId = BLOCKS[copy.type].id;
    if (isSampler(typeId) || typeId === STAGE) return true;
    return Object.entries(copy.params).some(([k, v]) => !DERIVED.has(k) && typeof v === 'string' && v !== '');
}

// An LFO's "target" text, "<block key>:<parameter key>", as its two parts.
export function parseTarget(target: unknown): { key: string; param: string } | null {
    if (typeof target !== 'string') return null;
    const at = target.lastIndexOf(':');
    return at > 0 ? { key: target.slice(0, at), param: target.slice(at + 1) } : null;
}

// The block and parameter index that an LFO's "target" names in a world.
function resolveTarget(w: World, target: unknown): { block: Block; index: number } | null {
    const t = parseTarget(target);
    const block = t && w.byKey(t.key);
    if (!t || !block || !block.id) return null;
    const index = findParam(block.type, t.param);
    return index < 0 ? null : { block, index };
}
