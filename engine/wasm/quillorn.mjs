// The engine's WebAssembly build (quillorn.wasm) for the page and for node: loads
// the module, gives typed views over its memory, and wraps the exports of
// quillorn_wasm.h in a small API. Pictures:
//
//     const q = await loadQuillorn(fetch('quillorn.wasm'));
//     const wave = q.tablePicture(2, 0.5, 240);            // Float32Array
//
// Offline renders:
//
//     const engine = q.create({ sampleRate: 48000 });
//     engine.load(patchText, scriptText);                  // or objects
//     const { left, right } = engine.process(512);         // views, valid until the next call
//     for (const e of engine.events()) ...; engine.clearEvents();
//     engine.destroy();
//
// The views that process() returns and view() makes lie over the module's memory,
// which grows when the engine needs more and then detaches every older view: read
// them before the next call, or copy them.

export const errorNames = {
    [-1]: 'not a live engine',
    [-2]: 'bad argument',
    [-3]: 'bad buffer',
    [-4]: 'did not load',
    [-5]: 'command queue full',
    [-6]: 'out of memory',
    [-7]: 'no such block',
};

// Event types in the engine's numbering.
export const eventTypes = ['Emit', 'Hit', 'Absorb', 'Expire', 'GateOn', 'GateOff', 'Connect', 'Disconnect', 'Logic', 'Pass', 'Block', 'Split'];

// Command kinds in the engine's numbering.
export const commandKinds = {
    AddBlock: 0,
    RemoveBlock: 1,
    MoveBlock: 2,
    SetParam: 3,
    NoteOn: 4,
    NoteOff: 5,
    SetMaster: 6,
    Press: 7,
    NoteExpression: 8,
    Tempo: 9,
    WorldPower: 10,
    Relink: 11,
    Reset: 12,
};

export class QuillornError extends Error {
    constructor(code, message) {
        super(message);
        this.name = 'QuillornError';
        this.code = code;
    }
}

const requiredExports = ['memory', 'ql_alloc', 'ql_free', 'ql_error', 'ql_create', 'ql_destroy', 'ql_load', 'ql_process', 'ql_table_picture', 'ql_table_period'];

// What the module may import: the few system calls a standalone module keeps
// (writes to the console, exit on a fatal error, memory growth), answered without
// effect. Nothing the engine does depends on them.
function systemImports() {
    const none = () => 0;
    return new Proxy({}, { get: () => new Proxy({}, { get: () => none }) });
}

async function moduleOf(source) {
    source = await source;
    if (source instanceof WebAssembly.Module) return source;
    if (typeof Response !== 'undefined' && source instanceof Response) {
        if (!source.ok) throw new Error(`quillorn.wasm: HTTP ${source.status}`);
        source = await source.arrayBuffer();
    } else if (typeof source === 'string' || (typeof URL !== 'undefined' && source instanceof URL)) {
        return moduleOf(fetch(source));
    }
    return WebAssembly.compile(source);
}

// Loads the module from bytes (ArrayBuffer, typed array), a compiled module, a
// fetch Response (or a promise of one) or an address.
export async function loadQuillorn(source) {
    const module = await moduleOf(source);
    const { exports } = await WebAssembly.instantiate(module, systemImports());
    for (const name of requiredExports) if (!(name in exports)) throw new Error(`quillorn.wasm lacks ${name}`);
    // A reactor module runs its static constructors here.
    if (typeof exports._initialize === 'function') exports._initialize();
    return new Quillorn(exports);
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export class Quillorn {
    constructor(exports) {
        this.exports = exports;
    }

    get memory() {
        return this.exports.memory;
    }

    // A typed view over the memory: Float32Array, Float64Array, Uint32Array,
    // Int32Array or Uint8Array, `count` elements from byte offset `ptr`.
    view(Type, ptr, count) {
        return new Type(this.exports.memory.buffer, ptr, count);
    }

    alloc(bytes) {
        const ptr = this.exports.ql_alloc(bytes);
        if (!ptr) throw new QuillornError(-6, `cannot allocate ${bytes} bytes`);
        return ptr;
    }

    free(ptr) {
        this.exports.ql_free(ptr);
    }

    // The result of an export, or a QuillornError with the layer's message.
    check(result) {
        if (result >= 0) return result;
        throw new QuillornError(result, `${errorNames[result] ?? 'error'}: ${this.lastError()}`);
    }

    lastError() {
        const length = this.exports.ql_error(0, 0);
        if (length <= 0) return '';
        return this.withBuffer(length, (ptr) => decoder.decode(this.view(Uint8Array, ptr, this.exports.ql_error(ptr, length)).slice()));
    }

    // Runs fn with `bytes` bytes of memory, freed afterwards.
    withBuffer(bytes, fn) {
        const ptr = this.alloc(Math.max(1, bytes));
        try {
            return fn(ptr);
        } finally {
            this.free(ptr);
        }
    }

    // Runs fn with the UTF-8 bytes of `text` in memory: fn(ptr, length).
    withText(text, fn) {
        const bytes = encoder.encode(text);
        return this.withBuffer(bytes.length, (ptr) => {
            this.view(Uint8Array, ptr, bytes.length).set(bytes);
            return fn(ptr, bytes.length);
        });
    }

    // n points (-1 .. 1) of a wavetable's waveform at a morph position (0 .. 1),
    // read across the first `zoom` of its cycle.
    tablePicture(table, position, n, zoom = 1) {
        if (!(n > 0)) return new Float32Array(0);
        return this.withBuffer(n * 4, (ptr) => {
            this.check(this.exports.ql_table_picture(ptr, table | 0, position, n | 0, zoom));
            return this.view(Float32Array, ptr, n).slice();
        });
    }

    // Cycles of the played pitch in one cycle of the table.
    tablePeriod(table) {
        return this.exports.ql_table_period(table | 0);
    }

    create({ sampleRate = 48000, seed = 1 } = {}) {
        return new QuillornEngine(this, this.check(this.exports.ql_create(sampleRate | 0, seed)), sampleRate);
    }
}

export class QuillornEngine {
    constructor(q, handle, sampleRate) {
        this.q = q;
        this.handle = handle;
        this.sampleRate = sampleRate;
        this.frames = 0; // capacity of the scratch buffers, in frames
        this.scratch = 0; // inL, inR, outL, outR, one after the other
        this.records = 0; // room for readout records
        this.recordBytes = 0;
    }

    // Replaces the world with a patch document and optionally a timed script
    // (JSON text or objects). Returns the load's warnings.
    load(patch, script = null) {
        const text = (v) => (typeof v === 'string' ? v : JSON.stringify(v));
        const q = this.q;
        q.withText(text(patch), (p, pn) => {
            if (script == null) q.check(q.exports.ql_load(this.handle, p, pn, 0, 0));
            else q.withText(text(script), (s, sn) => q.check(q.exports.ql_load(this.handle, p, pn, s, sn)));
        });
        const length = q.check(q.exports.ql_warnings(this.handle, 0, 0));
        if (length === 0) return [];
        const warnings = q.withBuffer(length, (ptr) => {
            q.check(q.exports.ql_warnings(this.handle, ptr, length));
            return decoder.decode(q.view(Uint8Array, ptr, length).slice());
        });
        return warnings.split('\n').filter(Boolean);
    }

    // The numeric id of a block key.
    idOf(key) {
        return this.q.withText(key, (ptr, n) => this.q.check(this.q.exports.ql_id_of(this.handle, ptr, n)));
    }

    // Copies sample data (Float32Arrays; right null for mono) to the block of a key.
    attachSample(key, left, right = null, sampleRate = 0) {
        const q = this.q;
        const n = left.length;
        if (right && right.length !== n) throw new QuillornError(-2, 'bad argument: the channels differ in length');
        q.withBuffer(n * 4 * (right ? 2 : 1), (data) => {
            q.view(Float32Array, data, n).set(left);
            if (right) q.view(Float32Array, data + n * 4, n).set(right);
            q.withText(key, (k, kn) =>
                q.check(q.exports.ql_attach_sample(this.handle, k, kn, data, right ? data + n * 4 : 0, n, sampleRate)),
            );
        });
    }

    // Queues one command: { kind (a name of commandKinds or its number), id,
    // blockType (catalogue row), x, y, param, value, atSample (-1: at once) }.
    push({ kind, id = 0, blockType = 0, x = 0, y = 0, param = 0, value = 0, atSample = -1 }) {
        const k = typeof kind === 'string' ? commandKinds[kind] : kind;
        this.q.check(this.q.exports.ql_push(this.handle, k ?? -1, id >>> 0, blockType, x, y, param, value, atSample));
    }

    ensureFrames(n) {
        if (n <= this.frames) return;
        if (this.scratch) this.q.free(this.scratch);
        this.scratch = 0;
        this.scratch = this.q.alloc(n * 16);
        this.frames = n;
    }

    // Renders n frames; inLeft and inRight (Float32Arrays of n, or null) are the
    // host input. Returns views of the output, valid until the next call.
    process(n, inLeft = null, inRight = null) {
        const q = this.q;
        this.ensureFrames(n);
        const base = this.scratch;
        const [inL, inR, outL, outR] = [0, 1, 2, 3].map((i) => base + i * n * 4);
        if (inLeft) q.view(Float32Array, inL, n).set(inLeft.subarray(0, n));
        if (inRight) q.view(Float32Array, inR, n).set(inRight.subarray(0, n));
        q.check(q.exports.ql_process(this.handle, inLeft ? inL : 0, inRight ? inR : 0, outL, outR, n));
        return { left: q.view(Float32Array, outL, n), right: q.view(Float32Array, outR, n) };
    }

    get sampleCounter() {
        return this.q.exports.ql_sample_counter(this.handle);
    }

    get droppedEvents() {
        return this.q.exports.ql_dropped_events(this.handle);
    }

    // Runs a readout export into scratch room for `capacity` records of `bytes`
    // bytes; fn(ptr, count) reads them.
    readout(name, capacity, bytes, fn) {
        const q = this.q;
        const need = capacity * bytes;
        if (need > this.recordBytes) {
            if (this.records) q.free(this.records);
            this.records = 0;
            this.records = q.alloc(need);
            this.recordBytes = need;
        }
        const count = q.check(q.exports[name](this.handle, this.records, capacity));
        return fn(this.records, count);
    }

    // Events logged since the last clearEvents: [{ sample, tick, type, block, other }].
    events(capacity = 65536) {
        return this.readout('ql_events', capacity, 24, (ptr, count) => {
            const w = this.q.view(Uint32Array, ptr, count * 6);
            const list = [];
            for (let i = 0; i < count; ++i) {
                const r = i * 6;
                list.push({ sample: w[r] + w[r + 1] * 4294967296, tick: w[r + 2], type: eventTypes[w[r + 3]], block: w[r + 4], other: w[r + 5] });
            }
            return list;
        });
    }

    clearEvents() {
        this.q.check(this.q.exports.ql_clear_events(this.handle));
    }

    // Block readouts: [{ id, values: [4 numbers] }].
    monitors(capacity = 512) {
        return this.readout('ql_monitors', capacity, 20, (ptr, count) => {
            const ids = this.q.view(Uint32Array, ptr, count * 5);
            const values = this.q.view(Float32Array, ptr, count * 5);
            return Array.from({ length: count }, (_, i) => ({ id: ids[i * 5], values: Array.from(values.subarray(i * 5 + 1, i * 5 + 5)) }));
        });
    }

    // Sample playheads: [{ id, position }] (seconds).
    playheads(capacity = 6144) {
        return this.readout('ql_playheads', capacity, 8, (ptr, count) => {
            const ids = this.q.view(Uint32Array, ptr, count * 2);
            const positions = this.q.view(Float32Array, ptr, count * 2);
            return Array.from({ length: count }, (_, i) => ({ id: ids[i * 2], position: positions[i * 2 + 1] }));
        });
    }

    // Linked pairs, oldest link first: Uint32Array of block ids, two per pair.
    connections(capacity = 4096) {
        return this.readout('ql_connections', capacity, 8, (ptr, count) => this.q.view(Uint32Array, ptr, count * 2).slice());
    }

    // Live particles: Float64Array, 7 per particle (x, y, vx, vy, life, value, fresh).
    particles(capacity = 4096) {
        return this.readout('ql_particles', capacity, 56, (ptr, count) => this.q.view(Float64Array, ptr, count * 7).slice());
    }

    // Beam segments: Float64Array, 5 per segment (laser id, x1, y1, x2, y2).
    beams(capacity = 1024) {
        return this.readout('ql_beams', capacity, 40, (ptr, count) => this.q.view(Float64Array, ptr, count * 5).slice());
    }

    destroy() {
        if (this.scratch) this.q.free(this.scratch);
        if (this.records) this.q.free(this.records);
        this.scratch = this.records = this.frames = this.recordBytes = 0;
        if (this.handle) this.q.check(this.q.exports.ql_destroy(this.handle));
        this.handle = 0;
    }
}
