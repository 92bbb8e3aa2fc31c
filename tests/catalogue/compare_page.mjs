// Checks that the page's catalogue module and the engine's tables agree field by
// field: same rows in the same order, same parameters in the same order.
//
//     node compare_page.mjs <catalogue.js> <dump program>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [modulePath, dumpProgram] = process.argv.slice(2);
if (!modulePath || !dumpProgram) {
    console.error('usage: node compare_page.mjs <catalogue.js> <dump program>');
    process.exit(2);
}

// Loaded from its text, so the file's extension and any package.json around it
// do not matter.
const source = readFileSync(modulePath, 'utf8');
const page = await import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);
const engine = JSON.parse(execFileSync(dumpProgram, { encoding: 'utf8' }));

const faults = [];
function same(where, pageValue, engineValue) {
    if (!Object.is(pageValue, engineValue))
        faults.push(`${where}: page ${JSON.stringify(pageValue)}, engine ${JSON.stringify(engineValue)}`);
}

// What the engine holds for a default the page keeps as it is.
function engineDefault(d) {
    if (typeof d === 'number') return [d, 1];
    if (typeof d === 'boolean') return [d ? 1 : 0, 1];
    return [0, 0];
}

same('row count', page.BLOCKS.length, engine.length);
const rows = Math.min(page.BLOCKS.length, engine.length);
for (let i = 0; i < rows; ++i) {
    const p = page.BLOCKS[i];
    const e = engine[i];
    const at = `row ${i} (${e.id})`;
    same(`${at} type`, p.type, i);
    same(`${at} engine type`, e.type, i);
    same(`${at} id`, p.id, e.id);
    same(`${at} v1Type`, p.v1Type, e.v1Type);
    same(`${at} kind`, page.BLOCK_KINDS.indexOf(p.kind), e.kind);
    same(`${at} catchment`, p.catchment, e.catchment);
    same(`${at} draft`, p.draft ? 1 : 0, e.draft);
    same(`${at} outline count`, p.outline.length, e.outlineCount);
    p.outline.forEach((pt, j) => {
        same(`${at} outline[${j}].x`, pt[0], e.outline[j]?.[0]);
        same(`${at} outline[${j}].y`, pt[1], e.outline[j]?.[1]);
    });
    same(`${at} param count`, p.params.length, e.paramCount);
    same(`${at} params null`, p.params.length === 0, e.paramsIsNull);
    p.params.forEach((pp, j) => {
        const ep = e.params[j];
        const pat = `${at} param ${j} (${pp.key})`;
        if (!ep) return;
        const [value, isNumber] = engineDefault(pp.default);
        same(`${pat} key`, pp.key, ep.key);
        same(`${pat} default`, value, ep.defaultValue);
        same(`${pat} isNumber`, isNumber, ep.isNumber);
        same(`${pat} transform`, page.TRANSFORMS.indexOf(pp.transform), ep.transform);
        same(`${pat} min`, pp.min, ep.min);
        same(`${pat} max`, pp.max, ep.max);
        same(`${pat} k`, pp.k, ep.k);
        same(`${pat} logScale`, pp.logScale ? 1 : 0, ep.logScale);
        // Keys are unique within a type, so each finds its own position, as the
        // engine's findParam does.
        same(`${pat} findParam`, page.findParam(i, pp.key), j);
    });
    same(`${at} findParam of an unknown key`, page.findParam(i, 'no such key'), -1);
    same(`${at} findType`, page.findType(e.id), i);
    same(`${at} findType upper case`, page.findType(e.id.toUpperCase()), -1);
    // Page-only fields are present and well formed.
    same(`${at} category`, p.category, e.id.slice(0, e.id.indexOf('.')));
    if (typeof p.name !== 'string' || p.name === '') faults.push(`${at}: no display name`);
    if (typeof p.description !== 'string' || p.description === '') faults.push(`${at}: no description`);
}
same('findType of an unknown id', page.findType('source.Tone'), -1);
same('findParam of a type past the table', page.findParam(rows, 'gain'), -1);
same('catalogue frozen', Object.isFrozen(page.BLOCKS) && Object.isFrozen(page.BLOCKS[0].params[0]), true);

if (faults.length) {
    console.error(`page catalogue and engine catalogue differ:\n  ${faults.join('\n  ')}`);
    process.exit(1);
}
console.log(`page catalogue matches the engine: ${rows} rows, ${engine.reduce((n, e) => n + e.paramCount, 0)} parameters`);
