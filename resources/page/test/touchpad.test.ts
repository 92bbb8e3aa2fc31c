import { describe, expect, it } from 'vitest';
import { PAD_BASE_NOTE, columnAt, inScale, padNotes, padSettings, padTitle, pitchAt } from '../src/touchpad';
import { SCALES } from '../src/values';

describe('the pad layout', () => {
    it('lays out two octaves of the key and scale, or every semitone', () => {
        const cases: [number, number, boolean, number[]][] = [
            [0, 0, false, [48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72]],
            [2, 1, false, [50, 52, 53, 55, 57, 58, 60, 62, 64, 65, 67, 69, 70, 72, 74]],
            [9, 3, false, [57, 60, 62, 64, 67, 69, 72, 74, 76, 79, 81]],
            [7, 4, false, [55, 58, 60, 61, 62, 65, 67, 70, 72, 73, 74, 77, 79]],
        ];
        for (const [key, scale, chromatic, notes] of cases) expect(padNotes({ key, scale, chromatic }), `${key} ${scale}`).toEqual(notes);
        const all = padNotes({ key: 5, scale: 2, chromatic: true });
        expect(all).toHaveLength(25);
        expect(all[0]).toBe(PAD_BASE_NOTE + 5);
        expect(all.filter((n) => inScale(n, { key: 5, scale: 2, chromatic: true }))).toHaveLength(11);
    });

    it('reads the block parameters, out-of-range values as the first choice', () => {
        const params = (v: Record<string, number>) => (k: string) => v[k] ?? NaN;
        expect(padSettings(params({ key: 4, scale: 5, chromatic: 1 }))).toEqual({ key: 4, scale: 5, chromatic: true });
        expect(padSettings(params({ key: 11.4, scale: 0.6, chromatic: 0 }))).toEqual({ key: 11, scale: 1, chromatic: false });
        expect(padSettings(params({ key: 12, scale: -1 }))).toEqual({ key: 0, scale: 0, chromatic: false });
        expect(padSettings(params({ key: NaN, scale: SCALES.length }))).toEqual({ key: 0, scale: 0, chromatic: false });
        expect(padTitle({ key: 1, scale: 3, chromatic: true })).toBe('C♯ minor pentatonic, chromatic');
    });

    it('plays the column under the pointer and bends through the layout', () => {
        const notes = padNotes({ key: 0, scale: 0, chromatic: false }); // 15 columns
        expect(columnAt(notes, 0)).toBe(0);
        expect(columnAt(notes, 1)).toBe(14);
        expect(columnAt(notes, 0.5)).toBe(7);
        // Column centres are the notes; halfway between two centres, halfway between.
        expect(pitchAt(notes, 0.5 / 15)).toBe(48);
        expect(pitchAt(notes, 2.5 / 15)).toBe(52);
        expect(pitchAt(notes, 3 / 15)).toBeCloseTo(52.5, 9);
        expect(pitchAt(notes, 0)).toBe(48);
        expect(pitchAt(notes, 1)).toBe(72);
    });
});
