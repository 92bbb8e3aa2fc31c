import { describe, expect, it } from 'vitest';
import { patchToApply } from '../src/panels';
import { MAX_ENTRIES, MAX_JSON_DEPTH, MAX_REFS, depthOf, forPlacing, readPatchFile, withinBounds } from '../src/patchfile';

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

// The nesting of JSON text, counted on its brackets outside strings (as the
// program's reader measures it before parsing).
function nesting(text: string): number {
    let depth = 0;
    let deepest = 0;
    let inString = false;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (inString) {
            if (c === '\\') i++;
            else if (c === '"') inString = false;
        } else if (c === '"') inString = true;
        else if (c === '[' || c === '{') deepest = Math.max(deepest, ++depth);
        else if (c === ']' || c === '}') depth--;
    }
    return deepest;
}

function nestedText(depth: number): string {
    return '['.repeat(depth) + '1' + ']'.repeat(depth);
}

function patchText(blocks: string, rest = ''): string {
    return `{"format":"quillorn.patch","version":2,"blocks":[${blocks}]${rest}}`;
}

function sent(text: string, mode: 'open' | 'place'): Record<string, any> {
    const r = patchToApply(text, mode, ['taken'], [0, 0]);
    if ('error' in r) throw new Error(r.error);
    expect(nesting(r.patch)).toBeLessThanOrEqual(MAX_JSON_DEPTH);
    return JSON.parse(r.patch);
}

describe('patches opened or placed', () => {
    const tone = (id: string, params: string) => `{"id":"${id}","type":"source.tone","x":0,"y":0,"params":${params}}`;

    it('lose only the values nested past what the program reads, wherever they stand', () => {
        for (const mode of ['open', 'place'] as const) {
            for (const depth of [600, 100_000]) {
                const doc = sent(
                    patchText(tone('t', `{"deep":${nestedText(depth)},"transpose":3}`), `,"labels":[{"id":"a","text":${nestedText(depth)}},{"id":"b","text":"kept"}]`),
                    mode,
                );
                expect(doc.blocks).toHaveLength(1);
                expect(doc.blocks[0].params).toEqual({ transpose: 3 });
                expect(doc.labels.map((l: any) => l.text)).toEqual(['kept']);
            }
            // At the bound a value stays: a parameter stands four containers deep.
            const atLimit = sent(patchText(tone('t', `{"deep":${nestedText(MAX_JSON_DEPTH - 4)}}`)), mode);
            expect(depthOf(atLimit.blocks[0].params.deep)).toBe(MAX_JSON_DEPTH - 4);
            const inner = sent(
                patchText(`{"id":"s","type":"source.stage"}`, `,"macros":[{"block":"s","blocks":[${tone('i', `{"deep":${nestedText(MAX_JSON_DEPTH - 5)},"fine":1}`)}]}]`),
                mode,
            );
            expect(inner.macros[0].blocks[0].params).toEqual({ fine: 1 });
            const innerAtLimit = sent(
                patchText(`{"id":"s","type":"source.stage"}`, `,"macros":[{"block":"s","blocks":[${tone('i', `{"deep":${nestedText(MAX_JSON_DEPTH - 6)}}`)}]}]`),
                mode,
            );
            expect(depthOf(innerAtLimit.macros[0].blocks[0].params.deep)).toBe(MAX_JSON_DEPTH - 6);
        }
    });

    it('keep the first entries of each list, as the program does', () => {
        const blocks = Array.from({ length: 100_000 }, (_, i) => tone(`b${i}`, '{}')).join(',');
        const labels = Array.from({ length: 2000 }, (_, i) => `{"id":"l${i}","text":"x"}`).join(',');
        const refs = Array.from({ length: 5000 }, (_, i) => `"r${10000 + i}":{"provider":"file"}`).join(',');
        for (const mode of ['open', 'place'] as const) {
            const doc = sent(patchText(`7,"junk",${blocks}`, `,"labels":[${labels}],"refs":{"bad":3,${refs}}`), mode);
            expect(doc.blocks).toHaveLength(MAX_ENTRIES.blocks);
            expect(doc.labels).toHaveLength(MAX_ENTRIES.labels);
            expect(Object.keys(doc.refs)).toHaveLength(MAX_REFS);
            expect(doc.refs).not.toHaveProperty('bad');
            expect(doc.refs).toHaveProperty('r10000');
        }
        expect(sent(patchText(`7,"junk",${blocks}`), 'open').blocks[0].id).toBe('b0');
    });

    it('within every bound go as they are', () => {
        const doc = {
            format: 'quillorn.patch',
            version: 2,
            blocks: [{ id: 't', type: 'source.tone', x: 0, y: 0, params: { transpose: 3, odd: [[[1]]] } }],
            macros: [{ block: 't', blocks: [], view: { zoom: 1 } }],
            labels: [{ id: 'l', text: 'hi', x: 1, y: 2 }],
            refs: { 'file:a': { provider: 'file' } },
            connectionOrder: [['t', 't']],
        };
        expect(withinBounds(doc)).toEqual(doc);
        const r = patchToApply(JSON.stringify(doc), 'open', [], [0, 0]);
        expect(r).toEqual({ patch: JSON.stringify(doc) });
    });

    it('keep only the blocks the program loads, in the scene and inside every stage', () => {
        // A type from a newer version and a repeated id, at the top and inside a
        // stage: one of them left in would keep the whole patch from loading.
        const doc = {
            format: 'quillorn.patch',
            version: 2,
            blocks: [
                { id: 'p', type: 'power.power', x: 0, y: -3 },
                { id: 'new', type: 'source.from-a-newer-version', x: 1, y: 0 },
                { id: 's', type: 'source.stage', x: 0, y: 0 },
                { id: 'p', type: 'source.noise', x: 5, y: 5 },
            ],
            macros: [
                {
                    block: 's',
                    blocks: [
                        { id: 'i', type: 'source.tone', x: 0, y: 0, params: { transpose: 2 } },
                        { id: 'n', type: 'source.from-a-newer-version' },
                        { id: 'i', type: 'source.noise' },
                        { id: 7, type: 'source.noise' },
                        { id: 'q', type: 'power.power', x: 0, y: 3 },
                    ],
                    connectionOrder: [['q', 'i']],
                },
            ],
        };
        const kept = [
            { id: 'i', type: 'source.tone', x: 0, y: 0, params: { transpose: 2 } },
            { id: 'q', type: 'power.power', x: 0, y: 3 },
        ];
        for (const mode of ['open', 'place'] as const) {
            const sentDoc = sent(JSON.stringify(doc), mode);
            expect(sentDoc.blocks.map((b: any) => b.type)).toEqual(['power.power', 'source.stage']);
            const stage = sentDoc.blocks[1];
            expect(sentDoc.macros).toHaveLength(1);
            expect(sentDoc.macros[0].block).toBe(stage.id);
            expect(sentDoc.macros[0].blocks).toEqual(kept);
            expect(sentDoc.macros[0].connectionOrder).toEqual([['q', 'i']]);
        }
        // Placing a document that did not pass the bounds first holds to the same rule.
        const placed = forPlacing(doc, ['s'], 0, 0);
        expect((placed.macros as any[])[0].blocks).toEqual(kept);
        expect((placed.blocks as any[]).map((b) => b.type)).toEqual(['power.power', 'source.stage']);
        // What loads goes as it is.
        expect(withinBounds({ blocks: kept, macros: [{ block: 'i', blocks: kept }] })).toEqual({ blocks: kept, macros: [{ block: 'i', blocks: kept }] });
    });

    it('measure nesting without recursion', () => {
        expect(depthOf(7)).toBe(0);
        expect(depthOf([])).toBe(1);
        expect(depthOf({ a: [1, { b: [] }] })).toBe(4);
        expect(depthOf(JSON.parse(nestedText(200_000)))).toBe(200_000);
    });
});
