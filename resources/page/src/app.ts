// The page: the start hand-shake, the scene of the viewed world, the palette, the
// inspector and the keyboard, all on the bridge events.
import { Bridge, type Backend, type Payload } from './bridge';
import { BLOCKS, CATEGORIES, findParam, isSampler } from './catalogue';
import * as cmd from './commands';
import { Scene, World, isObject, readPatchMessage, type Block, type Doc, type Label, type View } from './model';
import { NAMES_FROM_PX, Renderer, colourOf, glyphOf, hitTest, toScreen, toWorld, type Preview } from './render';
import { decodeSnapshot, emptySnapshot, type Snapshot } from './snapshot';
import { tablePicture } from './engine-wasm';
import { Library, Settings, patchToApply, type Host, type LibraryItem } from './panels';
import { dropFiles, postDrop, showDropNotice } from './drops';
import { drawWaveform, loadUrlPayload, pluck, readSampleInfo, sampleStatus, type SampleInfo } from './samples';
import { History, type Edit, type SampleState } from './history';
import { SAMPLE_PARAMS, SceneEdits, copyOf } from './edits';
import { Power } from './power';
import { askDelete, askUnsaved } from './ask';
import { isSliderRow, markUse, paramControls, regionControls, type ControlHost } from './controls';
import { readPatchFile } from './patchfile';
import { styleOf } from './values';
import './editing.css';
import { TouchpadPanel, padSettings, type PadTarget } from './touchpad';
import { freeSpot, isFree, linksAt, wouldLink } from './placement';
import { GRID_PX, clampZoom, fitView, framesAll } from './view';
import { PanelLayout } from './layout';
import { keysPanel } from './keys';
import { Legend, Notice } from './overlays';
import { bindPaletteDrag, type PaletteDropTarget } from './palettedrag';
import { Connection } from './connection';

const STATS_INTERVAL_MS = 5000;
// How long the page waits for the program to answer a load it asked for (a rebuild
// takes milliseconds; a busy machine may take seconds).
const LOAD_WAIT_MS = 30_000;
// Commands that name a block by its engine id.
const BLOCK_EDITS: ReadonlySet<number> = new Set([
    cmd.Kind.AddBlock, cmd.Kind.RemoveBlock, cmd.Kind.MoveBlock, cmd.Kind.SetParam, cmd.Kind.Press, cmd.Kind.Relink,
]);
const MOVE_SEND_MS = 33;
const VIEW_SEND_MS = 400;

// Computer keys to semitones above the keyboard's base note (C4 = 60).
const NOTE_KEYS: Record<string, number> = {
    KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7,
    KeyY: 8, KeyH: 9, KeyU: 10, KeyJ: 11, KeyK: 12, KeyO: 13, KeyL: 14, KeyP: 15, Semicolon: 16,
};

// A patch's title: its "meta"."title" when that is text, else ''.
function titleOf(doc: Doc): string {
    return isObject(doc.meta) && typeof doc.meta.title === 'string' ? doc.meta.title.trim() : '';
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

export class App implements Host {
    readonly bridge: Bridge;
    scene = new Scene();
    stageKey = ''; // '' = the main world
    snapshot: Snapshot = emptySnapshot();
    selected: string | null = null;
    hover: string | null = null;
    ready = false;
    durations = new Map<number, number>();
    samples = new Map<string, SampleInfo>(); // by block key
    learned = new Map<number, number>(); // Flisk slot -> controller
    library: Library;
    settings: Settings;
    readonly history = new History();
    readonly edits: SceneEdits;
    readonly power: Power;

    private renderer: Renderer;
    private canvas: HTMLCanvasElement;
    private inspector: HTMLElement;
    private crumbs: HTMLElement;
    private needsDraw = true;
    private frameRequested = false;
    private get dirty(): boolean {
        return this.needsDraw;
    }
    private set dirty(value: boolean) {
        this.needsDraw = value;
        if (value && !this.frameRequested && this.frame) {
            this.frameRequested = true;
            requestAnimationFrame(this.frame);
        }
    }
    private frame: FrameRequestCallback | null = null;
    private frames = 0;
    private snapshots = 0;
    private octave = 0;
    private held = new Set<number>();
    private drag: { key: string; dx: number; dy: number; lastSent: number; moved: boolean; from: [number, number] } | null = null;
    private pan: { x: number; y: number; vx: number; vy: number } | null = null;
    private viewTimer: ReturnType<typeof setTimeout> | null = null;
    private lastOrder = '';
    private audioInputs = -1; // channels reaching Microphone and Audio In blocks; -1 not told yet
    private standalone = false;
    private ownLoads = 0; // "ql_patch" replies still due to the page's own loads
    private loadSent = 0; // when the last of them was asked for
    private touchpad: TouchpadPanel;
    private notice = new Notice();
    private legend = new Legend();
    private layout: PanelLayout;
    private titleText = el('span', 'patch-title');
    private preview: Preview | null = null;
    private fitOnPatch = true; // the next "ql_patch" is a patch being opened
    private unsavedSaid: boolean | null = null; // what the program was last told (or told the page)
    private linksSeen: { world: World; ids: Uint32Array } | null = null;
    private connection: Connection;
    private resyncing = false; // the next "ql_patch" answers the page's asking again
    // The library file of the patch that is open, when the page knows it (opened
    // from or saved to the library); '' when it has none or is not known.
    private openPath = '';
    // A block the page made for a dropped file (its sample key): the file's arrival
    // belongs to the same step as the block.
    private dropAdded: string | null = null;

    constructor(backend: Backend, private readonly root: HTMLElement) {
        this.bridge = new Bridge(backend);
        this.edits = new SceneEdits(() => this.scene, {
            send: (c) => this.send(c),
            emit: (name, payload) => {
                this.bridge.emit(name, payload);
                if (name === 'ql_patchApply') {
                    this.ownLoads += 1;
                    this.loadSent = performance.now();
                    this.showLoading();
                }
            },
        });
        this.power = new Power(this.bridge, (c) => this.send(c));
        this.connection = new Connection(this.bridge, () => this.resync());
        root.classList.add('quillorn');
        const top = el('header', 'toolbar');
        this.crumbs = el('nav', 'crumbs');
        top.append(el('span', 'brand', 'Quillorn'), this.crumbs, this.undoButtons(), this.power.toolbarView());
        this.layout = new PanelLayout(root);
        const body = el('div', 'body');
        const palette = el('aside', 'palette');
        const stage = el('main', 'stage');
        this.canvas = el('canvas', 'scene');
        this.canvas.tabIndex = 0;
        stage.append(this.canvas);
        const side = el('aside', 'side');
        const tabs = el('nav', 'side-tabs');
        this.inspector = el('section', 'inspector');
        this.library = new Library(this);
        this.settings = new Settings(this);
        const panels: [string, HTMLElement][] = [
            ['Inspector', this.inspector],
            ['Library', this.library.root],
            ['Settings', this.settings.root],
        ];
        for (const [name, panel] of panels) {
            const tab = el('button', 'side-tab', name);
            tab.dataset.panel = name.toLowerCase();
            tab.addEventListener('click', () => this.showPanel(name.toLowerCase()));
            tabs.append(tab);
            panel.dataset.panel = name.toLowerCase();
        }
        side.append(tabs, ...panels.map(([, p]) => p));
        body.append(palette, stage, side);
        root.append(top, body, this.connection.root);
        this.renderer = new Renderer(this.canvas);
        this.touchpad = new TouchpadPanel((c) => this.send(c));
        this.addSceneTools(top, stage);
        this.buildPalette(palette, stage);
        this.bindCanvas(stage);
        this.bindKeys();
        this.renderInspector();
        this.showPanel('inspector');
        new ResizeObserver(() => this.resize()).observe(stage);
    }

    showPanel(name: string): void {
        for (const p of this.root.querySelectorAll<HTMLElement>('.side > [data-panel]')) p.hidden = p.dataset.panel !== name;
        for (const t of this.root.querySelectorAll<HTMLElement>('.side-tab')) t.classList.toggle('active', t.dataset.panel === name);
        if (name === 'library') void this.library.refresh();
    }

    // ---- what the panels need ---------------------------------------------------------

    blockKeys(): string[] {
        const keys = this.scene.main.blocks.map((b) => b.key);
        for (const w of this.scene.stages.values()) keys.push(...w.blocks.map((b) => b.key));
        return keys;
    }

    viewCentre(): [number, number] {
        const v = this.renderer.cam.view;
        return [v.x, v.y];
    }

    applyPatch(text: string, mode: 'open' | 'place', name = '', path = ''): string | null {
        const r = patchToApply(text, mode, this.blockKeys(), this.viewCentre());
        if ('error' in r) return r.error;
        if (mode === 'open') this.openPath = path;
        const doc = JSON.parse(r.patch) as Doc;
        // An opened patch is named by its title, or by its file where it has none.
        if (mode === 'open' && name && !titleOf(doc)) doc.meta = { ...(isObject(doc.meta) ? doc.meta : {}), title: name };
        this.history.record({ kind: 'patch', mode, before: this.currentDoc(), after: doc });
        if (mode === 'open') {
            this.leaveStage();
            this.fitOnPatch = true;
        }
        this.edits.applyDoc(doc, mode);
        if (mode === 'open') this.history.markSaved(); // the document is the file's
        return null;
    }

    // The document as the page holds it now, to come back to.
    private currentDoc(): Doc {
        this.scene.syncDoc();
        return JSON.parse(JSON.stringify(this.scene.doc)) as Doc;
    }

    // A new patch: the build's start patch (the effect's holds its audio input).
    async newPatch(): Promise<string | null> {
        const name = this.settings.supportSystem.surface === 'plugin' ? 'fx.patch.json' : 'plugin-start.patch.json';
        let text = '{"format":"quillorn.patch","version":2,"seed":1,"blocks":[]}';
        try {
            const r = await fetch(name);
            if (r.ok) text = await r.text();
        } catch {
            // the empty patch
        }
        const doc = readPatchFile(text);
        if ('error' in doc) return doc.error;
        delete doc.doc.meta; // a new patch has no title until it is saved
        return this.applyPatch(JSON.stringify(doc.doc), 'open');
    }

    // Before unsaved changes would go: true when the page may go on (saved or
    // discarded), false when the user cancelled or saving failed.
    async confirmDiscard(doing: string): Promise<boolean> {
        if (!this.history.dirty) return true;
        const answer = await askUnsaved(this.root, doing);
        if (answer === 'cancel') return false;
        if (answer === 'discard') return true;
        return this.library.saveNow();
    }

    saved(path?: string): void {
        this.history.markSaved();
        if (path) this.openPath = path;
    }

    // The open patch is the library file when the page knows where it came from;
    // else (after a restart) when the file bears its title.
    private isOpen(item: LibraryItem): boolean {
        if (this.openPath) return item.path === this.openPath;
        const title = titleOf(this.scene.doc);
        return title !== '' && item.name === title;
    }

    confirmDelete(item: LibraryItem): Promise<boolean> {
        return askDelete(this.root, item.name, this.isOpen(item));
    }

    // The open patch's file went to the trash: the patch stays open, saved nowhere,
    // so New and Open ask before it goes.
    deleted(item: LibraryItem): void {
        if (!this.isOpen(item)) return;
        this.openPath = '';
        this.history.markUnsaved();
    }

    // The program keeps whether the patch holds unsaved changes, in the saved state:
    // a restored session or project asks before they would be lost, as now. Said
    // once the page has the program's patch, and only when it changes.
    private sayUnsaved(): void {
        const unsaved = this.history.dirty;
        if (this.unsavedSaid === null || unsaved === this.unsavedSaid) return;
        this.unsavedSaid = unsaved;
        this.bridge.emit('ql_unsaved', { unsaved });
    }

    get world(): World {
        return (this.stageKey && this.scene.stages.get(this.stageKey)) || this.scene.main;
    }

    get stageId(): number {
        return this.world.stage;
    }

    // ---- hand-shake and native events ------------------------------------------

    start(): void {
        const b = this.bridge;
        b.on('ql_patch', (p) => this.onPatch(p));
        b.on('ql_supportSystem', () => {});
        b.on('ql_snapshot', (p) => this.onSnapshot(p));
        b.on('ql_paramValues', (p) => this.onParamValues(p));
        b.on('ql_keysLost', () => {
            this.held.clear();
            this.touchpad.releaseAll();
        });
        b.on('ql_audioInput', (p) => {
            this.audioInputs = typeof p.channels === 'number' ? p.channels : -1;
            const sel = this.selected ? this.world.byKey(this.selected) : undefined;
            if (sel && hearsInput(BLOCKS[sel.type].id)) this.renderInspector();
        });
        b.on('ql_sessionSaved', (p) => this.onSessionSaved(p));
        b.on('ql_sampleInfo', (p) => this.onSampleInfo(p));
        b.on('ql_dropAt', (p) => this.onDropAt(p));
        // The program asks before it replaces the patch itself (the standalone's
        // Reset to default state): the same question as Open and New.
        b.on('ql_askDiscard', (p) => {
            const doing = typeof p.doing === 'string' && p.doing ? p.doing : 'going on';
            void this.confirmDiscard(doing).then((go) => this.bridge.emit('ql_discardAnswer', { req: p.req, go }));
        });
        b.on('ql_ccLearned', (p) => {
            if (typeof p.slot === 'number' && typeof p.cc === 'number') this.learned.set(p.slot, p.cc);
            this.renderInspector();
        });
        b.emit('ql_hello');
        b.emit('ql_get', { keys: ['usageStats'] });
        b.emit('ql_samplesHello');
        setInterval(() => this.sendStats(), STATS_INTERVAL_MS);
        this.frame = () => {
            this.frameRequested = false;
            if (this.needsDraw) {
                this.needsDraw = false;
                this.draw();
            }
        };
        this.dirty = true;
    }

    send(commands: cmd.UiCommand[]): void {
        // Without a connection a command would reach the program late, if at all.
        if (this.connection.lost) return;
        // Until the program's reply to a load arrives, the page's engine ids are those
        // of the world it replaced: a block edit now could reach another block.
        if (this.loading) commands = commands.filter((c) => !BLOCK_EDITS.has(c.type));
        if (commands.length) this.bridge.emit('ql_commands', { commands });
    }

    // A load the page asked for is on its way (given up after LOAD_WAIT_MS).
    get loading(): boolean {
        if (this.ownLoads > 0 && performance.now() - this.loadSent > LOAD_WAIT_MS) this.ownLoads = 0;
        return this.ownLoads > 0;
    }

    private showLoading(): void {
        const loading = this.loading;
        this.root.dataset.loading = String(loading);
        this.history.onChange();
        if (loading) setTimeout(() => this.showLoading(), LOAD_WAIT_MS + 50);
    }

    // The connection is back after it dropped: what the program sent meanwhile was
    // lost (a restored state, values, samples), and so were the replies to loads
    // the page had asked for. It asks again as at its start; its history stays.
    private resync(): void {
        this.ownLoads = 0;
        this.held.clear();
        this.resyncing = true;
        this.bridge.emit('ql_hello');
        this.bridge.emit('ql_get', { keys: ['usageStats'] });
        this.bridge.emit('ql_samplesHello');
    }

    onPatch(p: Payload): void {
        const m = readPatchMessage(p);
        if (!m) return;
        const titleBefore = titleOf(this.scene.doc);
        this.scene = Scene.fromMessage(m);
        this.standalone = m.standalone;
        // The page's own loads keep its history, whose edits name blocks by key; a
        // patch that came from elsewhere (the host restoring its state, the page's
        // first) starts anew, unsaved when the program says it holds changes the
        // library does not have (kept across a restart).
        const resynced = this.resyncing;
        this.resyncing = false;
        if (this.loading) this.ownLoads -= 1;
        else if (resynced) this.unsavedSaid = m.unsaved; // the page lived on; it tells its own mark
        else {
            this.unsavedSaid = m.unsaved; // the program knows: no need to tell it
            this.history.clear(m.unsaved);
        }
        this.showLoading();
        if (this.stageKey && !this.scene.stages.has(this.stageKey) && !this.scene.stageWorld(this.stageKey)) this.stageKey = '';
        if (this.selected && !this.world.byKey(this.selected)) this.selected = null;
        if (!resynced) this.renderer.cam.view = this.openingView();
        // A title being typed stays while the page asks again for the same patch.
        if (!resynced || titleOf(this.scene.doc) !== titleBefore) this.showTitle();
        this.lastOrder = JSON.stringify(this.scene.connectionOrder(this.scene.main));
        this.updateCrumbs();
        this.renderInspector();
        this.dirty = true;
        if (!this.ready) {
            this.ready = true;
            this.bridge.emit('ql_ready', { blocks: this.scene.main.blocks.length, events: '' });
        }
    }

    onSnapshot(p: Payload): void {
        const s = decodeSnapshot(p);
        if (s.view !== this.stageId) return; // a snapshot of another world
        this.snapshot = s;
        this.snapshots += 1;
        this.dirty = true;
        this.followLinks();
    }

    onParamValues(p: Payload): void {
        if (!Array.isArray(p.values)) return;
        for (const v of p.values) {
            if (v === null || typeof v !== 'object') continue;
            const { id, param, value } = v as Record<string, unknown>;
            if (typeof id !== 'number' || typeof param !== 'string' || typeof value !== 'number') continue;
            const b = this.scene.main.byId(id);
            if (!b) continue;
            const row = BLOCKS[b.type].params.find((r) => r.key === param);
            b.params[param] = row && typeof row.default === 'boolean' ? value !== 0 : value;
            if (b.key === this.selected) this.renderInspector();
        }
    }

    onSampleInfo(p: Payload): void {
        const info = readSampleInfo(p);
        if (!info) return;
        this.samples.set(info.key, info);
        if (info.duration !== undefined && info.id) this.durations.set(info.id, info.duration);
        const b = this.blockOfKey(info.key);
        // What the program settled on is what the block holds: the track, its texts
        // and the region that plays.
        if (b)
            for (const k of SAMPLE_PARAMS) {
                if (info.params[k] !== undefined) b.params[k] = info.params[k];
                else delete b.params[k];
            }
        // The sample's record, so that a removed block can come back with it.
        if (info.track && info.ref) {
            const refs = (this.scene.doc.refs ??= {}) as Record<string, unknown>;
            refs[info.track] = info.ref;
        }
        if (b && info.chosen) this.recordChoice(info.key, b, info.chosen, { params: { ...info.params }, ref: info.ref ?? null });
        if (this.selected && this.sampleKey(this.selected) === info.key) this.renderInspector();
    }

    // A sample the user chose is one step of the history, from what the block had to
    // what it has now. A file dropped where the page made a block for it belongs to
    // that block's step: undone, the block goes with it; redone, both come back.
    private recordChoice(fullKey: string, b: Block, from: SampleState, to: SampleState): void {
        const slash = fullKey.indexOf('/');
        const world = slash < 0 ? '' : fullKey.slice(0, slash);
        const added = this.history.latest;
        if (this.dropAdded === fullKey && added?.kind === 'add' && added.world === world && added.block.key === b.key) {
            this.dropAdded = null;
            added.block.params = { ...added.block.params, ...to.params };
            added.ref = to.ref ?? undefined;
            return;
        }
        this.history.record({ kind: 'sample', world, key: b.key, from, to });
    }

    // The key the native side uses for a block of the viewed world.
    sampleKey(key: string): string {
        return this.stageKey ? `${this.stageKey}/${key}` : key;
    }

    private blockOfKey(fullKey: string): Block | undefined {
        const slash = fullKey.indexOf('/');
        if (slash < 0) return this.scene.main.byKey(fullKey);
        return this.scene.stages.get(fullKey.slice(0, slash))?.byKey(fullKey.slice(slash + 1));
    }

    // A file dropped on the window: the block under the point takes it, or a new
    // sample block there.
    onDropAt(p: Payload): void {
        const token = typeof p.token === 'number' ? p.token : -1;
        const px = typeof p.x === 'number' ? p.x : 0;
        const py = typeof p.y === 'number' ? p.y : 0;
        const r = this.canvas.getBoundingClientRect();
        const [x, y] = toWorld(this.renderer.cam, px - r.left, py - r.top);
        let b = hitTest(this.world, x, y);
        this.dropAdded = null;
        if (!b || !isSampler(BLOCKS[b.type].id)) {
            const sample = BLOCKS.findIndex((row) => row.id === 'source.sample');
            const [nx, ny] = this.landing(sample, Math.round(x), Math.round(y), 1);
            b = this.addBlock(sample, nx, ny);
            if (b) this.dropAdded = this.sampleKey(b.key);
        }
        if (!b) return;
        this.bridge.emit('ql_dropTarget', { token, id: b.id, stage: this.stageId });
    }

    // Links arrive oldest first; their order is the patch's "connectionOrder".
    private followLinks(): void {
        const w = this.world;
        // Snapshots can come before the patch: with no blocks known yet, every link
        // would be missed and the patch's order replaced by an empty one.
        if (!this.ready || w.stage !== 0) return;
        const order: [string, string][] = [];
        const c = this.snapshot.connections;
        // Most snapshots repeat the links of the one before.
        const seen = this.linksSeen;
        if (seen && seen.world === w && seen.ids.length === c.length && seen.ids.every((v, i) => v === c[i])) return;
        this.linksSeen = { world: w, ids: c };
        const byId = new Map(w.blocks.map((b) => [b.id, b]));
        for (let i = 0; i + 1 < c.length; i += 2) {
            const a = byId.get(c[i]);
            const b = byId.get(c[i + 1]);
            if (a && b) order.push([a.key, b.key]);
        }
        const text = JSON.stringify(order);
        if (text === this.lastOrder) return;
        this.lastOrder = text;
        this.scene.doc.connectionOrder = order;
        this.bridge.emit('ql_connectionOrder', { order });
    }

    // ---- editing ------------------------------------------------------------------

    // The world the page shows, as the edits name it ('' for the main world).
    get worldKey(): string {
        return this.world === this.scene.main ? '' : this.stageKey;
    }

    addBlock(type: number, x: number, y: number): Block | undefined {
        const block = this.edits.addBlock(this.worldKey, type, x, y);
        if (!block) return undefined;
        this.history.record({ kind: 'add', world: this.worldKey, block: copyOf(block) });
        this.select(block.key);
        return block;
    }

    moveBlock(block: Block, x: number, y: number, send: boolean): void {
        this.edits.moveBlock(this.worldKey, block.key, x, y, send, false);
        this.dirty = true;
    }

    removeBlock(key: string): void {
        const copy = this.edits.copyForRemoval(this.worldKey, key);
        if (!copy || !this.edits.removeBlock(this.worldKey, key)) return;
        this.history.record({ kind: 'remove', world: this.worldKey, ...copy });
        if (this.selected === key) this.select(null);
        this.dirty = true;
    }

    // `sliding`: one move of a slider, which joins the moves before it in one step.
    setParam(block: Block, index: number, value: number, sliding = false): void {
        const row = BLOCKS[block.type].params[index];
        if (!row || !Number.isFinite(value)) return;
        const from = block.params[row.key];
        this.edits.setParam(this.worldKey, block.key, index, value);
        this.history.record({ kind: 'param', world: this.worldKey, key: block.key, index, from, to: block.params[row.key] }, sliding);
        // Controls that depend on this one (a delay in beats on Sync) say whether they are used.
        if (this.selected === block.key) markUse(this.inspector, this.controlHost(block));
    }

    setTarget(block: Block, target: string): void {
        const from = typeof block.params.target === 'string' ? block.params.target : '';
        this.edits.setTarget(this.worldKey, block.key, target);
        this.history.record({ kind: 'target', world: this.worldKey, key: block.key, from, to: target });
    }

    // ---- undo and redo ----------------------------------------------------------------

    undo(): void {
        if (!this.loading) this.afterHistory(this.history.undo(this.edits));
    }

    redo(): void {
        if (!this.loading) this.afterHistory(this.history.redo(this.edits));
    }

    private afterHistory(edit: Edit | null): void {
        if (!edit) return;
        if (edit.kind === 'patch') this.leaveStage();
        if (this.selected && !this.world.byKey(this.selected)) this.selected = null;
        this.renderInspector();
        this.dirty = true;
    }

    private undoButtons(): HTMLElement {
        const box = el('span', 'history');
        // The words give way to the arrows alone in a narrow window.
        const undo = el('button', 'undo', '↶');
        const redo = el('button', 'redo', '↷');
        undo.append(el('span', 'word', ' Undo'));
        redo.append(el('span', 'word', ' Redo'));
        undo.title = 'Undo (Ctrl+Z)';
        redo.title = 'Redo (Ctrl+Shift+Z or Ctrl+Y)';
        undo.addEventListener('click', () => this.undo());
        redo.addEventListener('click', () => this.redo());
        const update = () => {
            undo.disabled = !this.history.canUndo || this.loading;
            redo.disabled = !this.history.canRedo || this.loading;
            this.root.dataset.unsaved = String(this.history.dirty);
            this.sayUnsaved();
        };
        this.history.onChange = update;
        update();
        window.addEventListener('keydown', (e) => {
            if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
            // Text fields keep their own undo.
            const t = e.target as HTMLElement | null;
            if (t && (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && !/^(range|checkbox|radio|button)$/.test((t as HTMLInputElement).type)))) return;
            const key = e.key.toLowerCase();
            if (key === 'z' && !e.shiftKey) this.undo();
            else if ((key === 'z' && e.shiftKey) || key === 'y') this.redo();
            else return;
            e.preventDefault();
        });
        box.append(undo, redo);
        return box;
    }

    select(key: string | null): void {
        this.selected = key;
        this.renderInspector();
        this.dirty = true;
    }

    enterStage(stageKey: string): void {
        const w = this.scene.stageWorld(stageKey);
        if (!w) return;
        this.stageKey = stageKey;
        this.selected = null;
        this.snapshot = emptySnapshot(w.stage);
        this.bridge.emit('ql_stageView', { stage: w.stage });
        this.updateCrumbs();
        this.renderInspector();
        this.dirty = true;
    }

    leaveStage(): void {
        if (!this.stageKey) return;
        this.stageKey = '';
        this.selected = null;
        this.snapshot = emptySnapshot(0);
        this.bridge.emit('ql_stageView', { stage: 0 });
        this.updateCrumbs();
        this.renderInspector();
        this.dirty = true;
    }

    // ---- palette ------------------------------------------------------------------

    private buildPalette(palette: HTMLElement, stage: HTMLElement): void {
        // A block dragged from the palette: previewed where it would land while over
        // the scene, added there when released over it.
        const overScene = (x: number, y: number) => {
            const at = document.elementFromPoint(x, y);
            return at !== null && stage.contains(at);
        };
        const dropTarget: PaletteDropTarget = {
            over: (type, x, y) => {
                const [wx, wy] = this.pointerWorld({ clientX: x, clientY: y });
                this.preview = overScene(x, y) ? this.previewAt(type, Math.round(wx), Math.round(wy), true) : null;
                this.dirty = true;
            },
            drop: (type, x, y) => {
                if (!overScene(x, y)) return;
                const [wx, wy] = this.pointerWorld({ clientX: x, clientY: y });
                const [nx, ny] = this.landing(type, Math.round(wx), Math.round(wy), 1);
                this.addBlock(type, nx, ny);
            },
            end: () => this.endPaletteDrag(),
        };
        palette.append(el('h2', '', 'Blocks'));
        for (const cat of CATEGORIES) {
            const group = el('section', 'group');
            group.append(el('h3', '', cat.title));
            const list = el('div', 'items');
            for (const row of BLOCKS) {
                if (row.category !== cat.id) continue;
                const item = el('button', 'item');
                item.dataset.type = row.id;
                item.title = `${row.name}: ${row.description}`;
                const glyph = el('span', 'glyph', glyphOf(row.type));
                glyph.style.borderColor = colourOf(row.type);
                glyph.style.color = colourOf(row.type);
                item.append(glyph, el('span', 'name', row.name));
                item.addEventListener('click', () => this.addFromPalette(row.type));
                bindPaletteDrag(item, row.type, dropTarget);
                list.append(item);
            }
            group.append(list);
            palette.append(group);
        }
    }

    // ---- canvas interaction ---------------------------------------------------------

    private pointerWorld(e: { clientX: number; clientY: number }): [number, number] {
        const r = this.canvas.getBoundingClientRect();
        return toWorld(this.renderer.cam, e.clientX - r.left, e.clientY - r.top);
    }

    private bindCanvas(stage: HTMLElement): void {
        const c = this.canvas;
        c.addEventListener('pointerdown', (e) => {
            c.focus();
            const [x, y] = this.pointerWorld(e);
            const b = hitTest(this.world, x, y);
            c.setPointerCapture(e.pointerId);
            if (b) {
                this.select(b.key);
                this.drag = { key: b.key, dx: b.x - x, dy: b.y - y, lastSent: 0, moved: false, from: [b.x, b.y] };
            } else {
                this.select(null);
                const v = this.renderer.cam.view;
                this.pan = { x: e.clientX, y: e.clientY, vx: v.x, vy: v.y };
            }
        });
        c.addEventListener('pointermove', (e) => {
            const [x, y] = this.pointerWorld(e);
            if (this.drag) {
                const b = this.world.byKey(this.drag.key);
                if (!b) return;
                const now = performance.now();
                const send = now - this.drag.lastSent >= MOVE_SEND_MS;
                if (send) this.drag.lastSent = now;
                this.drag.moved = true;
                this.moveBlock(b, Math.round((x + this.drag.dx) * 4) / 4, Math.round((y + this.drag.dy) * 4) / 4, send);
                this.preview = this.previewAt(b.type, b.x, b.y, false, b.key);
            } else if (this.pan) {
                const v = this.renderer.cam.view;
                const s = 28 * v.zoom;
                this.setView({ x: this.pan.vx - (e.clientX - this.pan.x) / s, y: this.pan.vy - (e.clientY - this.pan.y) / s, zoom: v.zoom });
            } else {
                const h = hitTest(this.world, x, y)?.key ?? null;
                if (h !== this.hover) {
                    this.hover = h;
                    this.dirty = true;
                    this.showLegend();
                }
            }
        });
        const end = () => {
            if (this.drag?.moved) {
                const b = this.world.byKey(this.drag.key);
                if (b) {
                    // Dropped on another block: the nearest free spot instead.
                    const [nx, ny] = this.landing(b.type, b.x, b.y, 0.25, b.key);
                    this.edits.moveBlock(this.worldKey, b.key, nx, ny);
                    const { from } = this.drag;
                    if (from[0] !== b.x || from[1] !== b.y)
                        this.history.record({ kind: 'move', world: this.worldKey, key: b.key, from, to: [b.x, b.y] });
                }
            }
            this.drag = null;
            this.pan = null;
            this.preview = null;
        };
        c.addEventListener('pointerup', end);
        c.addEventListener('pointercancel', end);
        c.addEventListener('dblclick', (e) => {
            const [x, y] = this.pointerWorld(e);
            const b = hitTest(this.world, x, y);
            if (b && BLOCKS[b.type].id === 'source.stage' && this.stageId === 0) this.enterStage(b.key);
        });
        c.addEventListener(
            'wheel',
            (e) => {
                e.preventDefault();
                const v = this.renderer.cam.view;
                const [wx, wy] = this.pointerWorld(e);
                const zoom = clampZoom(v.zoom * Math.exp(-e.deltaY * 0.0015));
                // Keep the point under the pointer where it is.
                const k = v.zoom / zoom;
                this.setView({ x: wx - (wx - v.x) * k, y: wy - (wy - v.y) * k, zoom });
            },
            { passive: false },
        );
        // Files dropped from the desktop (palette blocks come by pointer events).
        stage.addEventListener('dragover', (e) => {
            if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
        });
        stage.addEventListener('drop', (e) => {
            const files = Array.from(e.dataTransfer?.files ?? []);
            if (files.length > 0) {
                // The program takes a file, then opens it as a patch or asks which
                // block gets it ("ql_dropAt"); refusals are shown over the scene.
                e.preventDefault();
                void dropFiles(files, e.clientX, e.clientY, postDrop).then((why) => {
                    if (why !== null) showDropNotice(stage, why);
                });
            }
        });
    }

    setView(v: View, tell = true): void {
        this.renderer.cam.view = v;
        this.dirty = true;
        this.legend.show(null);
        if (this.stageId !== 0) return;
        this.scene.doc.view = v;
        if (!tell) return;
        if (this.viewTimer) clearTimeout(this.viewTimer);
        this.viewTimer = setTimeout(() => this.bridge.emit('ql_view', { ...v }), VIEW_SEND_MS);
    }

    // ---- keyboard -------------------------------------------------------------------

    private hasKeyboardBlock(): boolean {
        return this.world.blocks.some((b) => BLOCKS[b.type].id === 'input.computer-keyboard');
    }

    private bindKeys(): void {
        window.addEventListener('keydown', (e) => {
            const target = e.target as HTMLElement | null;
            if (target && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) return;
            // Outside text fields there is no text to select.
            if ((e.ctrlKey || e.metaKey) && e.code === 'KeyA') {
                e.preventDefault();
                return;
            }
            if (e.key === 'Delete' || e.key === 'Backspace') {
                if (this.selected) {
                    this.removeBlock(this.selected);
                    e.preventDefault();
                }
                return;
            }
            if (e.key === 'Escape') {
                if (this.selected) this.select(null);
                else this.leaveStage();
                return;
            }
            if (e.ctrlKey || e.metaKey || e.altKey) return;
            if (e.key === '0') {
                this.zoomToFit();
                return;
            }
            if (!this.hasKeyboardBlock()) {
                if (NOTE_KEYS[e.code] !== undefined && !e.repeat) this.keyboardMissing();
                return;
            }
            if (e.code === 'KeyZ' || e.code === 'KeyX') {
                this.octave = Math.max(-4, Math.min(4, this.octave + (e.code === 'KeyX' ? 1 : -1)));
                return;
            }
            const semis = NOTE_KEYS[e.code];
            if (semis === undefined || e.repeat) return;
            const note = 60 + 12 * this.octave + semis;
            if (note < 0 || note > 127 || this.held.has(note)) return;
            this.held.add(note);
            this.send([cmd.keyboardNote(true, note)]);
        });
        window.addEventListener('keyup', (e) => {
            const semis = NOTE_KEYS[e.code];
            if (semis === undefined) return;
            // Release whatever octave the key started in.
            for (const note of [...this.held])
                if ((((note - 60 - semis) % 12) + 12) % 12 === 0) {
                    this.held.delete(note);
                    this.send([cmd.keyboardNote(false, note)]);
                }
        });
    }

    // ---- inspector --------------------------------------------------------------------

    renderInspector(): void {
        const box = this.inspector;
        box.replaceChildren();
        const b = this.selected ? this.world.byKey(this.selected) : undefined;
        if (!b) {
            box.append(el('h2', '', 'Inspector'), el('p', 'hint', 'Select a block to edit it. Drag blocks from the palette, drag the canvas to pan, scroll to zoom.'));
            if (this.stageId === 0) box.append(this.labelSection());
            return;
        }
        const row = BLOCKS[b.type];
        const head = el('h2', '', row.name);
        head.style.color = colourOf(b.type);
        box.append(head, el('p', 'hint', row.description));
        if (hearsInput(row.id) && this.audioInputs === 0) {
            const note = el('p', 'hint no-input', this.standalone
                ? 'No audio input is on, so this block hears silence. Turn it on in the window’s Options menu (Audio input, or Audio/MIDI Settings).'
                : 'The host sends no audio into Quillorn FX, so this block hears silence.');
            note.dataset.note = 'no-input';
            box.append(note);
        }
        box.append(...paramControls(this.controlHost(b)));
        if (row.id === 'source.wavetable') box.append(this.tablePicture(b));
        if (row.id === 'source.stage' && this.stageId === 0) {
            const enter = el('button', 'wide', 'Enter stage');
            enter.addEventListener('click', () => this.enterStage(b.key));
            box.append(enter);
        }
        if (isSampler(row.id)) box.append(this.sampleSection(b));
        box.append(this.automationSection(b));
        const remove = el('button', 'wide danger', 'Remove block');
        remove.addEventListener('click', () => this.removeBlock(b.key));
        box.append(remove);
        markUse(box, this.controlHost(b));
    }

    private controlHost(b: Block): ControlHost {
        return {
            block: b,
            world: this.world,
            value: (i) => this.world.paramNumber(b, i),
            set: (i, v, sliding) => this.setParam(b, i, v, sliding),
            setTarget: (t) => this.setTarget(b, t),
        };
    }

    private sampleSection(b: Block): HTMLElement {
        const box = el('div', 'samples');
        const key = this.sampleKey(b.key);
        const info = this.samples.get(key);
        const typeId = BLOCKS[b.type].id;
        box.dataset.key = key;
        const status = el('p', 'sample-status', sampleStatus(info));
        if (info?.unsaved) status.classList.add('unsaved');
        const wave = el('canvas', 'waveform');
        wave.width = 240;
        wave.height = 56;
        drawWaveform(wave, info?.preview, colourOf(b.type));
        const at = { id: b.id, stage: this.stageId };
        const row = el('div', 'row');
        const pick = el('button', '', 'Choose file…');
        pick.dataset.action = 'pick-sample';
        pick.addEventListener('click', () => this.bridge.emit('ql_pickFile', at));
        const reveal = el('button', '', 'Show file');
        reveal.dataset.action = 'reveal';
        reveal.addEventListener('click', () => this.bridge.emit('ql_reveal', at));
        row.append(pick, reveal);
        if (typeof b.params.track === 'string' && b.params.track) {
            // The block without its sample, as one step of the history.
            const clear = el('button', '', 'Clear');
            clear.dataset.action = 'clear-sample';
            clear.title = 'Take the sample out of this block (Undo brings it back)';
            clear.addEventListener('click', () => {
                if (!this.loading) this.edits.setSample(this.worldKey, b.key, { params: {}, ref: null }, true);
            });
            row.append(clear);
        }
        if (info?.unsaved) {
            // A take the disk could not hold is kept by the program until written.
            const again = el('button', '', 'Save again');
            again.dataset.action = 'save-take';
            again.addEventListener('click', () => this.bridge.emit('ql_sampleSave', at));
            row.append(again);
        }
        const form = el('form', 'load-url');
        const url = el('input');
        url.name = 'url';
        url.placeholder = 'Sound address (https://…)';
        const message = el('p', 'message');
        form.addEventListener('submit', (e) => {
            e.preventDefault();
            const payload = loadUrlPayload(b.id, this.stageId, url.value, typeId === 'fx.convolver');
            if (!payload) {
                message.textContent = 'Give the address of a sound on a secure web site.';
                return;
            }
            this.bridge.emit('ql_loadUrl', payload);
            message.textContent = '';
        });
        const load = el('button', '', 'Load');
        load.type = 'submit';
        form.append(url, load);
        box.append(el('h3', '', 'Sample'), status, wave);
        const region = regionControls(this.controlHost(b), info?.duration);
        if (region) box.append(region);
        box.append(row, form, message);
        if (typeId === 'source.recorder') {
            const rec = el('button', 'record', this.recording === key ? 'Stop recording' : 'Record');
            rec.dataset.action = 'record';
            rec.addEventListener('click', () => {
                const on = this.recording !== key;
                this.recording = on ? key : null;
                this.bridge.emit('ql_record', { ...at, on });
                this.renderInspector();
            });
            box.append(rec);
        }
        if (typeId === 'source.sample-gen') {
            const gen = el('button', '', 'Generate');
            gen.dataset.action = 'generate';
            gen.addEventListener('click', () => {
                const sampleRate = 44100;
                const note = 110 * Math.pow(2, Math.round(this.world.paramNumber(b, 12)) / 12);
                this.bridge.emit('ql_sampleData', { ...at, data: pluck(note, 1.5, sampleRate, b.id), sampleRate });
            });
            box.append(gen);
        }
        return box;
    }

    private recording: string | null = null;
    private autoSlot = '1';
    private autoParam = '';

    // Host parameters: one of the eight Flisk slots drives one slider parameter.
    private automationSection(b: Block): HTMLElement {
        const box = el('div', 'automation');
        const params = BLOCKS[b.type].params.filter(isSliderRow);
        if (params.length === 0 || this.stageId !== 0) return box;
        box.append(el('h3', '', 'Host parameter'));
        const assigned = Array.isArray(this.scene.doc.automation) ? (this.scene.doc.automation as Record<string, unknown>[]) : [];
        for (const a of assigned)
            if (a && a.block === b.key)
                box.append(el('p', 'hint', `Flisk ${a.slot} → ${String(a.param)}${typeof a.cc === 'number' ? ` (CC ${a.cc})` : ''}`));
        const param = el('select');
        param.name = 'param';
        for (const p of params) param.append(Object.assign(el('option', '', styleOf(BLOCKS[b.type].id, p).label), { value: p.key }));
        if (params.some((p) => p.key === this.autoParam)) param.value = this.autoParam;
        param.addEventListener('change', () => (this.autoParam = param.value));
        const slot = el('select');
        slot.name = 'slot';
        for (let i = 1; i <= 8; ++i) slot.append(Object.assign(el('option', '', `Flisk ${i}`), { value: String(i) }));
        slot.append(Object.assign(el('option', '', 'None'), { value: '0' }));
        slot.value = this.autoSlot;
        slot.addEventListener('change', () => (this.autoSlot = slot.value));
        const assign = el('button', '', 'Assign');
        assign.dataset.action = 'assign';
        assign.addEventListener('click', () => {
            const s = Number(slot.value);
            this.bridge.emit('ql_automation', { slot: s, id: b.id, param: param.value });
            const rest = assigned.filter((a) => a && a.slot !== s && !(a.block === b.key && a.param === param.value));
            if (s >= 1) rest.push({ slot: s, block: b.key, param: param.value });
            this.scene.doc.automation = rest;
            this.renderInspector();
        });
        const learn = el('button', '', 'Learn MIDI');
        learn.dataset.action = 'learn';
        learn.addEventListener('click', () => {
            this.bridge.emit('ql_learnCC', { slot: Number(slot.value) });
            learn.textContent = 'Move a controller…';
        });
        const row = el('div', 'row');
        row.append(param, slot, assign, learn);
        box.append(row);
        for (const [s, cc] of this.learned) box.append(el('p', 'learned', `Flisk ${s} ← CC ${cc}`));
        return box;
    }

    // Canvas labels of the main world.
    private labelSection(): HTMLElement {
        const box = el('div', 'labels');
        box.append(el('h3', '', 'Labels'));
        const labels = this.scene.labels();
        for (const l of labels) {
            const row = el('div', 'row');
            const del = el('button', 'danger', '×');
            del.title = 'Remove the label';
            del.addEventListener('click', () => this.setLabels(labels.filter((x) => x.id !== l.id)));
            row.append(el('span', 'label-text', l.text), del);
            box.append(row);
        }
        const form = el('form', 'row');
        const text = el('input');
        text.name = 'label';
        text.placeholder = 'New label';
        text.maxLength = 200;
        form.addEventListener('submit', (e) => {
            e.preventDefault();
            if (!text.value.trim()) return;
            const [x, y] = this.viewCentre();
            this.setLabels([...labels, { id: `l${Date.now().toString(36)}`, text: text.value.trim().slice(0, 200), x, y }]);
        });
        const add = el('button', '', 'Add');
        add.type = 'submit';
        form.append(text, add);
        box.append(form);
        return box;
    }

    setLabels(labels: Label[]): void {
        this.history.record({ kind: 'labels', from: this.scene.labels(), to: labels });
        this.edits.setLabels(labels);
        this.renderInspector();
        this.dirty = true;
    }

    private tablePicture(b: Block): HTMLElement {
        const canvas = el('canvas', 'table-picture');
        canvas.width = 240;
        canvas.height = 72;
        const table = this.world.paramNumber(b, 0);
        const position = this.world.paramNumber(b, 1);
        void tablePicture(table, position, 240, 1).then((pts) => {
            const c = canvas.getContext('2d');
            if (!c) return;
            c.fillStyle = '#1b1f28';
            c.fillRect(0, 0, canvas.width, canvas.height);
            c.strokeStyle = colourOf(b.type);
            c.lineWidth = 1.5;
            c.beginPath();
            if (pts)
                pts.forEach((v, i) => {
                    const y = canvas.height / 2 - v * (canvas.height / 2 - 4);
                    if (i) c.lineTo(i, y);
                    else c.moveTo(i, y);
                });
            else {
                c.moveTo(0, canvas.height / 2);
                c.lineTo(canvas.width, canvas.height / 2);
            }
            c.stroke();
        });
        return canvas;
    }

    // ---- reading and placing in the scene ------------------------------------------------

    // The title, the fit button, the keys list, the panel buttons, the touchpad,
    // the notice and the legend.
    private addSceneTools(top: HTMLElement, stage: HTMLElement): void {
        this.crumbs.after(this.titleText);
        const fit = el('button', 'fit', 'Fit');
        fit.type = 'button';
        fit.title = 'Zoom to fit the whole patch (0)';
        fit.addEventListener('click', () => this.zoomToFit());
        const keys = keysPanel();
        const keysButton = el('button', 'keys', 'Keys');
        keysButton.type = 'button';
        keysButton.title = 'The keys and gestures Quillorn answers to';
        keysButton.addEventListener('click', () => (keys.hidden = !keys.hidden));
        keys.addEventListener('click', () => (keys.hidden = true));
        this.titleText.after(fit);
        top.prepend(this.layout.paletteButton);
        top.append(keysButton, this.layout.sideButton);
        this.root.append(keys);
        stage.append(this.touchpad.root, this.notice.root, this.legend.root);
        this.canvas.addEventListener('pointerleave', () => {
            if (this.hover && !this.drag) {
                this.hover = null;
                this.dirty = true;
            }
            this.legend.show(null);
        });
    }

    titled(title: string): void {
        const meta = this.scene.doc.meta;
        this.scene.doc.meta = { ...(meta && typeof meta === 'object' ? meta : {}), title };
        this.showTitle();
    }

    private showTitle(): void {
        const title = titleOf(this.scene.doc);
        this.titleText.textContent = title || 'Untitled patch';
        this.titleText.title = title;
        this.titleText.classList.toggle('untitled', !title);
        this.library.setTitle(title);
    }

    // The view a patch opens with: its own when that shows every block, else the
    // view that fits them all. Other patch messages keep the patch's view.
    private openingView(): View {
        const stored = this.scene.view();
        stored.zoom = clampZoom(stored.zoom);
        if (!this.fitOnPatch) return stored;
        this.fitOnPatch = false;
        this.resize();
        const { width, height } = this.renderer.cam;
        if (framesAll(stored, this.scene.main.blocks, width, height)) return stored;
        const v = this.fitted(this.scene.main);
        // Fitting the patch the page starts with is the page's choice, not an edit:
        // the program keeps the view stored. An opened patch's view is the user's.
        this.setView(v, this.ready);
        return v;
    }

    zoomToFit(): void {
        this.setView(this.fitted(this.world));
    }

    // The view that frames a world above the touchpad, when the pad shows.
    private fitted(world: World): View {
        this.touchpad.setTarget(this.padTarget(world));
        const { width, height } = this.renderer.cam;
        const cover = Math.min(height / 2, this.touchpad.cover());
        const v = fitView(world.blocks, width, height - cover);
        return { ...v, y: v.y + cover / 2 / (GRID_PX * v.zoom) };
    }

    // A palette click: free space near the middle of the view where the block links
    // to nothing, brought into view when it lies outside.
    private addFromPalette(type: number): void {
        const v = this.renderer.cam.view;
        const spot = freeSpot(this.world.blocks, type, v.x, v.y, { linkFree: true }) ?? [Math.round(v.x), Math.round(v.y)];
        this.addBlock(type, spot[0], spot[1]);
        const [px, py] = toScreen(this.renderer.cam, spot[0], spot[1]);
        const { width, height } = this.renderer.cam;
        if (px < 0 || py < 0 || px > width || py > height) this.setView({ ...v, x: spot[0], y: spot[1] });
    }

    // Where a block dropped at (x, y) lands: there, or the nearest spot on the
    // step grid where it covers no other block.
    private landing(type: number, x: number, y: number, step: number, key?: string): [number, number] {
        const p = { type, x, y, key };
        if (isFree(this.world.blocks, p, false, key)) return [x, y];
        return freeSpot(this.world.blocks, type, x, y, { step, radius: 20, except: key }) ?? [x, y];
    }

    private previewAt(type: number, x: number, y: number, ghost: boolean, key?: string): Preview {
        const p = { type, x, y, key };
        return { type, x, y, ghost, links: linksAt(this.world.blocks, p), overlap: !isFree(this.world.blocks, p, false, key) };
    }

    private endPaletteDrag(): void {
        if (this.preview) {
            this.preview = null;
            this.dirty = true;
        }
    }

    // Names the hovered block when the scene is too small for its name.
    private showLegend(): void {
        const b = this.hover ? this.world.byKey(this.hover) : undefined;
        const s = GRID_PX * this.renderer.cam.view.zoom;
        if (!b || (s >= 22 && s >= NAMES_FROM_PX)) return this.legend.show(null);
        const top = Math.min(...BLOCKS[b.type].outline.map((p) => p[1]));
        const [x, y] = toScreen(this.renderer.cam, b.x, b.y + top);
        this.legend.show(BLOCKS[b.type].name, x, y - 4);
    }

    // The standalone application could not save its session (its settings file
    // keeps the one saved before): said until a later save succeeds.
    private onSessionSaved(p: Payload): void {
        if (p.ok === true) {
            if (this.notice.shown === 'session') this.notice.hide();
            return;
        }
        const why = typeof p.error === 'string' && p.error ? p.error : 'The settings file could not be written.';
        this.notice.show(
            'session',
            `The session could not be saved: ${why} The session saved before is kept; Quillorn tries again at your next change.`,
            undefined,
            0,
        );
    }

    private keyboardMissing(): void {
        if (this.notice.shown === 'session') return; // the more important message stays
        this.notice.show('keyboard', 'The computer keys play through a Computer Keyboard block; this patch has none.', {
            label: 'Add one',
            run: () => this.addKeyboard(),
        });
    }

    // A Computer Keyboard beside the selected sound source, or the one nearest the
    // middle of the view, so it plays at once; in free space when there is none.
    addKeyboard(): void {
        const type = BLOCKS.findIndex((r) => r.id === 'input.computer-keyboard');
        const v = this.renderer.cam.view;
        const sel = this.selected ? this.world.byKey(this.selected) : undefined;
        const sources = this.world.blocks.filter((b) => BLOCKS[b.type].kind === 'audio-source');
        const anchor =
            sel && BLOCKS[sel.type].kind === 'audio-source'
                ? sel
                : sources.sort((a, b) => (a.x - v.x) ** 2 + (a.y - v.y) ** 2 - ((b.x - v.x) ** 2 + (b.y - v.y) ** 2))[0];
        let spot: [number, number] | null = null;
        if (anchor) {
            spot = freeSpot(this.world.blocks, type, anchor.x, anchor.y + 2, { radius: 5 });
            if (spot && !wouldLink({ type, x: spot[0], y: spot[1] }, anchor)) spot = null;
        }
        if (!spot) return this.addFromPalette(type);
        this.addBlock(type, spot[0], spot[1]);
    }

    // The Touchpad block the on-screen pad plays: the selected one, or the only one.
    private padTarget(world = this.world): PadTarget | null {
        const isPad = (b: Block | undefined) => b !== undefined && b.id !== 0 && BLOCKS[b.type].id === 'input.touchpad';
        const sel = this.selected ? world.byKey(this.selected) : undefined;
        const pads = world.blocks.filter(isPad);
        const b = isPad(sel) ? sel! : pads.length === 1 ? pads[0] : undefined;
        if (!b) return null;
        return { id: b.id, key: b.key, stage: world.stage, settings: padSettings((k) => world.paramNumber(b, findParam(b.type, k))) };
    }

    // ---- status, drawing, stats ---------------------------------------------------------

    private updateCrumbs(): void {
        this.crumbs.replaceChildren();
        const main = el('button', 'crumb', 'Main');
        main.addEventListener('click', () => this.leaveStage());
        this.crumbs.append(main);
        if (this.stageKey) this.crumbs.append(el('span', 'crumb-sep', '›'), el('span', 'crumb', `Stage ${this.stageKey}`));
    }

    private resize(): void {
        const r = this.canvas.parentElement!.getBoundingClientRect();
        this.renderer.resize(r.width, r.height, window.devicePixelRatio || 1);
        this.dirty = true;
    }

    draw(): void {
        this.frames += 1;
        this.touchpad.setTarget(this.padTarget());
        this.renderer.draw({
            preview: this.preview,
            world: this.world,
            snapshot: this.snapshot,
            labels: this.stageId === 0 ? this.scene.labels() : [],
            selected: this.selected,
            hover: this.hover,
            durations: this.durations,
        });
    }

    // Draws at once, whatever the frame clock does (for measurements).
    drawNow(): void {
        this.draw();
    }

    private sendStats(): void {
        const seconds = STATS_INTERVAL_MS / 1000;
        this.bridge.emit('ql_stats', {
            fps: Math.round(this.frames / seconds),
            snapshots: Math.round(this.snapshots / seconds),
            w: Math.round(this.renderer.cam.width),
            h: Math.round(this.renderer.cam.height),
            dpr: window.devicePixelRatio || 1,
        });
        this.frames = 0;
        this.snapshots = 0;
    }
}

// Blocks that play what comes in through the audio input.
function hearsInput(typeId: string): boolean {
    return typeId === 'source.microphone' || typeId === 'source.audio-in';
}

