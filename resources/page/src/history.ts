// The page's undo history: the edits it made to the patch it sends, each one with
// what it takes to make it again and to take it back. Blocks are named by key, never
// by engine id, so an edit still applies after the document was loaded again (every
// load gives the blocks new ids).
import type { Doc, Label } from './model';

// A block as the history keeps it: what it takes to make it again.
export interface BlockCopy {
    key: string;
    type: number;
    x: number;
    y: number;
    params: Record<string, unknown>;
}

// A sampler block's sample as the program keeps it: the block's sample parameters
// ("track", the display texts, the region) and the record of its track.
export interface SampleState {
    params: Record<string, unknown>;
    ref: unknown; // null: none
}

// `world` is '' for the main world, else the key of the stage block whose world it is.
export type Edit =
    | { kind: 'add'; world: string; block: BlockCopy; ref?: unknown }
    | { kind: 'remove'; world: string; block: BlockCopy; ref: unknown; macro: Record<string, unknown> | null }
    | { kind: 'move'; world: string; key: string; from: [number, number]; to: [number, number] }
    | { kind: 'param'; world: string; key: string; index: number; from: unknown; to: unknown }
    | { kind: 'target'; world: string; key: string; from: string; to: string }
    | { kind: 'labels'; from: Label[]; to: Label[] }
    | { kind: 'sample'; world: string; key: string; from: SampleState; to: SampleState }
    | { kind: 'patch'; mode: 'open' | 'place'; before: Doc; after: Doc };

// What undoing and redoing act on: the page's scene and the program behind it.
export interface Target {
    restoreBlock(world: string, block: BlockCopy, ref: unknown, macro: Record<string, unknown> | null): void;
    removeBlock(world: string, key: string): void;
    moveBlock(world: string, key: string, x: number, y: number): void;
    setParam(world: string, key: string, index: number, value: unknown): void; // undefined: the catalogue default
    setTarget(world: string, key: string, target: string): void;
    setLabels(labels: Label[]): void;
    applyDoc(doc: Doc, mode: 'open' | 'place'): void;
    setSample(world: string, key: string, state: SampleState): void;
}

export const HISTORY_LIMIT = 500;
// Moves of one slider closer together than this are one step (a drag).
export const MERGE_MS = 1500;

interface Entry {
    edit: Edit;
    at: number;
    joinable: boolean;
}

function sameParam(a: Edit, b: Edit): boolean {
    return (
        (a.kind === 'param' && b.kind === 'param' && a.world === b.world && a.key === b.key && a.index === b.index) ||
        (a.kind === 'target' && b.kind === 'target' && a.world === b.world && a.key === b.key)
    );
}

export class History {
    private entries: Entry[] = [];
    private position = 0; // entries below it are done, from it on undone
    private savedAt: number | null = 0; // the position whose document is saved; null: none is
    onChange: () => void = () => {};

    constructor(private readonly now: () => number = () => performance.now()) {}

    get canUndo(): boolean {
        return this.position > 0;
    }

    get canRedo(): boolean {
        return this.position < this.entries.length;
    }

    // Changes made since the document was last saved or opened.
    get dirty(): boolean {
        return this.position !== this.savedAt;
    }

    // The document as it is now is saved (or was just opened).
    markSaved(): void {
        this.savedAt = this.position;
        this.onChange();
    }

    // No document of the history is saved any more (its file went to the trash).
    markUnsaved(): void {
        this.savedAt = null;
        this.onChange();
    }

    // The edit made last (not undone), which a change belonging to it may amend.
    get latest(): Edit | null {
        return this.position > 0 ? this.entries[this.position - 1].edit : null;
    }

    // Forgets every edit (a new page, or a patch that replaced everything from
    // outside); the document as it is counts as saved, unless `unsaved` (it holds
    // changes made before, which the library does not have).
    clear(unsaved = false): void {
        this.entries = [];
        this.position = 0;
        this.savedAt = unsaved ? null : 0;
        this.onChange();
    }

    // Records an edit that was just made. Edits that were undone are dropped. A
    // joinable change (a slider's move) of the same parameter right after the
    // previous joinable one joins it.
    record(edit: Edit, joinable = false): void {
        if (this.position < this.entries.length) {
            this.entries.length = this.position;
            if (this.savedAt !== null && this.savedAt > this.position) this.savedAt = null;
        }
        const t = this.now();
        const last = this.entries[this.position - 1];
        if (joinable && last?.joinable && this.savedAt !== this.position && sameParam(last.edit, edit) && t - last.at < MERGE_MS) {
            (last.edit as { to: unknown }).to = (edit as { to: unknown }).to;
            last.at = t;
            this.onChange();
            return;
        }
        this.entries.push({ edit, at: t, joinable });
        this.position = this.entries.length;
        if (this.entries.length > HISTORY_LIMIT) {
            this.entries.shift();
            this.position -= 1;
            if (this.savedAt !== null) this.savedAt = this.savedAt > 0 ? this.savedAt - 1 : null;
        }
        this.onChange();
    }

    undo(target: Target): Edit | null {
        if (!this.canUndo) return null;
        const entry = this.entries[--this.position];
        entry.at = -Infinity; // an undone step never takes later changes in
        revert(entry.edit, target);
        this.onChange();
        return entry.edit;
    }

    redo(target: Target): Edit | null {
        if (!this.canRedo) return null;
        const entry = this.entries[this.position++];
        apply(entry.edit, target);
        this.onChange();
        return entry.edit;
    }
}

function apply(e: Edit, t: Target): void {
    switch (e.kind) {
        case 'add':
            return t.restoreBlock(e.world, e.block, e.ref, null);
        case 'remove':
            return t.removeBlock(e.world, e.block.key);
        case 'move':
            return t.moveBlock(e.world, e.key, e.to[0], e.to[1]);
        case 'param':
            return t.setParam(e.world, e.key, e.index, e.to);
        case 'target':
            return t.setTarget(e.world, e.key, e.to);
        case 'labels':
            return t.setLabels(e.to);
        case 'patch':
            return t.applyDoc(e.after, e.mode);
        case 'sample':
            return t.setSample(e.world, e.key, e.to);
    }
}

function revert(e: Edit, t: Target): void {
    switch (e.kind) {
        case 'add':
            return t.removeBlock(e.world, e.block.key);
        case 'remove':
            return t.restoreBlock(e.world, e.block, e.ref, e.macro);
        case 'move':
            return t.moveBlock(e.world, e.key, e.from[0], e.from[1]);
        case 'param':
            return t.setParam(e.world, e.key, e.index, e.from);
        case 'target':
            return t.setTarget(e.world, e.key, e.from);
        case 'labels':
            return t.setLabels(e.from);
        case 'patch':
            return t.applyDoc(e.before, 'open');
        case 'sample':
            return t.setSample(e.world, e.key, e.from);
    }
}
