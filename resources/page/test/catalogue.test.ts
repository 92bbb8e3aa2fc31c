import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import {
    BLOCKS,
    controlFor,
    findParam,
    findType,
    fromSlider,
    mapAutomation,
    toSlider,
    wrapAngle,
} from '../src/catalogue';

function param(typeId: string, key: string) {
    const t = findType(typeId);
    return BLOCKS[t].params[findParam(t, key)];
}

describe('slider transforms', () => {
    it('map the worked rows', () => {
        const rate = param('fx.chomp', 'rate');
        expect(mapAutomation(rate, 0)).toBe(100);
        expect(mapAutomation(rate, 1)).toBe(1);
        expect(mapAutomation(param('power.emitter', 'angle'), 0.5)).toBe(-90);
        const glide = param('input.midi-controller', 'glide');
        expect(mapAutomation(glide, 1)).toBe(1);
        expect(toSlider(glide, 0.05)).toBeCloseTo((5 - 0.001) / 99.999, 15);
        expect(toSlider(param('fx.filter', 'frequency'), 440)).toBeCloseTo(Math.log2(22) / Math.log2(1000), 15);
    });

    it('clamp positions, and refuse rows without a slider', () => {
        const rate = param('fx.chomp', 'rate');
        expect(mapAutomation(rate, -0.5)).toBe(mapAutomation(rate, 0));
        expect(mapAutomation(rate, 2)).toBe(mapAutomation(rate, 1));
        expect(mapAutomation(param('source.tone', 'waveform'), 0.5)).toBeNaN();
        expect(toSlider(param('source.tone', 'waveform'), 2)).toBeNaN();
        expect(toSlider(param('fx.lfo', 'rate'), 0.01)).toBe(0);
    });

    it('the inspector slider inverts toSlider on every row, log rows included', () => {
        for (const b of BLOCKS)
            for (const p of b.params) {
                if (p.transform === 'None') continue;
                for (const pos of [0, 0.125, 0.5, 0.8, 1]) {
                    const v = fromSlider(p, pos);
                    expect(toSlider(p, v), `${b.id} ${p.key} at ${pos}`).toBeCloseTo(pos, 9);
                }
            }
    });

    it('angles wrap around their range', () => {
        const angle = param('power.emitter', 'angle'); // values -270 .. 90
        expect(wrapAngle(angle, 100)).toBeCloseTo(-260, 9);
        expect(wrapAngle(angle, -280)).toBeCloseTo(80, 9);
        expect(wrapAngle(angle, -90)).toBe(-90);
        const prism = param('power.prism', 'angle');
        expect(wrapAngle(prism, prism.max + 10)).toBeCloseTo(prism.min + 10, 9);
    });

    it('give each row the control its data implies', () => {
        const t = (id: string) => findType(id);
        expect(controlFor(t('fx.arpeggiator'), param('fx.arpeggiator', 'sync')).kind).toBe('switch');
        expect(controlFor(t('fx.filter'), param('fx.filter', 'frequency'))).toEqual({ kind: 'slider', log: true });
        expect(controlFor(t('fx.reverb'), param('fx.reverb', 'mix'))).toEqual({ kind: 'slider', log: false });
        expect(controlFor(t('power.emitter'), param('power.emitter', 'angle')).kind).toBe('angle');
        expect(controlFor(t('source.sample'), param('source.sample', 'track')).kind).toBe('text');
        const table = controlFor(t('source.wavetable'), param('source.wavetable', 'table'));
        expect(table.kind).toBe('choice');
        if (table.kind === 'choice') expect(table.options.map((o) => o.label)).toEqual(
            ['BELL', 'CHIME', 'GLASS', 'GONG', 'VOICE', 'SWEEP', 'SYNC', 'FOLD', 'PULSE']);
    });
});

// The engine's own mapAutomation and toSlider, printed by a native tool that the
// build names in QUILLORN_SLIDER_DUMP (skipped when the page is tested alone).
const dumpTool = process.env.QUILLORN_SLIDER_DUMP;
describe.skipIf(!dumpTool)('against the engine', () => {
    it('every slider row maps and inverts as the engine does', () => {
        const rows = JSON.parse(execFileSync(dumpTool!, { encoding: 'utf8' })) as {
            type: number;
            param: number;
            map: [number, number | null][];
            slider: [number, number | null][];
        }[];
        const expected = BLOCKS.reduce((n, b) => n + b.params.filter((p) => p.transform !== 'None').length, 0);
        expect(rows.length).toBe(expected);
        for (const r of rows) {
            const p = BLOCKS[r.type].params[r.param];
            for (const [x, v] of r.map) expect(mapAutomation(p, x), `${BLOCKS[r.type].id} ${p.key} x=${x}`).toBe(v);
            for (const [v, pos] of r.slider) {
                const mine = toSlider(p, v);
                // The engine takes logarithms with its own deterministic routine.
                if (p.logScale) expect(mine, `${BLOCKS[r.type].id} ${p.key} v=${v}`).toBeCloseTo(pos!, 12);
                else expect(mine, `${BLOCKS[r.type].id} ${p.key} v=${v}`).toBe(pos);
            }
        }
    });
});
