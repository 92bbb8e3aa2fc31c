import { describe, expect, it } from 'vitest';
import { BLOCKS, findType } from '../src/catalogue';
import { freeSpot, isFree, linkRadius, linksAt, overlaps, separation, wouldLink } from '../src/placement';

const T = (id: string) => {
    const t = findType(id);
    if (t < 0) throw new Error(id);
    return t;
};
const at = (id: string, x: number, y: number, key?: string) => ({ type: T(id), x, y, key });

describe('the link rule', () => {
    it('links by kind and catchment, as the engine does', () => {
        const cases: [string, string, number, boolean][] = [
            // a post-effect at its catchment links; a hair beyond it does not
            ['source.tone', 'fx.reverb', 6, true],
            ['source.tone', 'fx.reverb', 6 + 1e-9, false],
            // hub with hub, satellite with satellite never
            ['source.tone', 'source.noise', 1, false],
            ['fx.reverb', 'fx.filter', 1, false],
            // a listener links to an audio source only
            ['power.sound-laser', 'power.emitter', 1, false],
            ['power.sound-laser', 'source.tone', 1, true],
            // a gate links to power effects and logic, not to effects or controllers
            ['power.gate', 'power.power', 2, true],
            ['power.gate', 'power.toggle', 2, true],
            ['power.gate', 'fx.reverb', 2, false],
            ['power.gate', 'input.computer-keyboard', 2, false],
            // power sources take power effects, logic and controllers
            ['power.laser', 'power.power', 3, true],
            ['power.emitter', 'input.touchpad', 3, true],
            ['power.emitter', 'fx.reverb', 3, false],
            // an LFO links to anything in its catchment, another LFO, a void or a prism
            ['fx.lfo', 'power.void', 5, true],
            ['fx.lfo', 'power.prism', 5, true],
            ['fx.lfo', 'fx.lfo', 6, true],
            ['fx.lfo', 'source.tone', 7, false],
            // voids and prisms link to nothing else
            ['power.void', 'source.tone', 0.5, false],
            ['power.prism', 'power.laser', 0.5, false],
        ];
        for (const [a, b, d, linked] of cases) {
            expect(wouldLink(at(a, 0, 0), at(b, d, 0)), `${a} ${b} ${d}`).toBe(linked);
            expect(wouldLink(at(b, 0, d), at(a, 0, 0)), `${b} ${a} ${d}`).toBe(linked);
        }
    });

    it('knows a distance for every pair that can link and none for the rest', () => {
        expect(linkRadius(T('source.tone'), T('input.computer-keyboard'))).toBe(6);
        expect(linkRadius(T('source.tone'), T('source.tone'))).toBe(-1);
        expect(linkRadius(T('source.tone'), BLOCKS.length)).toBe(-1);
    });

    it('lists the blocks a placed block would link to, not itself', () => {
        const world = [at('source.tone', 0, 0, 'a'), at('source.noise', 20, 0, 'b'), at('fx.reverb', 3, 0, 'c')];
        expect(linksAt(world, at('fx.filter', 2, 2)).map((b) => b.key)).toEqual(['a']);
        expect(linksAt(world, at('fx.reverb', 3, 0, 'c')).map((b) => b.key)).toEqual(['a']);
    });
});

describe('overlaps', () => {
    it('tells outlines apart by their shapes', () => {
        expect(overlaps(at('source.tone', 0, 0), at('source.tone', 0, 0))).toBe(true);
        expect(overlaps(at('source.tone', 0, 0), at('source.tone', 3, 0))).toBe(true); // the points touch
        expect(overlaps(at('source.tone', 0, 0), at('source.tone', 4.5, 0))).toBe(false);
        // Two diamonds point to point: the gap between the points, then clear.
        expect(separation(at('power.void', 0, 0), at('power.void', 2.2, 0))).toBeCloseTo(0.2, 9);
        expect(overlaps(at('power.void', 0, 0), at('power.void', 2.2, 0))).toBe(true);
        expect(overlaps(at('power.void', 0, 0), at('power.void', 0, 2.5))).toBe(false);
        expect(separation(at('power.void', 0, 0), at('power.void', 5, 0))).toBe(Infinity);
        // Side by side within each other's reach, edges apart.
        expect(overlaps(at('power.void', 0, 0), at('power.void', 1.1, 1.1))).toBe(true);
        expect(overlaps(at('power.void', 0, 0), at('power.void', 1.2, 1.2))).toBe(false);
    });
});

describe('free spots', () => {
    const demo = [
        at('power.laser', 0, 0, 'laser'),
        at('power.power', 2, -1, 'power'),
        ...[0, 1, 2, 3, 4, 5, 6, 7].map((i) =>
            at('source.tone', Math.round(8 * Math.sin((i * Math.PI) / 4) * 100) / 100, Math.round(-8 * Math.cos((i * Math.PI) / 4) * 100) / 100, `t${i}`),
        ),
    ];

    it('keep every type clear of the demo and of all its links when asked', () => {
        for (const row of BLOCKS) {
            const spot = freeSpot(demo, row.type, 0, 0, { linkFree: true });
            expect(spot, row.id).not.toBeNull();
            const p = { type: row.type, x: spot![0], y: spot![1] };
            expect(linksAt(demo, p), row.id).toEqual([]);
            expect(demo.some((b) => overlaps(p, b)), row.id).toBe(false);
            expect(Number.isInteger(p.x) && Number.isInteger(p.y)).toBe(true);
        }
    });

    it('move a dropped block only as far as it must, keeping its links', () => {
        const spot = freeSpot(demo, T('fx.reverb'), 8, 0, { step: 0.25, radius: 10 })!;
        const p = { type: T('fx.reverb'), x: spot[0], y: spot[1] };
        expect(isFree(demo, p, false)).toBe(true);
        expect(Math.hypot(spot[0] - 8, spot[1])).toBeLessThan(4);
        expect(linksAt(demo, p).map((b) => b.key)).toContain('t2');
        // A spot that is already free is kept.
        expect(freeSpot(demo, T('fx.reverb'), 30, 30, { step: 0.25, radius: 10 })).toEqual([30, 30]);
    });

    it('ignore the block being moved, and give up beyond their radius', () => {
        const world = [at('source.tone', 0, 0, 'me')];
        expect(freeSpot(world, T('source.tone'), 0, 0, { except: 'me' })).toEqual([0, 0]);
        const crowd = [];
        for (let y = -6; y <= 6; y += 3) for (let x = -6; x <= 6; x += 3) crowd.push(at('source.tone', x, y));
        expect(freeSpot(crowd, T('source.tone'), 0, 0, { radius: 2 })).toBeNull();
    });
});
