import { describe, expect, it } from 'vitest';
import { BLOCKS, findParam, findType } from '../src/catalogue';
import { conditionValue, counterSteps, formatValue, inUse, labelOf, noteName, offered, patternOf, snap, styleOf, whenUsed } from '../src/values';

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

describe('what reads a parameter', () => {
    const at = (typeId: string, key: string) => {
        const t = findType(typeId);
        return { t, row: BLOCKS[t].params[findParam(t, key)] };
    };
    // The block's values: the catalogue defaults with some set.
    const values = (typeId: string, set: Record<string, number>) => {
        const t = findType(typeId);
        return (i: number) => {
            const row = BLOCKS[t].params[i];
            if (row.key in set) return set[row.key];
            return typeof row.default === 'number' ? row.default : row.default === true ? 1 : 0;
        };
    };

    it('offers no control for what nothing reads, and one for everything else', () => {
        const unread = BLOCKS.flatMap((b) => b.params.filter((p) => !offered(p)).map((p) => `${b.id}.${p.key}`));
        expect(unread).toEqual([
            'source.microphone.monitor',
            'source.noise.playbackRate',
            'source.sample.volume',
            'source.sample-gen.volume',
            'fx.eq.Q_1', // shelves have no Q
            'fx.eq.Q_4',
            'fx.pitch-shifter.windowSize',
            'power.pulse.logic',
        ]);
        expect(offered(at('source.recorder', 'volume').row)).toBe(true);
    });

    it('knows when the engine reads a parameter that depends on another', () => {
        const table: [string, string, Record<string, number>, boolean][] = [
            ['fx.stereo-delay', 'delayBeats', {}, false],
            ['fx.stereo-delay', 'delayBeats', { sync: 1 }, true],
            ['fx.stereo-delay', 'delayTime', { sync: 1 }, false],
            ['fx.stereo-delay', 'delayTime', {}, true],
            ['fx.filter', 'Q', { type: 0 }, true],
            ['fx.filter', 'Q', { type: 1 }, false],
            ['fx.filter', 'Q', { type: 2 }, false],
            ['fx.filter', 'Q', { type: 3 }, true],
            ['fx.filter', 'Q', { type: 9 }, true], // held within its choices: band-pass
            ['fx.arpeggiator', 'division', {}, true],
            ['fx.arpeggiator', 'division', { perHit: 1 }, false],
            ['fx.arpeggiator', 'speed', { sync: 0 }, true],
            ['fx.arpeggiator', 'speed', { sync: 0, perHit: 1 }, false],
            ['power.counter', 'hits', {}, true],
            ['power.counter', 'hits', { pattern: 9 }, false],
            ['power.emitter', 'swing', { sync: 0.5 }, true], // a switch is on when not 0
            ['power.prism', 'spread', { streams: 1 }, false],
            ['power.prism', 'spread', { streams: 3 }, true],
            ['input.computer-keyboard', 'glide', {}, true],
            ['input.touchpad', 'glide', {}, false], // polyphonic: every note a voice of its own
            ['source.sample', 'loopEnd', { loop: 0 }, false],
            ['input.midi-controller', 'channel', { mpe: 1 }, false],
            ['source.tone', 'transpose', {}, true],
        ];
        for (const [typeId, key, set, used] of table) {
            const { t, row } = at(typeId, key);
            expect(inUse(t, row, values(typeId, set)), `${typeId}.${key} with ${JSON.stringify(set)}`).toBe(used);
        }
        expect(conditionValue(at('fx.lfo', 'sync').row, 0)).toBe(0);
        expect(conditionValue(at('fx.lfo', 'sync').row, -2)).toBe(1);
        expect(conditionValue(at('fx.filter', 'type').row, 2.6)).toBe(3);
        expect(conditionValue(at('fx.filter', 'type').row, -4)).toBe(0);
    });

    it('says when a parameter is used, in the words of the controls it depends on', () => {
        const table: [string, string, string][] = [
            ['fx.stereo-delay', 'delayBeats', 'Used while Sync to the beat is on.'],
            ['fx.lfo', 'rate', 'Used while Sync to the beat is off.'],
            ['fx.filter', 'Q', 'Used while Type is Peaking or Band-pass.'],
            ['fx.arpeggiator', 'speed', 'Used while Step on each hit is off and Sync to the beat is off.'],
            ['power.counter', 'rotate', 'Used while the hits are spread evenly over the steps.'],
            ['source.sample', 'loopStart', 'Used while Loop is on.'],
            ['input.midi-controller', 'channel', 'Used while MPE is off.'],
            ['power.prism', 'spread', 'Used while Streams is 2, 3 or 4 beams.'],
        ];
        for (const [typeId, key, text] of table) {
            const { t, row } = at(typeId, key);
            expect(whenUsed(t, row), `${typeId}.${key}`).toBe(text);
        }
    });

    it('makes every parameter a condition names a control of its own', () => {
        for (const b of BLOCKS)
            for (const p of b.params)
                for (const c of p.readWhen) {
                    const other = b.params[findParam(b.type, c.key)];
                    expect(other, `${b.id}.${p.key} on ${c.key}`).toBeDefined();
                    expect(offered(other) && styleOf(b.id, other).control !== 'hidden', `${b.id}.${c.key}`).toBe(true);
                }
    });
});
