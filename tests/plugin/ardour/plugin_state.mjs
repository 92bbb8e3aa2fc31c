// Reads or replaces the patch in Quillorn FX's saved state inside an Ardour
// session file, as the editor would have changed it before the session was saved.
//
//     node plugin_state.mjs get <session.ardour> <track>
//         prints the patch document the track's Quillorn FX holds
//     node plugin_state.mjs set <session.ardour> <track> <patch.json>
//         puts the given patch document in its place
//
// Ardour keeps a VST3 plug-in's state as a base64 <chunk> in the processor's
// element: a VST3 preset stream ("VST3", version, class id, the offset of the
// chunk list; the component's state; the list "List", its count and entries of
// id, offset and size). The component's state is the processor's state (the patch
// as JSON) followed by the bytes JUCE's wrapper appends (they begin with a NUL);
// those are kept as they are.
import fs from 'node:fs';

const [command, sessionPath, track, patchPath] = process.argv.slice(2);
const xml = fs.readFileSync(sessionPath, 'utf8');
const die = (why) => { console.error(`plugin_state: ${why}`); process.exit(1); };

// The track's route element, then its Quillorn FX processor and that one's chunk.
const routeAt = xml.search(new RegExp(`<Route [^>]*name="${track}"`));
if (routeAt < 0) die(`no track named ${track}`);
const routeEnd = xml.indexOf('</Route>', routeAt);
const processorAt = xml.indexOf('name="Quillorn FX"', routeAt);
if (processorAt < 0 || processorAt > routeEnd) die(`no Quillorn FX on ${track}`);
const open = xml.indexOf('<chunk>', processorAt) + '<chunk>'.length;
const close = xml.indexOf('</chunk>', open);
if (open < processorAt || close < 0 || close > routeEnd) die(`no saved state of Quillorn FX on ${track}`);

const stream = Buffer.from(xml.slice(open, close), 'base64');
const kHeader = 48; // "VST3", version (4), class id (32), list offset (8)
if (stream.length < kHeader || stream.toString('latin1', 0, 4) !== 'VST3') die('not a VST3 state');
const listAt = Number(stream.readBigInt64LE(40));
if (stream.toString('latin1', listAt, listAt + 4) !== 'List') die('no chunk list');
const chunks = [];
for (let i = 0, n = stream.readInt32LE(listAt + 4); i < n; ++i) {
    const entry = listAt + 8 + 20 * i;
    const at = Number(stream.readBigInt64LE(entry + 4)), size = Number(stream.readBigInt64LE(entry + 12));
    chunks.push({ id: stream.toString('latin1', entry, entry + 4), data: stream.subarray(at, at + size) });
}
const component = chunks.find((c) => c.id === 'Comp');
if (!component) die('no component state');
const end = component.data.indexOf(0);
const patchBytes = end < 0 ? component.data : component.data.subarray(0, end);

if (command === 'get') {
    process.stdout.write(patchBytes.toString('utf8') + '\n');
    process.exit(0);
}
if (command !== 'set') die('usage: plugin_state.mjs get|set <session.ardour> <track> [patch.json]');
const patch = JSON.stringify(JSON.parse(fs.readFileSync(patchPath, 'utf8')));
component.data = Buffer.concat([Buffer.from(patch, 'utf8'), end < 0 ? Buffer.alloc(0) : component.data.subarray(end)]);

const parts = [Buffer.from(stream.subarray(0, kHeader))];
const list = Buffer.alloc(8 + 20 * chunks.length);
list.write('List', 0, 'latin1');
list.writeInt32LE(chunks.length, 4);
let at = kHeader;
chunks.forEach((c, i) => {
    list.write(c.id, 8 + 20 * i, 'latin1');
    list.writeBigInt64LE(BigInt(at), 12 + 20 * i);
    list.writeBigInt64LE(BigInt(c.data.length), 20 + 20 * i);
    parts.push(c.data);
    at += c.data.length;
});
parts[0].writeBigInt64LE(BigInt(at), 40);
fs.writeFileSync(sessionPath, xml.slice(0, open) + Buffer.concat([...parts, list]).toString('base64') + xml.slice(close));
