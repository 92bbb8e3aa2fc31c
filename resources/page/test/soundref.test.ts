import { describe, expect, it } from 'vitest';
import { addressId, soundAddress } from '../src/soundref';
import { loadUrlPayload } from '../src/samples';

const at = (s: string) => soundAddress(new URL(s));

describe('sound ids from addresses', () => {
    it('read the service id from its sound pages and preview files, whatever folder', () => {
        const table: [string, number, string][] = [
            ['https://freesound.org/s/223835/', 223835, 'https://cdn.freesound.org/previews/223/223835-hq.mp3'],
            ['https://freesound.org/s/223835', 223835, 'https://cdn.freesound.org/previews/223/223835-hq.mp3'],
            ['https://freesound.org/people/someone/sounds/191167/', 191167, 'https://cdn.freesound.org/previews/191/191167-hq.mp3'],
            ['https://www.freesound.org/people/a_b/sounds/7/?page=2#c', 7, 'https://cdn.freesound.org/previews/0/7-hq.mp3'],
            ['https://freesound.org/apiv2/sounds/4242/', 4242, 'https://cdn.freesound.org/previews/4/4242-hq.mp3'],
            ['https://cdn.freesound.org/previews/223/223835-hq.mp3', 223835, 'https://cdn.freesound.org/previews/223/223835-hq.mp3'],
            ['https://cdn.freesound.org/previews/223/223835_1234567-lq.ogg', 223835, 'https://cdn.freesound.org/previews/223/223835_1234567-lq.ogg'],
            ['https://freesound.org/data/previews/9/9999_12-hq.mp3', 9999, 'https://freesound.org/data/previews/9/9999_12-hq.mp3'],
            ['https://cdn.freesound.org/previews/somewhere/else/31337-HQ.MP3', 31337, 'https://cdn.freesound.org/previews/somewhere/else/31337-HQ.MP3'],
        ];
        for (const [address, id, preview] of table) {
            const s = at(address);
            expect(s, address).toMatchObject({ id, preview, service: true });
        }
        expect(at('https://freesound.org/s/223835/').page).toBe('https://freesound.org/s/223835/');
        expect(at('https://cdn.freesound.org/previews/223/223835-hq.mp3').page).toBe('https://freesound.org/s/223835/');
    });

    it('give every other address an id of its own: stable, negative, distinct', () => {
        const others = [
            'https://cdn.example.org/previews/123/223835-hq.mp3', // the service's form on another site
            'https://freesound.org.example.com/s/223835/',
            'https://evilfreesound.org/s/223835/',
            'https://freesound.org/people/someone/', // no sound named
            'https://freesound.org/s/0/',
            'https://freesound.org/s/99999999999999999999/', // not a safe integer
            'https://example.org/kick.wav',
            'https://example.org/snare.wav',
            'https://example.org/kick.wav?v=2',
            'http://127.0.0.1:8080/sounds/4242/bell.wav',
        ];
        const ids = others.map((a) => at(a));
        for (const [i, s] of ids.entries()) {
            expect(s.service, others[i]).toBe(false);
            expect(s.id, others[i]).toBeLessThan(0);
            expect(Number.isSafeInteger(s.id), others[i]).toBe(true);
            expect(s.preview, others[i]).toBe(new URL(others[i]).toString());
            expect(at(others[i]).id, 'the same address gives the same id').toBe(s.id);
        }
        expect(new Set(ids.map((s) => s.id)).size).toBe(others.length);
        // 64-bit FNV-1a of "a" is 0xaf63dc4c8601ec8c; the id keeps its low 48 bits.
        expect(addressId('a')).toBe(-(0xdc4c8601ec8c + 1));
    });

    it('reach the program as the ref of "ql_loadUrl"', () => {
        const page = loadUrlPayload(9, 0, 'https://freesound.org/people/x/sounds/223835/', false)!;
        expect(page.ref).toEqual({
            provider: 'freesound',
            id: 223835,
            name: 'Sound 223835',
            preview: 'https://cdn.freesound.org/previews/223/223835-hq.mp3',
            url: 'https://freesound.org/people/x/sounds/223835/',
        });
        const other = loadUrlPayload(9, 0, 'https://example.org/drums/kick.wav', false)!;
        expect(other.ref).toMatchObject({ id: addressId('https://example.org/drums/kick.wav'), name: 'kick' });
    });
});
