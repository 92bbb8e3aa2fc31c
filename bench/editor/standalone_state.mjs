// Writes the standalone application's settings file (~/.config/Quillorn.settings,
// JUCE's standalone wrapper's) holding a saved state: the given patch with the
// given power mode, so that the application starts with that world.
//
//     node standalone_state.mjs <settings file> <patch.quillorn> <power mode 1|2>
//
// The wrapper keeps the state as "filterState" in JUCE's own base64 form: the byte
// count, ".", then the bits six at a time, least significant first, over the
// alphabet below.
import fs from 'node:fs';
import path from 'node:path';

const [settingsPath, patchPath, powerMode] = process.argv.slice(2);
const patch = JSON.parse(fs.readFileSync(patchPath, 'utf8'));
patch.plugin = { flisk: [0, 0, 0, 0, 0, 0, 0, 0], powerMode: Number(powerMode) };
const bytes = Buffer.from(JSON.stringify(patch), 'utf8');

const alphabet = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';
const bit = (k) => (bytes[k >> 3] >> (k & 7)) & 1;
let text = `${bytes.length}.`;
for (let i = 0, n = Math.floor((bytes.length * 8 + 5) / 6); i < n; ++i) {
    let value = 0;
    for (let b = 0; b < 6; ++b) if (i * 6 + b < bytes.length * 8) value |= bit(i * 6 + b) << b;
    text += alphabet[value];
}
fs.mkdirSync(path.dirname(settingsPath), { recursive: true });
fs.writeFileSync(settingsPath,
    `<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="filterState" val="${text}"/>\n</PROPERTIES>\n`);
