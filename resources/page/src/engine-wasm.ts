// The page's one door to the engine's WebAssembly build ("quillorn.wasm"), which it
// uses only for pictures: the wavetable of a table at a morph position. Everything
// else about the build stays behind this module, so its export layer can change
// without touching the page.
//
// Expected exports: memory, ql_alloc(bytes) -> pointer, ql_free(pointer),
// ql_table_picture(out, table, position, n, zoom) (n floats into out) and
// ql_table_period(table) -> cycles of the pitch in one table cycle.

interface Exports {
    memory: WebAssembly.Memory;
    ql_alloc(bytes: number): number;
    ql_free(ptr: number): void;
    ql_table_picture(out: number, table: number, position: number, n: number, zoom: number): void;
    ql_table_period(table: number): number;
}

let loading: Promise<Exports | null> | null = null;

function hasExports(e: WebAssembly.Exports): e is WebAssembly.Exports & Exports {
    return (
        e.memory instanceof WebAssembly.Memory &&
        ['ql_alloc', 'ql_free', 'ql_table_picture', 'ql_table_period'].every((n) => typeof e[n] === 'function')
    );
}

// The build, loaded once; null when the program carries none or it lacks the
// exports (the page then draws no pictures).
export function engine(): Promise<Exports | null> {
    if (!loading)
        loading = (async () => {
            try {
                if (typeof WebAssembly === 'undefined' || typeof fetch === 'undefined') return null;
                const response = await fetch('quillorn.wasm');
                if (!response.ok) return null;
                const imports = new Proxy({}, { get: () => new Proxy({}, { get: () => () => 0 }) });
                const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), imports as WebAssembly.Imports);
                if (!hasExports(instance.exports)) return null;
                // A module without an entry point runs its static constructors here.
                const initialize = instance.exports._initialize;
                if (typeof initialize === 'function') initialize();
                return instance.exports;
            } catch {
                return null;
            }
        })();
    return loading;
}

// n points of a table's waveform at a morph position (-1 .. 1), or null.
export async function tablePicture(table: number, position: number, n: number, zoom = 1): Promise<Float32Array | null> {
    const e = await engine();
    if (!e || !(n > 0)) return null;
    const ptr = e.ql_alloc(n * 4);
    if (!ptr) return null;
    try {
        e.ql_table_picture(ptr, table | 0, position, n | 0, zoom);
        return new Float32Array(e.memory.buffer, ptr, n).slice();
    } finally {
        e.ql_free(ptr);
    }
}

export async function tablePeriod(table: number): Promise<number | null> {
    const e = await engine();
    return e ? e.ql_table_period(table | 0) : null;
}
