// Types of quillorn.mjs, the module that loads the engine's WebAssembly build.

export declare const errorNames: Readonly<Record<number, string>>;
export declare const eventTypes: readonly string[];
export declare const commandKinds: Readonly<{
    AddBlock: 0;
    RemoveBlock: 1;
    MoveBlock: 2;
    SetParam: 3;
    NoteOn: 4;
    NoteOff: 5;
    SetMaster: 6;
    Press: 7;
    NoteExpression: 8;
    Tempo: 9;
    WorldPower: 10;
    Relink: 11;
    Reset: 12;
}>;
export type CommandKind = keyof typeof commandKinds;

/** A failed call: `code` is one of the layer's negative codes (errorNames). */
export declare class QuillornError extends Error {
    readonly code: number;
    constructor(code: number, message: string);
}

/** The raw exports of quillorn.wasm (quillorn_wasm.h); offsets are byte offsets into `memory`. */
export interface QuillornExports {
    readonly memory: WebAssembly.Memory;
    ql_alloc(bytes: number): number;
    ql_free(ptr: number): void;
    ql_error(out: number, capacity: number): number;
    ql_create(sampleRate: number, seed: number): number;
    ql_destroy(engine: number): number;
    ql_load(engine: number, patch: number, patchLength: number, script: number, scriptLength: number): number;
    ql_warnings(engine: number, out: number, capacity: number): number;
    ql_id_of(engine: number, key: number, keyLength: number): number;
    ql_attach_sample(engine: number, key: number, keyLength: number, left: number, right: number, frames: number, sampleRate: number): number;
    ql_push(engine: number, kind: number, id: number, blockType: number, x: number, y: number, param: number, value: number, atSample: number): number;
    ql_process(engine: number, inLeft: number, inRight: number, outLeft: number, outRight: number, n: number): number;
    ql_sample_counter(engine: number): number;
    ql_events(engine: number, out: number, capacity: number): number;
    ql_clear_events(engine: number): number;
    ql_dropped_events(engine: number): number;
    ql_monitors(engine: number, out: number, capacity: number): number;
    ql_playheads(engine: number, out: number, capacity: number): number;
    ql_connections(engine: number, out: number, capacity: number): number;
    ql_particles(engine: number, out: number, capacity: number): number;
    ql_beams(engine: number, out: number, capacity: number): number;
    ql_table_picture(out: number, table: number, position: number, n: number, zoom: number): number;
    ql_table_period(table: number): number;
}

type TypedArrayType =
    | Float32ArrayConstructor
    | Float64ArrayConstructor
    | Uint32ArrayConstructor
    | Int32ArrayConstructor
    | Uint8ArrayConstructor;

export type WasmSource =
    | ArrayBuffer
    | ArrayBufferView
    | WebAssembly.Module
    | Response
    | URL
    | string
    | Promise<ArrayBuffer | ArrayBufferView | WebAssembly.Module | Response>;

/** Loads and instantiates quillorn.wasm. */
export declare function loadQuillorn(source: WasmSource): Promise<Quillorn>;

export declare class Quillorn {
    readonly exports: QuillornExports;
    readonly memory: WebAssembly.Memory;
    constructor(exports: QuillornExports);
    /** A typed view over the memory; detached when the memory next grows. */
    view<T extends TypedArrayType>(Type: T, ptr: number, count: number): InstanceType<T>;
    alloc(bytes: number): number;
    free(ptr: number): void;
    /** The result when it is 0 or more; otherwise throws a QuillornError. */
    check(result: number): number;
    lastError(): string;
    withBuffer<R>(bytes: number, fn: (ptr: number) => R): R;
    withText<R>(text: string, fn: (ptr: number, length: number) => R): R;
    /** n points (-1 .. 1) of a wavetable's waveform at a morph position (0 .. 1). */
    tablePicture(table: number, position: number, n: number, zoom?: number): Float32Array;
    /** Cycles of the played pitch in one cycle of the table. */
    tablePeriod(table: number): number;
    create(options?: { sampleRate?: number; seed?: number }): QuillornEngine;
}

export interface EngineCommand {
    kind: CommandKind | number;
    id?: number;
    blockType?: number;
    x?: number;
    y?: number;
    param?: number;
    value?: number;
    atSample?: number;
}

export interface EngineEvent {
    sample: number;
    tick: number;
    type: string;
    block: number;
    other: number;
}

export declare class QuillornEngine {
    readonly q: Quillorn;
    readonly handle: number;
    readonly sampleRate: number;
    /** Replaces the world with a patch (and a timed script); returns the load's warnings. */
    load(patch: string | object, script?: string | unknown[] | null): string[];
    idOf(key: string): number;
    attachSample(key: string, left: Float32Array, right?: Float32Array | null, sampleRate?: number): void;
    push(command: EngineCommand): void;
    /** Renders n frames; the views are valid until the next call. */
    process(n: number, inLeft?: Float32Array | null, inRight?: Float32Array | null): { left: Float32Array; right: Float32Array };
    readonly sampleCounter: number;
    readonly droppedEvents: number;
    events(capacity?: number): EngineEvent[];
    clearEvents(): void;
    monitors(capacity?: number): { id: number; values: number[] }[];
    playheads(capacity?: number): { id: number; position: number }[];
    /** Block ids, two per linked pair, oldest link first. */
    connections(capacity?: number): Uint32Array;
    /** 7 numbers per particle: x, y, vx, vy, life, value, fresh. */
    particles(capacity?: number): Float64Array;
    /** 5 numbers per segment: laser id, x1, y1, x2, y2. */
    beams(capacity?: number): Float64Array;
    destroy(): void;
}
