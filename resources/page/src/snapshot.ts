// "ql_snapshot" decoded into typed arrays: positions and values as 32-bit floats,
// block ids of links and powered blocks as unsigned 32-bit integers, as the native
// side holds them. A malformed member reads as empty; an array whose length is not
// a whole number of records loses its last, partial record; counts are capped at
// the native limits, so no payload can make the page draw more than they allow.

export const LIMITS = { particles: 4096, connections: 4096, powered: 512, beams: 1024, playheads: 64, monitors: 64 };

export interface Snapshot {
    view: number;
    particles: Float32Array; // x, y, value
    connections: Uint32Array; // id, id
    powered: Uint32Array;
    beams: Float32Array; // x1, y1, x2, y2
    playheads: Float32Array; // id, seconds
    monitors: Float32Array; // id, four values
}

function floats(value: unknown, stride: number, max: number): Float32Array {
    if (!Array.isArray(value)) return new Float32Array(0);
    const n = Math.min(Math.floor(value.length / stride), max) * stride;
    const out = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
        const v = value[i];
        out[i] = typeof v === 'number' ? v : NaN;
    }
    return out;
}

function uints(value: unknown, stride: number, max: number): Uint32Array {
    if (!Array.isArray(value)) return new Uint32Array(0);
    const n = Math.min(Math.floor(value.length / stride), max) * stride;
    const out = new Uint32Array(n);
    for (let i = 0; i < n; ++i) {
        const v = value[i];
        out[i] = typeof v === 'number' && Number.isFinite(v) ? v : 0;
    }
    return out;
}

export function decodeSnapshot(payload: Record<string, unknown>): Snapshot {
    const view = payload.view;
    return {
        view: typeof view === 'number' && Number.isFinite(view) ? view >>> 0 : 0,
        particles: floats(payload.particles, 3, LIMITS.particles),
        connections: uints(payload.connections, 2, LIMITS.connections),
        powered: uints(payload.powered, 1, LIMITS.powered),
        beams: floats(payload.beams, 4, LIMITS.beams),
        playheads: floats(payload.playheads, 2, LIMITS.playheads),
        monitors: floats(payload.monitors, 5, LIMITS.monitors),
    };
}

export function emptySnapshot(view = 0): Snapshot {
    return decodeSnapshot({ view });
}
