import { describe, expect, it } from 'vitest';
import { BLOCKS } from '../src/catalogue';
import { GLYPHS, glyphOf } from '../src/glyphs';

describe('block glyphs', () => {
    it('give every catalogue type its own glyph, and name no other type', () => {
        const seen = new Map<string, string>();
        for (const row of BLOCKS) {
            const g = glyphOf(row.type);
            expect(g, row.id).toMatch(/^[A-Z]{2}$/);
            expect(seen.get(g), `${row.id} and ${seen.get(g)} share ${g}`).toBeUndefined();
            seen.set(g, row.id);
        }
        expect(Object.keys(GLYPHS).sort()).toEqual(BLOCKS.map((r) => r.id).sort());
    });

    it('show a question mark for a type outside the catalogue', () => {
        expect(glyphOf(BLOCKS.length)).toBe('?');
        expect(glyphOf(-1)).toBe('?');
    });
});
