// Checks the catalogue generator: deterministic output, derived page names, and
// refusal of data that would make the two copies disagree or break the engine.
//
//     node generator_test.mjs <generate.mjs> <blocks.json>
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [generatorPath, dataPath] = process.argv.slice(2);
const gen = await import(pathToFileURL(path.resolve(generatorPath)).href);
const original = JSON.parse(readFileSync(dataPath, 'utf8'));
const fresh = () => structuredClone(original);
const row = (data, id) => data.blocks.find((b) => b.id === id);

const faults = [];
function check(what, ok) {
    if (!ok) faults.push(what);
}

// Same data, same bytes.
const a = gen.generate(fresh());
const b = gen.generate(fresh());
check('three outputs', a.size === 3);
for (const [file, content] of a) check(`${file} is reproducible`, b.get(file) === content);
const dataDir = path.dirname(path.resolve(dataPath));
for (const [file, content] of a) check(`${file} mentions no absolute path`, !content.includes(dataDir));

// Names derived from ids.
const names = [
    ['fx.stereo-delay', 'Stereo Delay', 'fx', 'FxStereoDelay'],
    ['source.audio-in', 'Audio In', 'source', 'SourceAudioIn'],
    ['input.computer-keyboard', 'Computer Keyboard', 'input', 'InputComputerKeyboard'],
    ['power.void', 'Void', 'power', 'PowerVoid'],
];
for (const [id, name, cat, enumerator] of names) {
    check(`display name of ${id}`, gen.displayName(id) === name);
    check(`category of ${id}`, gen.category(id) === cat);
    check(`enumerator of ${id}`, gen.upperCamel(id) === enumerator);
}
check('kind enumerator', gen.upperCamel('audio-source') === 'AudioSource');

// Each broken data set must be refused with a message naming the fault.
const broken = [
    ['rows swapped', /value 1 must equal the row index 0/, (d) => { [d.blocks[0], d.blocks[1]] = [d.blocks[1], d.blocks[0]]; }],
    ['duplicate id', /duplicate id/, (d) => { d.blocks[1].id = d.blocks[0].id; }],
    ['id with capitals', /bad id/, (d) => { d.blocks[8].id = 'source.Tone'; }],
    ['unknown kind', /unknown kind/, (d) => { d.blocks[0].kind = 'audio-sink'; }],
    ['misspelt field', /unknown field "mni"/, (d) => { row(d, 'fx.filter').params[0].mni = 20; }],
    ['missing default', /missing "default"/, (d) => { delete row(d, 'fx.filter').params[0].default; }],
    ['missing max', /"max" must be a finite number/, (d) => { delete row(d, 'fx.filter').params[1].max; }],
    ['empty range', /min must be below max/, (d) => { row(d, 'fx.filter').params[1].min = 35; }],
    ['SubtractFrom without k', /SubtractFrom needs a finite "k"/, (d) => { delete row(d, 'fx.chomp').params[0].k; }],
    ['Identity with k', /Identity takes no "k"/, (d) => { row(d, 'fx.filter').params[1].k = 3; }],
    ['Divide by zero', /Divide by k = 0/, (d) => { row(d, 'input.midi-controller').params[1].k = 0; }],
    ['None row with a range', /a None row has no "min"/, (d) => { row(d, 'fx.eq').params[0].min = 20; }],
    ['log slider from 0', /log slider needs min above 0/, (d) => { row(d, 'fx.filter').params[1].log = true; }],
    ['unknown transform', /unknown transform/, (d) => { row(d, 'fx.filter').params[0].transform = 'Log'; }],
    ['array default', /default must be/, (d) => { row(d, 'fx.filter').params[0].default = [440]; }],
    ['duplicate key', /duplicate key "frequency"/, (d) => { row(d, 'fx.filter').params[1].key = 'frequency'; }],
    ['too many parameters', /16 parameters; at most 15/, (d) => { const b = row(d, 'fx.random-note'); b.params.push({ ...b.params[0], key: 'extra' }); }],
    ['catchment not a float', /not exactly a 32-bit float/, (d) => { d.blocks[10].catchment = 0.1; }],
    ['outline too short', /outline needs 3 to 6 points/, (d) => { d.blocks[0].outline = d.blocks[0].outline.slice(0, 2); }],
    ['description on two lines', /description must be one non-empty line/, (d) => { d.blocks[0].description = 'a\nb'; }],
    ['unknown top-level field', /unknown field "transforms"/, (d) => { d.transforms = []; }],
    ['unknown reader', /readBy is one of page, processor, nothing/, (d) => { row(d, 'fx.filter').params[0].readBy = 'host'; }],
    ['the engine named as reader', /readBy is one of/, (d) => { row(d, 'fx.filter').params[0].readBy = 'engine'; }],
    ['live set to true', /"live" is either false or absent/, (d) => { row(d, 'fx.filter').params[0].live = true; }],
    ['condition on a missing parameter', /names no other parameter of the type: "sink"/,
        (d) => { row(d, 'fx.filter').params[0].readWhen = [{ key: 'sink', values: [1] }]; }],
    ['condition on itself', /names no other parameter/, (d) => { row(d, 'fx.filter').params[2].readWhen = [{ key: 'type', values: [1] }]; }],
    ['condition on text', /"track" holds no number/, (d) => { row(d, 'source.sample').params[0].readWhen = [{ key: 'track', values: [1] }]; }],
    ['condition without values', /values must be a non-empty array of whole numbers/,
        (d) => { row(d, 'fx.filter').params[0].readWhen = [{ key: 'type', values: [] }]; }],
    ['condition on a fraction', /whole numbers/, (d) => { row(d, 'fx.filter').params[0].readWhen = [{ key: 'type', values: [0.5] }]; }],
    ['condition on what nothing reads', /only what the engine reads has a "readWhen"/,
        (d) => { const p = row(d, 'source.noise').params[0]; p.readWhen = [{ key: 'waveform', values: [1] }]; }],
];
for (const [what, message, mutate] of broken) {
    const data = fresh();
    mutate(data);
    try {
        gen.generate(data);
        faults.push(`${what}: accepted`);
    } catch (e) {
        check(`${what}: message "${e.message}"`, message.test(e.message));
    }
}

if (faults.length) {
    console.error(`generator faults:\n  ${faults.join('\n  ')}`);
    process.exit(1);
}
console.log(`generator ok: ${broken.length} broken data sets refused`);
