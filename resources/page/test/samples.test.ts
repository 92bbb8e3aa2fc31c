import { describe, expect, it } from 'vitest';
import { loadUrlPayload, pluck, readSampleInfo, sampleStatus } from '../src/samples';
import { patchToApply, readList } from '../src/panels';

describe('sample information', () => {
    it('reads the native object and says what state the block is in', () => {
        const info = readSampleInfo({
            id: 4, key: 'b4', missing: false, loading: false, track: 'file:a.wav', duration: 1.5, sampleRate: 48000,
            preview: [0.1, 'x', -0.5], params: { trackName: 'KICK' },
        })!;
        expect(info.preview).toEqual([0.1, 0, -0.5]);
        expect(sampleStatus(info)).toBe('KICK · 1.50 s');
        expect(sampleStatus({ ...info, loading: true })).toBe('Loading KICK…');
        expect(sampleStatus({ ...info, missing: true, loading: false })).toBe('Missing: KICK');
        expect(sampleStatus(undefined)).toBe('No sample');
        // A load that failed says so with the loader's message, beside what stays.
        const failed = readSampleInfo({ key: 'b5', error: 'not an audio file Quillorn can read' })!;
        expect(failed.error).toBe('not an audio file Quillorn can read');
        expect(sampleStatus(failed)).toBe('Not loaded: not an audio file Quillorn can read');
        // A newer choice that failed, beside the sample that stays: never "missing".
        expect(sampleStatus({ ...info, error: 'download failed' })).toBe('KICK · 1.50 s (not loaded: download failed)');
        expect(sampleStatus({ ...info, missing: true, error: 'offline: no connection to the sound service' })).toBe(
            'KICK · 1.50 s (not loaded: offline: no connection to the sound service)');
        expect(sampleStatus({ ...failed, loading: true })).toBe('Loading…');
        // A restored file whose path names no regular file, and a sample the memory
        // for samples cannot hold: the block says what lies there, or why.
        const pipe = readSampleInfo({ key: 's', missing: false, error: 'not a sample file (a pipe)', params: { trackName: 'LOOP' } })!;
        expect(sampleStatus(pipe)).toBe('LOOP is not loaded: not a sample file (a pipe)');
        // A sound that could not be fetched says why, not that it is missing.
        const gone = readSampleInfo({ key: 's', missing: true, error: 'refused by the sound service (HTTP 404)', params: { trackName: 'BELL' } })!;
        expect(sampleStatus(gone)).toBe('BELL is not loaded: refused by the sound service (HTTP 404)');
        expect(sampleStatus({ ...gone, error: undefined })).toBe('Missing: BELL');
        expect(sampleStatus(readSampleInfo({ key: 's', missing: true })!)).toBe('The sample is missing');
        expect(sampleStatus({ ...failed, error: 'too large for the memory left for samples' })).toBe(
            'Not loaded: too large for the memory left for samples');
        expect(readSampleInfo({ key: 'k', error: 5 })!.error).toBeUndefined();
        // A state the user chose carries what the block had before; odd ones carry nothing.
        const chosen = readSampleInfo({ key: 'k', ref: { provider: 'file' }, chosen: { params: { track: 'file:a.wav' }, ref: { provider: 'file' } } })!;
        expect(chosen.chosen).toEqual({ params: { track: 'file:a.wav' }, ref: { provider: 'file' } });
        expect(chosen.ref).toEqual({ provider: 'file' });
        expect(readSampleInfo({ key: 'k', chosen: { params: {}, ref: 'x' } })!.chosen).toEqual({ params: {}, ref: null });
        for (const odd of [null, 3, [], { params: [] }, { ref: {} }]) expect(readSampleInfo({ key: 'k', chosen: odd })!.chosen).toBeUndefined();
        expect(readSampleInfo({ id: 1 })).toBeNull();
        expect(readSampleInfo({ key: 'k', duration: -1, preview: new Array(5000).fill(1) })!.preview!.length).toBe(4000);
    });

    it('says when a take could not be written and is kept in memory', () => {
        const kept = readSampleInfo({ id: 2, key: 'rec', missing: false, loading: false, unsaved: { reason: 'The disk is full.', seconds: 12.34 } })!;
        expect(kept.unsaved).toEqual({ reason: 'The disk is full.', seconds: 12.34 });
        expect(sampleStatus(kept)).toBe('Not saved: The disk is full. The take (12.3 s) is kept until it can be: free some space and save it again.');
        for (const odd of [null, 'full', [1], { reason: 3, seconds: 'x' }]) {
            const info = readSampleInfo({ key: 'rec', unsaved: odd })!;
            if (odd !== null && typeof odd === 'object' && !Array.isArray(odd)) expect(info.unsaved).toEqual({ reason: '', seconds: 0 });
            else expect(info.unsaved).toBeUndefined();
        }
        expect(sampleStatus(readSampleInfo({ key: 'rec', unsaved: {} })!)).toMatch(/^Not saved: It could not be written\./);
    });

    it('takes sound addresses only from secure or loopback sites', () => {
        const p = loadUrlPayload(3, 0, 'https://cdn.freesound.org/previews/223/223835-hq.mp3', false)!;
        expect(p).toMatchObject({ id: 3, stage: 0, maxSeconds: 0 });
        expect(p.ref).toMatchObject({ provider: 'freesound', id: 223835, preview: 'https://cdn.freesound.org/previews/223/223835-hq.mp3' });
        // A broken escape in the file name is kept as it is.
        expect(loadUrlPayload(3, 0, 'https://example.org/a%E0.wav', false)!.display).toMatchObject({ trackName: 'A%E0' });
        expect(loadUrlPayload(3, 0, 'http://127.0.0.1:8080/kick.wav', true)).toMatchObject({ maxSeconds: 2.5 });
        for (const bad of ['http://example.org/a.mp3', 'file:///etc/passwd', 'javascript:alert(1)', 'not a url'])
            expect(loadUrlPayload(1, 0, bad, false)).toBeNull();
    });

    it('generates a decaying pluck of the asked length', () => {
        const s = pluck(220, 0.5, 8000);
        expect(s.length).toBe(4000);
        const energy = (a: number[]) => a.reduce((e, v) => e + v * v, 0);
        expect(energy(s.slice(0, 400))).toBeGreaterThan(4 * energy(s.slice(3600)));
        expect(pluck(220, 0.5, 8000)).toEqual(s);
    });
});

describe('library replies', () => {
    it('lists newest first and refuses a reply without items', () => {
        expect(readList({ items: [{ name: 'a', path: '/a', modified: 1 }, { name: 'b', path: '/b', modified: 9 }, { name: 3 }] })!
            .map((i) => i.name)).toEqual(['b', 'a']);
        expect(readList({ items: 'x' })).toBeNull();
        expect(readList({})).toBeNull();
    });

    it('sends a patch to open unchanged and one to place under fresh keys', () => {
        const text = JSON.stringify({ format: 'quillorn.patch', version: 2, blocks: [{ id: 'a', type: 'source.tone', x: 0, y: 0 }] });
        expect(patchToApply(text, 'open', ['a'], [0, 0])).toEqual({ patch: text });
        const placed = patchToApply(text, 'place', ['a'], [5, 5]);
        expect('patch' in placed && JSON.parse(placed.patch).blocks[0].id).not.toBe('a');
        expect(patchToApply('{}', 'open', [], [0, 0])).toHaveProperty('error');
    });
});
