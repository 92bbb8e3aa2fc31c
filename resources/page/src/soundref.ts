// The id of a sound typed in as an address. The program names a downloaded sound
// "freesound:<id>" in the patch's "refs" and in the block's "track", so the id must
// be the sound service's own for its addresses and, for any other address, one of
// its own that stays the same for the same address and never meets a service id.
//
// Service addresses: sound pages ("/s/<id>", "/people/<user>/sounds/<id>", the API's
// "/sounds/<id>") and preview files ("/previews/<folder>/<id>_<user>-hq.mp3", in
// whatever folder they sit). Service ids are positive; every other address gets a
// negative id from a 48-bit FNV-1a hash of its text.

const SERVICE_HOST = /(^|\.)freesound\.org$/i;
const PAGE_PATH = /\/(?:s|sounds)\/(\d+)(?:\/|$)/;
const PREVIEW_FILE = /\/previews\/(?:[^/]+\/)*(\d+)(?:_\d+)?-(?:hq|lq)\.(?:mp3|ogg)$/i;

export interface SoundAddress {
    id: number; // the service's id (> 0), or this address's own (< 0)
    preview: string; // what to download
    page: string; // where the sound is described
    service: boolean;
}

// The service's preview of a sound whose page was given: the high-quality MP3 in
// the folder of its thousands.
export function servicePreview(id: number): string {
    return `https://cdn.freesound.org/previews/${Math.floor(id / 1000)}/${id}-hq.mp3`;
}

// A stable id for an address outside the service: -(1 + a 48-bit hash).
export function addressId(address: string): number {
    let h = 0xcbf29ce484222325n;
    for (const byte of new TextEncoder().encode(address)) {
        h ^= BigInt(byte);
        h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
    }
    return -(Number(h & 0xffffffffffffn) + 1);
}

// What a parsed secure (or loopback) address names.
export function soundAddress(u: URL): SoundAddress {
    const text = u.toString();
    if (u.protocol === 'https:' && SERVICE_HOST.test(u.hostname)) {
        const preview = PREVIEW_FILE.exec(u.pathname);
        if (preview) {
            const id = Number(preview[1]);
            if (Number.isSafeInteger(id) && id > 0) return { id, preview: text, page: `https://freesound.org/s/${id}/`, service: true };
        }
        const page = PAGE_PATH.exec(u.pathname);
        if (page) {
            const id = Number(page[1]);
            if (Number.isSafeInteger(id) && id > 0) return { id, preview: servicePreview(id), page: text, service: true };
        }
    }
    return { id: addressId(text), preview: text, page: text, service: false };
}
