import { describe, expect, it } from 'vitest';
import { dropFiles, dropOrder, readAnswer } from '../src/drops';

// A program that answers each posted name from a table, and records what was posted.
function program(answers: Record<string, { status: number; body: unknown } | 'no answer'>) {
    const posted: string[] = [];
    const post = async (file: { name: string }, x: number, y: number) => {
        posted.push(`${file.name}@${x},${y}`);
        const a = answers[file.name];
        if (a === undefined || a === 'no answer') throw new TypeError('Failed to fetch');
        return { status: a.status, text: typeof a.body === 'string' ? a.body : JSON.stringify(a.body) };
    };
    return { posted, post };
}

const taken = { status: 200, body: { ok: true, file: 'x' } };
const wrongType = (name: string) => ({ status: 415, body: { ok: false, reason: 'type', error: `“${name}” is not a file Quillorn opens.` } });

describe('dropped files', () => {
    it('are offered patch files first, then in the order dropped', () => {
        const cases: [string[], number[]][] = [
            [['a.wav', 'p.quillorn'], [1, 0]],
            [['a.wav', 'b.mp3'], [0, 1]],
            [['x.txt', 'P.QUILLORN', 'q.quillorn', 'c.flac'], [1, 2, 0, 3]],
            [[], []],
        ];
        for (const [names, order] of cases) expect(dropOrder(names)).toEqual(order);
    });

    it('from several, the patch goes and the sound stays behind', async () => {
        const p = program({ 'p.quillorn': taken, 'a.wav': taken });
        expect(await dropFiles([{ name: 'a.wav' }, { name: 'p.quillorn' }], 10.4, 20, p.post)).toBeNull();
        expect(p.posted).toEqual(['p.quillorn@10.4,20']);
    });

    it('pass over files of other types to the first one taken', async () => {
        const p = program({ 'notes.txt': wrongType('notes.txt'), 'kick.wav': taken, 'snare.wav': taken });
        expect(await dropFiles([{ name: 'notes.txt' }, { name: 'kick.wav' }, { name: 'snare.wav' }], 1, 2, p.post)).toBeNull();
        expect(p.posted).toEqual(['notes.txt@1,2', 'kick.wav@1,2']);
    });

    it('say why nothing was taken', async () => {
        const size = { status: 413, body: { ok: false, reason: 'size', error: '“big.quillorn” is too large: a patch file may hold up to 16 MB.' } };
        const cases: [string[], Record<string, { status: number; body: unknown } | 'no answer'>, string][] = [
            [['notes.txt', 'movie.mp4'], { 'notes.txt': wrongType('notes.txt'), 'movie.mp4': wrongType('movie.mp4') }, '“notes.txt” is not a file Quillorn opens.'],
            // A refusal other than the type ends the drop: the sound is not tried.
            [['a.wav', 'big.quillorn'], { 'big.quillorn': size, 'a.wav': taken }, '“big.quillorn” is too large: a patch file may hold up to 16 MB.'],
            [['a.wav'], { 'a.wav': { status: 507, body: { ok: false, reason: 'write', error: '“a.wav” could not be saved: No space left on device.' } } }, '“a.wav” could not be saved: No space left on device.'],
            [['a.wav'], { 'a.wav': 'no answer' }, '“a.wav” could not be sent to Quillorn.'],
            [['a.wav'], { 'a.wav': { status: 404, body: 'Not Found' } }, '“a.wav” was not taken (404).'],
        ];
        for (const [names, answers, shown] of cases) {
            const p = program(answers);
            expect(await dropFiles(names.map((name) => ({ name })), 0, 0, p.post)).toBe(shown);
        }
    });

    it('read the answer strictly', () => {
        expect(readAnswer(200, '{"ok":true,"file":"a.wav"}', 'a.wav')).toEqual({ ok: true, reason: '', error: '' });
        expect(readAnswer(200, '{"ok":false}', 'a.wav').ok).toBe(false);
        expect(readAnswer(500, '', 'a.wav')).toEqual({ ok: false, reason: '', error: '“a.wav” was not taken (500).' });
        expect(readAnswer(415, '{"ok":false,"reason":"type","error":"No."}', 'a.wav')).toEqual({ ok: false, reason: 'type', error: 'No.' });
    });
});
