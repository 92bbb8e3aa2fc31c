// Renders every golden case with quillorn-render and compares the segment hashes
// with hashes.txt; further arguments go to the tool (a block size, flush-to-zero
// off), since every way of rendering must give the stored hashes.
//
//   node tests/golden/check.mjs build/test/tools/render/quillorn-render [--block 37]
//   node tests/golden/check.mjs TOOL --write      # rewrites hashes.txt, once the
//                                                 # ways of rendering agree
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { compare, goldenDir, readCases, readHashes, writeHashes } from './golden.mjs';

const [toolArgument, ...rest] = process.argv.slice(2);
if (!toolArgument) {
    console.error('usage: node check.mjs QUILLORN-RENDER [--write] [tool options...]');
    process.exit(2);
}
const tool = path.resolve(toolArgument); // the renders run in the golden folder
const write = rest.includes('--write');
const extra = rest.filter((a) => a !== '--write');

const stored = readHashes();

function render(args, options) {
    const output = execFileSync(tool, [...args, '--hash', '--quiet', ...options], { cwd: goldenDir, encoding: 'utf8' });
    return output
        .trim()
        .split('\n')
        .map((line) => line.split(' ')[1]);
}

// Before hashes are stored, the ways of rendering that must agree are compared.
const variants = write ? [[], ['--block', '1'], ['--block', 'tick'], ['--block', '4096'], ['--flush-to-zero', 'off']] : [extra];
const results = new Map();
const problems = [];
for (const { name, args } of readCases()) {
    let hashes;
    try {
        const all = variants.map((options) => render(args, options));
        hashes = all[0];
        all.forEach((other, k) => {
            if (other.join() !== hashes.join()) problems.push(`${name}: ${variants[k].join(' ')} renders differently`);
        });
    } catch (e) {
        problems.push(`${name}: the render failed (${e.stderr?.trim() || e.message})`);
        continue;
    }
    results.set(name, hashes);
    if (!write) problems.push(...compare(name, hashes, stored));
}

if (write) {
    if (problems.length) {
        console.error(problems.join('\n'));
        process.exit(1);
    }
    writeHashes(results);
    for (const [name, hashes] of results) {
        const before = stored.get(name) ?? [];
        const changed = hashes.filter((h, i) => before[i] !== h).length + Math.max(0, before.length - hashes.length);
        if (changed) console.log(`${name}: ${changed} segment hash(es) changed`);
    }
    for (const name of stored.keys()) if (!results.has(name)) console.log(`${name}: removed`);
    process.exit(0);
}
if (problems.length) {
    console.error(`golden renders ${extra.join(' ') || '(default options)'} differ from hashes.txt:`);
    console.error(problems.join('\n'));
    process.exit(1);
}
console.log(`${results.size} golden renders match hashes.txt ${extra.join(' ')}`.trim());
