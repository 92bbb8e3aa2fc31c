import { beforeEach, describe, expect, it } from 'vitest';
import { BLOCKS, findParam, findType } from '../src/catalogue';
import { Kind, type UiCommand } from '../src/commands';
import { SceneEdits, copyOf } from '../src/edits';
import { History, MERGE_MS, type Edit } from '../src/history';
import { Scene, readPatchMessage, type Doc } from '../src/model';

const TONE = findType('source.tone');
const LFO = findType('fx.lfo');
const param = (type: number, key: string) => findParam(type, key);

const DOC: Doc = {
    format: 'quillorn.patch',
    version: 2,
    blocks: [
        { id: 't', type: 'source.tone', x: 0, y: 0, params: { transpose: 7, waveform: 1 } },
        { id: 'lfo', type: 'fx.lfo', x: 3, y: 0, params: { target: 't:fine', targetBlock: 1, targetParam: 2, depth: 0.8 } },
        { id: 's', type: 'source.sample', x: 9, y: 0, params: { track: 'file:kick.wav', trackName: 'KICK', endPosition: 1.5 } },
        { id: 'st', type: 'source.stage', x: 20, y: 0 },
    ],
    refs: { 'file:kick.wav': { provider: 'file', name: 'kick.wav', path: '/samples/kick.wav' } },
    macros: [{ block: 'st', blocks: [{ id: 'in', type: 'source.noise', x: 1, y: 1 }] }],
    labels: [{ id: 'l1', text: 'Hello', x: 1, y: 2 }],
};

// A "ql_patch" of DOC (or of another document) with engine ids counted from `first`.
function load(doc: Doc, first: number): Scene {
    const ids: Record<string, number> = {};
    (doc.blocks as { id: string }[]).forEach((b, i) => (ids[b.id] = first + i));
    const st = ids.st;
    return Scene.fromMessage(readPatchMessage({ patch: JSON.stringify(doc), ids, innerIds: st ? { st: { in: 1 } } : {} })!);
}

describe('the undo history', () => {
    let scene: Scene;
    let sent: UiCommand[];
    let events: [string, Record<string, unknown>][];
    let edits: SceneEdits;
    let history: History;
    let clock: number;

    const commands = () => sent.splice(0);
    const emitted = () => events.splice(0);
    const idOf = (key: string) => scene.main.byKey(key)!.id;

    beforeEach(() => {
        scene = load(DOC, 1);
        sent = [];
        events = [];
        edits = new SceneEdits(() => scene, { send: (c) => sent.push(...c), emit: (n, p) => events.push([n, p]) });
        clock = 0;
        history = new History(() => clock);
    });

    function removal(key: string): Edit {
        const copy = edits.copyForRemoval('', key)!;
        edits.removeBlock('', key);
        return { kind: 'remove', world: '', ...copy };
    }

    it('takes back and makes again every kind of edit', () => {
        // Adding.
        const added = edits.addBlock('', TONE, 4, 4)!;
        history.record({ kind: 'add', world: '', block: copyOf(added) });
        commands();
        history.undo(edits);
        expect(commands()).toEqual([{ type: Kind.RemoveBlock, id: added.id }]);
        expect(scene.main.byKey(added.key)).toBeUndefined();
        history.redo(edits);
        const again = commands();
        expect(again[0]).toMatchObject({ type: Kind.AddBlock, blockType: TONE, key: added.key, x: 4, y: 4 });
        expect(again[0].id).toBeGreaterThan(added.id); // never an id the world used

        // Moving.
        edits.moveBlock('', 't', 5, 6);
        history.record({ kind: 'move', world: '', key: 't', from: [0, 0], to: [5, 6] });
        commands();
        history.undo(edits);
        expect(commands()).toEqual([{ type: Kind.MoveBlock, id: idOf('t'), x: 0, y: 0 }]);
        history.redo(edits);
        expect(commands()).toEqual([{ type: Kind.MoveBlock, id: idOf('t'), x: 5, y: 6 }]);

        // A parameter, and one that had no value of its own (the default comes back).
        const fine = param(TONE, 'fine');
        edits.setParam('', 't', fine, 0.25);
        history.record({ kind: 'param', world: '', key: 't', index: fine, from: undefined, to: 0.25 });
        clock += MERGE_MS;
        const transpose = param(TONE, 'transpose');
        edits.setParam('', 't', transpose, 12);
        history.record({ kind: 'param', world: '', key: 't', index: transpose, from: 7, to: 12 });
        commands();
        history.undo(edits);
        history.undo(edits);
        expect(commands()).toEqual([
            { type: Kind.SetParam, id: idOf('t'), param: transpose, value: 7 },
            { type: Kind.SetParam, id: idOf('t'), param: fine, value: 0 },
        ]);
        expect(scene.main.byKey('t')!.params).toMatchObject({ transpose: 7, fine: 0 });

        // Labels.
        const before = scene.labels();
        const after = [...before, { id: 'l2', text: 'Two', x: 0, y: 0 }];
        edits.setLabels(after);
        history.record({ kind: 'labels', from: before, to: after });
        emitted();
        history.undo(edits);
        expect(emitted()).toEqual([['ql_labels', { labels: before }]]);
        history.redo(edits);
        expect(emitted()).toEqual([['ql_labels', { labels: after }]]);

        // Opening a patch.
        const opened: Doc = { format: 'quillorn.patch', version: 2, blocks: [] };
        history.record({ kind: 'patch', mode: 'open', before: DOC, after: opened });
        history.undo(edits);
        history.redo(edits);
        // Placing one: undone by opening the document before it, redone by placing again.
        const placed: Doc = { blocks: [{ id: 'p1', type: 'source.noise', x: 1, y: 1 }] };
        history.record({ kind: 'patch', mode: 'place', before: opened, after: placed });
        history.undo(edits);
        history.redo(edits);
        expect(emitted().map(([n, p]) => [n, p.mode, JSON.parse(p.patch as string)])).toEqual([
            ['ql_patchApply', 'open', DOC],
            ['ql_patchApply', 'open', opened],
            ['ql_patchApply', 'open', opened],
            ['ql_patchApply', 'place', placed],
        ]);

        // An LFO's target.
        edits.setTarget('', 'lfo', `${added.key}:transpose`);
        history.record({ kind: 'target', world: '', key: 'lfo', from: 't:fine', to: `${added.key}:transpose` });
        commands();
        history.undo(edits);
        expect(commands()).toEqual([
            { type: Kind.SetParam, id: idOf('lfo'), param: param(LFO, 'targetParam'), value: fine },
            { type: Kind.SetParam, id: idOf('lfo'), param: param(LFO, 'targetBlock'), value: idOf('t') },
        ]);
    });

    it('brings a removed block back with its parameters, and the LFOs that aimed at it', () => {
        history.record(removal('t'));
        expect(commands()).toEqual([{ type: Kind.RemoveBlock, id: 1 }]);
        history.undo(edits);
        const back = commands();
        const id = idOf('t');
        expect(back[0]).toMatchObject({ type: Kind.AddBlock, key: 't', blockType: TONE, x: 0, y: 0, id });
        expect(back.slice(1)).toEqual([
            { type: Kind.SetParam, id, param: param(TONE, 'waveform'), value: 1 },
            { type: Kind.SetParam, id, param: param(TONE, 'transpose'), value: 7 },
            { type: Kind.SetParam, id: idOf('lfo'), param: param(LFO, 'targetParam'), value: param(TONE, 'fine') },
            { type: Kind.SetParam, id: idOf('lfo'), param: param(LFO, 'targetBlock'), value: id },
        ]);
        expect(scene.main.byKey('t')!.params).toEqual({ transpose: 7, waveform: 1 });
        // Redo removes it again, under its new id.
        history.redo(edits);
        expect(commands()).toEqual([{ type: Kind.RemoveBlock, id }]);
    });

    it('brings a sample block back through the document, with its sample reference', () => {
        history.record(removal('s'));
        emitted();
        commands();
        history.undo(edits);
        const [[name, p]] = emitted();
        expect(name).toBe('ql_patchApply');
        expect(p.mode).toBe('place');
        const part = JSON.parse(p.patch as string);
        expect(part.blocks).toEqual([{ id: 's', type: 'source.sample', x: 9, y: 0, params: { track: 'file:kick.wav', trackName: 'KICK', endPosition: 1.5 } }]);
        expect(part.refs).toEqual({ 'file:kick.wav': DOC.refs && (DOC.refs as Record<string, unknown>)['file:kick.wav'] });
        expect(commands()).toEqual([]);
    });

    it('takes a sample choice back and makes it again, exactly, through the program', () => {
        const pluck = { provider: 'file', name: 'kick.wav', path: '/samples/kick.wav' };
        const from = { params: { track: 'file:kick.wav', trackName: 'KICK', endPosition: 1.5 }, ref: pluck };
        const drum = { provider: 'file', name: 'drum.wav', path: '/samples/drum.wav', hash: 'sha256:1' };
        const to = { params: { track: 'file:drum.wav', trackName: 'DRUM', startPosition: 0, endPosition: 0.6, loopStart: 0.3, loopEnd: 0.6, reverse: false }, ref: drum };
        // The program installed the choice and told the page; the page mirrors it.
        const s = scene.main.byKey('s')!;
        s.params = { ...to.params, volume: 0.5 };
        history.record({ kind: 'sample', world: '', key: 's', from, to });
        history.undo(edits);
        expect(emitted()).toEqual([['ql_sampleSet', { id: idOf('s'), stage: 0, params: from.params, ref: pluck, chosen: false }]]);
        // The block shows the sample of before at once, its other parameters kept.
        expect(s.params).toEqual({ ...from.params, volume: 0.5 });
        history.redo(edits);
        expect(emitted()).toEqual([['ql_sampleSet', { id: idOf('s'), stage: 0, params: to.params, ref: drum, chosen: false }]]);
        expect(s.params).toEqual({ ...to.params, volume: 0.5 });
        expect((scene.doc.refs as Record<string, unknown>)['file:drum.wav']).toEqual(drum);
        // Clearing: no track, no record; the program reports it back as a choice.
        edits.setSample('', 's', { params: {}, ref: null }, true);
        expect(emitted()).toEqual([['ql_sampleSet', { id: idOf('s'), stage: 0, params: {}, ref: null, chosen: true }]]);
        expect(s.params).toEqual({ volume: 0.5 });
        expect(commands()).toEqual([]);
    });

    it('forgets the saved document when its file goes, and names the latest edit', () => {
        expect(history.dirty).toBe(false);
        expect(history.latest).toBeNull();
        history.markUnsaved();
        expect(history.dirty).toBe(true);
        const added = edits.addBlock('', TONE, 1, 1)!;
        const edit: Edit = { kind: 'add', world: '', block: copyOf(added) };
        history.record(edit);
        expect(history.latest).toBe(edit);
        history.undo(edits);
        expect(history.latest).toBeNull();
        expect(history.dirty).toBe(true); // no document of the history is saved
    });

    it('brings a stage back with its world, once', () => {
        history.record(removal('st'));
        emitted();
        history.undo(edits);
        const out = emitted();
        expect(out.map(([n]) => n)).toEqual(['ql_macros', 'ql_patchApply']);
        expect(out[0][1]).toEqual({ macros: [] }); // the program's old entry goes first
        const part = JSON.parse(out[1][1].patch as string);
        expect(part.macros).toEqual([{ block: 'st', blocks: [{ id: 'in', type: 'source.noise', x: 1, y: 1 }] }]);
    });

    it('still applies after the document was loaded again with new ids', () => {
        const added = edits.addBlock('', TONE, 2, 2)!;
        history.record({ kind: 'add', world: '', block: copyOf(added) });
        edits.moveBlock('', 't', 8, 8);
        history.record({ kind: 'move', world: '', key: 't', from: [0, 0], to: [8, 8] });
        history.record(removal('lfo'));
        commands();
        // The program loads the document again (an open, a place, a rebuild): every
        // block gets a new id.
        scene.syncDoc();
        scene = load(scene.doc, 40);
        expect(idOf('t')).toBe(40);
        history.undo(edits); // the LFO comes back, aimed at the tone's new id
        const back = commands();
        expect(back[0]).toMatchObject({ type: Kind.AddBlock, key: 'lfo' });
        expect(back.at(-1)).toEqual({ type: Kind.SetParam, id: idOf('lfo'), param: param(LFO, 'targetBlock'), value: 40 });
        history.undo(edits);
        expect(commands()).toEqual([{ type: Kind.MoveBlock, id: 40, x: 0, y: 0 }]);
        const addedId = idOf(added.key);
        expect(addedId).toBeGreaterThanOrEqual(40);
        history.undo(edits);
        expect(commands()).toEqual([{ type: Kind.RemoveBlock, id: addedId }]);
    });

    it('drops what was undone when a new edit comes, and joins the steps of one drag', () => {
        const transpose = param(TONE, 'transpose');
        for (const v of [8, 9, 10]) {
            clock += 100;
            edits.setParam('', 't', transpose, v);
            history.record({ kind: 'param', world: '', key: 't', index: transpose, from: v - 1, to: v }, true);
        }
        commands();
        history.undo(edits);
        expect(commands()).toEqual([{ type: Kind.SetParam, id: 1, param: transpose, value: 7 }]);
        expect(history.canUndo).toBe(false);
        expect(history.canRedo).toBe(true);
        history.record({ kind: 'move', world: '', key: 't', from: [0, 0], to: [1, 1] });
        expect(history.canRedo).toBe(false);
        expect(history.redo(edits)).toBeNull();
        // Clicks (a switch, a step of the counter) are steps of their own, however quick.
        const waveform = param(TONE, 'waveform');
        history.record({ kind: 'param', world: '', key: 't', index: waveform, from: 1, to: 2 });
        history.record({ kind: 'param', world: '', key: 't', index: waveform, from: 2, to: 3 });
        history.undo(edits);
        history.undo(edits);
        expect(commands().map((c) => c.value)).toEqual([2, 1]);
    });

    it('knows whether the document has changed since it was saved', () => {
        expect(history.dirty).toBe(false);
        history.record({ kind: 'move', world: '', key: 't', from: [0, 0], to: [1, 1] });
        expect(history.dirty).toBe(true);
        history.markSaved();
        expect(history.dirty).toBe(false);
        history.record({ kind: 'move', world: '', key: 't', from: [1, 1], to: [2, 2] });
        expect(history.dirty).toBe(true);
        history.undo(edits);
        expect(history.dirty).toBe(false);
        history.undo(edits);
        expect(history.dirty).toBe(true);
        // A new edit below the saved point: the saved document cannot come back.
        history.record({ kind: 'move', world: '', key: 't', from: [0, 0], to: [5, 5] });
        history.undo(edits);
        history.redo(edits);
        expect(history.dirty).toBe(true);
        // A change of one parameter after a save is a step of its own.
        history.markSaved();
        const fine = param(TONE, 'fine');
        history.record({ kind: 'param', world: '', key: 't', index: fine, from: 0, to: 0.1 }, true);
        history.markSaved();
        history.record({ kind: 'param', world: '', key: 't', index: fine, from: 0.1, to: 0.2 }, true);
        history.undo(edits);
        expect(history.dirty).toBe(false);
    });

    it('starts unsaved when the program says the patch holds changes from before', () => {
        const message = (unsaved: unknown) => readPatchMessage({ patch: JSON.stringify(DOC), ids: {}, unsaved })!;
        expect(message(true).unsaved).toBe(true);
        for (const odd of [false, undefined, 'true', 1]) expect(message(odd).unsaved).toBe(false);

        history.record({ kind: 'move', world: '', key: 't', from: [0, 0], to: [1, 1] });
        history.clear(true);
        expect(history.dirty).toBe(true);
        expect(history.canUndo).toBe(false);
        // Undoing and redoing a later edit never reaches a saved document.
        history.record({ kind: 'move', world: '', key: 't', from: [1, 1], to: [2, 2] });
        history.undo(edits);
        expect(history.dirty).toBe(true);
        history.markSaved();
        expect(history.dirty).toBe(false);
        history.clear();
        expect(history.dirty).toBe(false);
    });

    it('keeps a bounded number of steps', () => {
        for (let i = 0; i < 600; ++i) history.record({ kind: 'move', world: '', key: 't', from: [i, 0], to: [i + 1, 0] });
        let n = 0;
        while (history.undo(edits)) ++n;
        expect(n).toBe(500);
        expect(commands().at(-1)).toEqual({ type: Kind.MoveBlock, id: 1, x: 100, y: 0 });
        expect(BLOCKS.length).toBe(47);
    });
});
