import { describe, expect, it } from 'vitest';
import { forPlacing, readPatchFile } from '../src/patchfile';

describe('patch files', () => {
    it('are read only when they are patches', () => {
        expect(readPatchFile('{"format":"quillorn.patch","version":2,"blocks":[]}')).toEqual({
            doc: { format: 'quillorn.patch', version: 2, blocks: [] },
        });
        for (const bad of ['{', '[]', '{"format":"other","blocks":[]}', '{"format":"quillorn.patch","version":3,"blocks":[]}', '{"format":"quillorn.patch"}', 7])
            expect(readPatchFile(bad)).toHaveProperty('error');
    });

    it('placed into a scene get fresh keys, follow their references and move to the point', () => {
        const doc = {
            format: 'quillorn.patch',
            blocks: [
                { id: 't1', type: 'source.tone', x: 0, y: 0 },
                { id: 'lfo', type: 'fx.lfo', x: 4, y: 2, params: { target: 't1:transpose', rate: 2 } },
                { id: 'st', type: 'source.stage', x: 2, y: 0 },
                { id: 'x', type: 'no.such-type' },
                { id: 't1', type: 'source.tone' },
            ],
            macros: [{ block: 'st', blocks: [{ id: 'in', type: 'input.stage-in' }] }, { block: 'gone', blocks: [] }],
            refs: { 'file:a.wav': { provider: 'file' } },
            automation: [{ slot: 1, block: 't1', param: 'fine' }],
        };
        const placed = forPlacing(doc, ['t1', 'st', 'b1'], 10, 20);
        const blocks = placed.blocks as any[];
        expect(blocks.map((b) => b.type)).toEqual(['source.tone', 'fx.lfo', 'source.stage']);
        const [tone, lfo, stage] = blocks;
        expect(tone.id).not.toBe('t1');
        expect(['t1', 'st', 'b1']).not.toContain(tone.id);
        expect(stage.id).not.toBe('st');
        expect(lfo.id).toBe('lfo');
        expect(lfo.params).toEqual({ target: `${tone.id}:transpose`, rate: 2 });
        expect([tone.x, tone.y, lfo.x, lfo.y]).toEqual([8, 19, 12, 21]);
        expect(placed.macros).toEqual([{ block: stage.id, blocks: [{ id: 'in', type: 'input.stage-in' }] }]);
        expect(placed.refs).toEqual(doc.refs);
        expect(placed).not.toHaveProperty('automation');
    });
});
