// Checks the blocks that palette drags added to a patch: given the patch before and
// after, exactly two new blocks, the second dropped (dx, dy) screen pixels from the
// first. Each landed on the grid point under the pointer, so their distance in
// grid units is the pointer's at the view's zoom (28 pixels a unit at zoom 1),
// give or take the rounding of each to the grid.
//
//     node dropped_blocks.mjs <before.json> <after.json> <dx> <dy>
//         prints the two blocks; exits 1 when they are not as dropped
import fs from 'node:fs';

const [beforePath, afterPath, dx, dy] = process.argv.slice(2);
const read = (p) => JSON.parse(fs.readFileSync(p, 'utf8'));
const before = read(beforePath), after = read(afterPath);
const had = new Set((before.blocks ?? []).map((b) => b.id));
const added = (after.blocks ?? []).filter((b) => !had.has(b.id));
const zoom = after.view?.zoom;
const say = (why) => {
    console.log(`dropped_blocks: ${why}; added ${JSON.stringify(added)}, view ${JSON.stringify(after.view)}`);
    process.exit(1);
};
if (added.length !== 2) say(`${added.length} blocks added by two drags`);
if (!(zoom > 0)) say('no view zoom in the patch');
const unit = 28 * zoom;
const [a, b] = added;
const errX = Math.abs(b.x - a.x - Number(dx) / unit), errY = Math.abs(b.y - a.y - Number(dy) / unit);
if (errX > 1 || errY > 1) say(`the blocks are (${b.x - a.x}, ${b.y - a.y}) units apart, the drops (${(dx / unit).toFixed(2)}, ${(dy / unit).toFixed(2)})`);
console.log(`dropped_blocks: ${a.type} at (${a.x}, ${a.y}) and ${b.type} at (${b.x}, ${b.y}), ${(dx / unit).toFixed(2)} units apart as dropped`);
