import { describe, expect, it } from 'vitest';
import { BLOCKS, findParam, findType } from '../src/catalogue';
import { counterSteps, formatValue, labelOf, noteName, patternOf, snap, styleOf } from '../src/values';

function style(typeId: string, key: string) {
    const t = findType(typeId);
    return styleOf(typeId, BLOCKS[t].params[findParam(t, key)]);
}

// Dimensionless by nature: a filter's Q.
const UNITLESS = new Set(['Q', 'Q_1', 'Q_2', 'Q_3', 'Q_4']);

describe('values a musician reads', () => {
    it('show choices by the names the engine gives them, and numbers with their units', () => {
        const table: [string, string, number, string][] = [
            ['source.tone', 'waveform', 2, 'Triangle'],
            ['source.tone', 'waveform', 3, 'Sawtooth'],
            ['source.tone', 'transpose', 12, '+12 st'],
            ['source.tone', 'transpose', -7, '-7 st'],
            ['source.tone', 'fine', -0.35, '-35 cents'],
            ['source.noise', 'waveform', 2, 'Brown'],
            ['source.noise', 'waveform', 1, 'Pink'],
            ['fx.filter', 'type', 1, 'Low-pass'],
            ['fx.filter', 'type', 3, 'Band-pass'],
            ['fx.filter', 'frequency', 440, '440 Hz'],
            ['fx.arpeggiator', 'pattern', 2, 'Up and down'],
            ['fx.lfo', 'shape', 3, 'Saw'],
            ['fx.lfo', 'depth', 0.5, '50 %'],
            ['fx.lfo', 'phase', 0.25, '90.0 °'],
            ['input.touchpad', 'key', 0, 'C'],
            ['input.touchpad', 'key', 9, 'A'],
            ['input.touchpad', 'scale', 1, 'Minor'],
            ['input.touchpad', 'transpose', -1, '-1 oct'],
            ['input.midi-controller', 'channel', 0, 'Any'],
            ['input.midi-controller', 'channel', 10, 'Channel 10'],
            ['fx.random-note', 'low', 60, 'C4'],
            ['fx.chord', 'q3', 3, 'Major'],
            ['fx.chord', 'q0', 6, 'Dominant 7'],
            ['source.sample', 'volume', 11, '+11.0 dB'],
            ['source.sample-gen', 'sound', 12, 'A3'],
            ['source.wavetable', 'table', 4, 'VOICE'],
            ['fx.compressor', 'attack', 0.003, '3.00 ms'],
            ['fx.stereo-delay', 'delayTime', 0.25, '250 ms'],
            ['power.emitter', 'rate', 80, '1.33 s'],
            ['power.laser', 'range', 150, '10.0 cells'],
            ['power.sound-laser', 'band', 2, 'Mids (250 Hz to 2.5 kHz)'],
            ['power.counter', 'steps', 8, '8 steps'],
            ['source.audio-in', 'gain', 1, '1.00 ×'],
            ['power.chance', 'chance', 0.25, '25 %'],
            ['power.counter', 'rotate', 3, '3 steps'],
            ['power.prism', 'streams', 1, '1 beam'],
            ['fx.phaser', 'depth', 3.2, '3.20 oct'],
            ['fx.vibrato', 'depth', 20, '20 cents'],
            ['source.noise', 'playbackRate', 1, '1.00 ×'],
        ];
        for (const [type, key, value, text] of table) expect(formatValue(style(type, key), value), `${type} ${key} ${value}`).toBe(text);
    });

    it('give every numeric parameter a label and a unit, a name or a control of its own', () => {
        for (const b of BLOCKS)
            for (const row of b.params) {
                const s = styleOf(b.id, row);
                expect(s.label, `${b.id} ${row.key}`).not.toBe('');
                if (typeof row.default !== 'number' || s.control || s.names || s.noteBase !== null || UNITLESS.has(row.key)) continue;
                expect(s.unit, `${b.id} ${row.key}`).not.toBe('');
            }
    });

    it('snap whole-number parameters and leave fine tuning continuous', () => {
        const table: [string, string, number, number][] = [
            ['source.tone', 'transpose', 24.3, 24],
            ['source.tone', 'transpose', -0.6, -1],
            ['source.wavetable', 'transpose', 3.5, 4],
            ['source.sample', 'playbackRate', 2.2, 2],
            ['fx.arpeggiator', 'octaves', 2.6, 3],
            ['power.counter', 'hits', 2.4, 2],
            ['power.prism', 'streams', 1.7, 2],
            ['fx.bit-crusher', 'bits', 4.4, 4],
            ['input.midi-controller', 'bendRange', 11.8, 12],
            ['source.tone', 'fine', 0.37, 0.37],
            ['fx.filter', 'frequency', 440.5, 440.5],
            ['fx.pitch-shifter', 'pitchOffset', 6.9, 6.9],
        ];
        for (const [type, key, value, snapped] of table) expect(snap(style(type, key), value), `${type} ${key}`).toBe(snapped);
    });

    it('name the chord and random-note degrees by pitch in the block key', () => {
        expect(labelOf(style('fx.chord', 'q0'), 0)).toBe('Chord on C');
        expect(labelOf(style('fx.chord', 'q4'), 2)).toBe('Chord on F♯');
        expect(labelOf(style('fx.random-note', 'w11'), 1)).toBe('Weight of C');
        expect(noteName(69)).toBe('A4');
        expect(noteName(0)).toBe('C-1');
    });

    it('count the counter steps as the engine does', () => {
        const on = (steps: number, hits: number, rotate: number, pattern: number) =>
            counterSteps(steps, hits, rotate, pattern).map((b) => (b ? 'x' : '.')).join('');
        expect(on(8, 3, 0, -1)).toBe('x..x..x.');
        expect(on(8, 3, 1, -1)).toBe('..x..x.x');
        expect(on(4, 4, 0, -1)).toBe('xxxx');
        expect(on(5, 0, 0, -1)).toBe('.....');
        expect(on(8, 3, 0, 0b10010001)).toBe('x...x..x');
        expect(on(4, 3, 0, 0)).toBe('....');
        expect(on(40, 1, 0, -1)).toHaveLength(16);
        for (const mask of [0, 1, 5, 64, 0xffff, 0x8001]) expect(patternOf(counterSteps(16, 0, 0, mask))).toBe(mask);
    });
});
