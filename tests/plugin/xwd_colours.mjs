// Counts the distinct colours of an X window dump (xwd, 24 or 32 bits a pixel), so
// a test can tell a drawn window from an empty one. Only the middle of the screen
// (its central half in each direction) is counted: the window's frame and title
// draw colours of their own, an empty web view in the middle draws one.
//
//     node xwd_colours.mjs <file.xwd>   prints "colours=N width=W height=H"
import { readXwd } from './xwd.mjs';

let screen;
try {
    screen = readXwd(process.argv[2]);
} catch (e) {
    console.error(`xwd_colours: ${e.message}`);
    process.exit(1);
}
const { width, height, pixel } = screen;
const seen = new Set();
for (let y = Math.floor(height / 4); y < Math.floor((3 * height) / 4); ++y)
    for (let x = Math.floor(width / 4); x < Math.floor((3 * width) / 4); ++x) seen.add(pixel(x, y));
console.log(`colours=${seen.size} width=${width} height=${height}`);
