// The page end to end in headless Chromium: the real page from the resource
// table, the real page server, and the native harness playing a small world.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Harness, launchBrowser, waitUntil } from '../../bridge/browser/harness.mjs';

const artifacts = process.env.QUILLORN_ARTIFACTS ?? path.join(process.cwd(), 'page-artifacts');

function commands(harness) {
    return harness.events('ql_commands').flatMap((p) => p.commands);
}

// Screen position (page pixels) of a block by key.
async function blockPoint(page, key) {
    return page.evaluate((key) => {
        const app = window.quillorn;
        const b = app.world.byKey(key);
        const cam = app['renderer'].cam;
        const s = 28 * cam.view.zoom;
        const r = document.querySelector('canvas.scene').getBoundingClientRect();
        return { x: r.left + (b.x - cam.view.x) * s + cam.width / 2, y: r.top + (b.y - cam.view.y) * s + cam.height / 2 };
    }, key);
}

describe('the page', () => {
    let harness, browser, page;

    before(async () => {
        mkdirSync(artifacts, { recursive: true });
        harness = new Harness(['world']);
        const root = await harness.root();
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.goto(root);
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
    });

    it('completes the start hand-shake', async () => {
        await harness.waitFor((l) => l.startsWith('event ql_ready '));
        const names = harness.lines.filter((l) => l.startsWith('event ql_')).map((l) => l.split(' ')[1]);
        assert.deepEqual(names.slice(0, 3), ['ql_hello', 'ql_get', 'ql_samplesHello']);
        assert.deepEqual(harness.events('ql_get')[0], { keys: ['usageStats'] });
        // World power, pushed once the program's mode is known (1: playing), before
        // the page says it is ready.
        assert.deepEqual(commands(harness)[0], { type: 10, value: 1, x: 0 });
        assert.ok(names.indexOf('ql_commands') < names.indexOf('ql_ready'));
        assert.deepEqual(harness.events('ql_ready')[0], { blocks: 0, events: '' });
    });

    it('powers a tone once a power block is laid next to it', async () => {
        await page.click('.palette [data-type="source.tone"]');
        const tone = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 8), 'the tone');
        assert.match(tone.key, /^b\d+$/);
        const at = await blockPoint(page, tone.key);
        await page.dragAndDrop('.palette [data-type="power.power"]', 'canvas.scene', {
            targetPosition: { x: at.x - 230 + 3 * 28, y: at.y - 41 + 28 },
        });
        const power = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 37), 'the power block');
        assert.notEqual(power.id, tone.id);
        assert.notEqual(power.key, tone.key);
        await waitUntil(
            () => page.evaluate((id) => Array.from(window.quillorn.snapshot.powered).includes(id), tone.id),
            'the tone to be powered',
        );
        const order = await waitUntil(() => harness.events('ql_connectionOrder').at(-1)?.order?.length, 'the link order');
        assert.equal(order, 1);
    });

    it('moving a block out of range removes its link', async () => {
        const power = commands(harness).find((c) => c.type === 0 && c.blockType === 37);
        const from = await blockPoint(page, power.key);
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(from.x + 200, from.y + 120, { steps: 8 });
        await page.mouse.up();
        const move = await waitUntil(() => commands(harness).filter((c) => c.type === 2 && c.id === power.id).at(-1), 'a move');
        assert.ok(move.x > 5 || move.y > 3, JSON.stringify(move));
        await waitUntil(() => page.evaluate(() => window.quillorn.snapshot.connections.length === 0), 'the link to go');
        await waitUntil(() => harness.events('ql_connectionOrder').at(-1)?.order?.length === 0, 'the order to empty');
    });

    it('sends parameter changes as SetParam with the catalogue index', async () => {
        const tone = commands(harness).find((c) => c.type === 0 && c.blockType === 8);
        const at = await blockPoint(page, tone.key);
        await page.mouse.click(at.x, at.y);
        const slider = page.locator('.inspector [data-param="transpose"] input[type="range"]');
        await slider.fill('24'); // semitones, one by one
        const set = await waitUntil(() => commands(harness).find((c) => c.type === 3 && c.id === tone.id), 'a SetParam');
        assert.equal(set.param, 1);
        assert.equal(set.value, 24);
    });

    it("draws a wavetable's waveform from the engine's WebAssembly build", async () => {
        await page.click('.palette [data-type="source.wavetable"]');
        const table = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 9), 'the wavetable');
        const at = await blockPoint(page, table.key);
        await page.mouse.click(at.x, at.y);
        // Without the module the picture is one flat line across the middle; the
        // waveform reaches rows well away from it.
        const rows = await waitUntil(
            () =>
                page.evaluate(() => {
                    const c = document.querySelector('.inspector canvas.table-picture');
                    if (!c) return 0;
                    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                    const background = [0x1b, 0x1f, 0x28];
                    let drawn = 0;
                    for (let y = 0; y < c.height; ++y)
                        for (let x = 0; x < c.width; ++x) {
                            const i = 4 * (y * c.width + x);
                            if (Math.abs(d[i] - background[0]) + Math.abs(d[i + 1] - background[1]) + Math.abs(d[i + 2] - background[2]) > 60) {
                                ++drawn;
                                break;
                            }
                        }
                    return drawn > 12 ? drawn : 0;
                }),
            'a waveform in the inspector',
        );
        assert.ok(rows > 12, `the picture covers ${rows} rows`);
    });

    it('plays the computer keyboard block from the keyboard', async () => {
        await page.click('.palette [data-type="input.computer-keyboard"]');
        await page.locator('canvas.scene').focus();
        await page.keyboard.down('KeyA');
        await page.keyboard.up('KeyA');
        const notes = await waitUntil(() => {
            const n = commands(harness).filter((c) => c.type === 4 || c.type === 5);
            return n.length >= 2 && n;
        }, 'the notes');
        assert.deepEqual(notes.slice(0, 2), [
            { type: 4, id: 0, blockType: 43, x: 0, param: 60, value: 1 },
            { type: 5, id: 0, blockType: 43, x: 0, param: 60, value: 0 },
        ]);
    });

    it('ignores snapshots of another world', async () => {
        await harness.command('emit ql_snapshot {"view":99,"particles":[],"connections":[],"powered":[],"beams":[],"playheads":[],"monitors":[]}');
        await new Promise((r) => setTimeout(r, 100));
        assert.equal(await page.evaluate(() => window.quillorn.snapshot.view), 0);
    });

    it('draws the running scene (saved as a test artifact)', async () => {
        await new Promise((r) => setTimeout(r, 300));
        const png = await page.screenshot();
        writeFileSync(path.join(artifacts, 'scene.png'), png);
        const colours = await page.evaluate(() => {
            const c = document.querySelector('canvas.scene');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const seen = new Set();
            for (let i = 0; i < d.length; i += 4 * 97) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
            return seen.size;
        });
        assert.ok(colours > 8, `only ${colours} colours on the canvas`);
    });

    it('removes the selected block with Delete', async () => {
        const kb = commands(harness).find((c) => c.type === 0 && c.blockType === 43);
        const at = await blockPoint(page, kb.key);
        await page.mouse.click(at.x, at.y);
        await page.keyboard.press('Delete');
        await waitUntil(() => commands(harness).find((c) => c.type === 1 && c.id === kb.id), 'the removal');
        assert.equal(await page.evaluate((k) => window.quillorn.world.byKey(k) === undefined, kb.key), true);
    });
});
