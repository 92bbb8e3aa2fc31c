import { describe, expect, it } from 'vitest';
import { decodeSnapshot, LIMITS } from '../src/snapshot';

describe('snapshot decoding', () => {
    it('reads each member with its stride and type', () => {
        const s = decodeSnapshot({
            view: 12,
            particles: [1.5, -2.25, 2.5, 0.1, 0.2, 2.9],
            connections: [1, 2, 3, 4],
            powered: [7, 4294967295],
            beams: [0, 0, 10, -3],
            playheads: [5, 1.25],
            monitors: [9, 1, 2, 3, 4],
        });
        expect(s.view).toBe(12);
        expect(Array.from(s.particles)).toEqual([1.5, -2.25, 2.5, Math.fround(0.1), Math.fround(0.2), Math.fround(2.9)]);
        expect(s.connections).toBeInstanceOf(Uint32Array);
        expect(Array.from(s.connections)).toEqual([1, 2, 3, 4]);
        expect(Array.from(s.powered)).toEqual([7, 4294967295]);
        expect(Array.from(s.beams)).toEqual([0, 0, 10, -3]);
        expect(Array.from(s.playheads)).toEqual([5, 1.25]);
        expect(Array.from(s.monitors)).toEqual([9, 1, 2, 3, 4]);
    });

    it('drops partial records and malformed members', () => {
        const s = decodeSnapshot({
            view: 'x',
            particles: [1, 2, 3, 4],
            connections: { 0: 1 },
            powered: [1, 'two', null, 4.7],
            beams: 'none',
            monitors: [1, 2, 3, 4],
        });
        expect(s.view).toBe(0);
        expect(s.particles.length).toBe(3);
        expect(s.connections.length).toBe(0);
        expect(Array.from(s.powered)).toEqual([1, 0, 0, 4]);
        expect(s.beams.length).toBe(0);
        expect(s.playheads.length).toBe(0);
        expect(s.monitors.length).toBe(0);
    });

    it('never holds more records than the native limits', () => {
        const big = (n: number) => new Array(n).fill(1);
        const s = decodeSnapshot({
            particles: big(3 * 5000),
            connections: big(2 * 5000),
            powered: big(600),
            beams: big(4 * 2000),
            playheads: big(2 * 100),
            monitors: big(5 * 100),
        });
        expect(s.particles.length).toBe(3 * LIMITS.particles);
        expect(s.connections.length).toBe(2 * LIMITS.connections);
        expect(s.powered.length).toBe(LIMITS.powered);
        expect(s.beams.length).toBe(4 * LIMITS.beams);
        expect(s.playheads.length).toBe(2 * LIMITS.playheads);
        expect(s.monitors.length).toBe(5 * LIMITS.monitors);
    });
});
