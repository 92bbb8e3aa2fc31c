// Makes Ardour open Quillorn FX's own window on a track when it loads a session, as
// it reopens plug-in windows left open: the session's <Extra><UI> keeps one
// <Window> per plug-in window, named "P-<route id>-<processor id>", with its
// "visible" flag and whether it shows the plug-in's own editor ("custom-ui").
//
//     node plugin_window.mjs <session.ardour> <track>
import fs from 'node:fs';

const [sessionPath, track] = process.argv.slice(2);
let xml = fs.readFileSync(sessionPath, 'utf8');
const die = (why) => { console.error(`plugin_window: ${why}`); process.exit(1); };

const route = xml.match(new RegExp(`<Route [^>]*name="${track}"[^>]*>`));
if (!route) die(`no track named ${track}`);
const routeId = route[0].match(/ id="(\d+)"/)?.[1];
const routeEnd = xml.indexOf('</Route>', route.index);
const processor = xml.slice(route.index, routeEnd).match(/<Processor id="(\d+)" name="Quillorn FX"/);
if (!routeId || !processor) die(`no Quillorn FX on ${track}`);
const name = `P-${routeId}-${processor[1]}`;
const window = `<Window name="${name}" visible="1" x-off="0" y-off="0" x-size="1280" y-size="834" custom-ui="1"/>`;

xml = xml.replace(new RegExp(`\\s*<Window name="${name}"[^>]*/>`), '');
if (xml.includes('<UI>')) xml = xml.replace('<UI>', `<UI>\n      ${window}`);
else if (xml.includes('<Extra>')) xml = xml.replace('<Extra>', `<Extra>\n    <UI>\n      ${window}\n    </UI>`);
else xml = xml.replace('</Session>', `  <Extra>\n    <UI>\n      ${window}\n    </UI>\n  </Extra>\n</Session>`);
fs.writeFileSync(sessionPath, xml);
console.log(`plugin_window: ${name} opens with the session`);
