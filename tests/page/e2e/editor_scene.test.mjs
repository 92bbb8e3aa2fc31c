// The page with the real editor and processor (quillorn_editor_harness, the
// processor rendering its world as when no host calls it), in headless Chromium:
// where palette blocks land, the touchpad's notes reaching the processor's
// voices, zoom to fit, the smallest window, the keys.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, launchBrowser, waitUntil as waitFor } from '../../bridge/browser/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const DEMO = path.join(repo, 'resources/04-rotating-sequencer.quillorn');
const PARTICLES_MAX = path.join(repo, 'bench/patches/particles-max.quillorn');

// Generous waits: CI runs these beside other tests.
const waitUntil = (fn, what, timeoutMs = 30_000) => waitFor(fn, what, timeoutMs);

function fresh(name) {
    return mkdtempSync(path.join(tmpdir(), `quillorn-${name}-`));
}

// The editor harness with a patch, its own home folder, and the world running.
async function open(patchFile, viewport = { width: 1280, height: 800 }, context = {}) {
    const home = fresh('scene-home');
    const saved = { ...process.env };
    Object.assign(process.env, { HOME: home, QUILLORN_NO_TELEMETRY: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:' });
    delete process.env.XDG_MUSIC_DIR;
    const harness = new Harness([patchFile]);
    process.env = saved;
    const root = (await harness.waitFor((l) => l.startsWith('root '), 30_000)).slice(5);
    await harness.command('run');
    const browser = await launchBrowser();
    const page = await (await browser.newContext({ viewport, ...context })).newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(root);
    await harness.waitFor((l) => l.startsWith('log page: ready'), 30_000);
    await page.evaluate(() => {
        window.__snapshots = 0;
        window.__JUCE__.backend.addEventListener('ql_snapshot', () => ++window.__snapshots);
    });
    const close = async () => {
        await browser.close();
        await harness.stop();
        rmSync(home, { recursive: true, force: true });
    };
    return { harness, browser, page, close };
}

async function voices(harness) {
    const from = harness.lines.length;
    await harness.command('voices');
    const line = await harness.waitFor((l) => l.startsWith('voices '), 10_000, from);
    return JSON.parse(line.slice('voices '.length));
}

// The page's latest snapshot and how many it has had.
const seen = (page) =>
    page.evaluate(() => ({ count: window.__snapshots, links: Array.from(window.quillorn.snapshot.connections), powered: Array.from(window.quillorn.snapshot.powered) }));

// Waits for `n` more snapshots of the running world, so the engine has applied
// what the page sent before.
async function snapshotsLater(page, n = 8) {
    const start = (await seen(page)).count;
    return waitUntil(async () => {
        const s = await seen(page);
        return s.count >= start + n && s;
    }, `${n} snapshots`);
}

const pairs = (links) => {
    const out = [];
    for (let i = 0; i + 1 < links.length; i += 2) out.push([Math.min(links[i], links[i + 1]), Math.max(links[i], links[i + 1])].join('-'));
    return out.sort();
};

// Screen point (page pixels) of a world point.
const screenOf = (page, x, y) =>
    page.evaluate(
        ([x, y]) => {
            const cam = window.quillorn['renderer'].cam;
            const s = 28 * cam.view.zoom;
            const r = document.querySelector('canvas.scene').getBoundingClientRect();
            return { x: r.left + (x - cam.view.x) * s + cam.width / 2, y: r.top + (y - cam.view.y) * s + cam.height / 2 };
        },
        [x, y],
    );

// Every block's outline inside the canvas, as the camera shows it.
const allInView = (page) =>
    page.evaluate(() => {
        const app = window.quillorn;
        const cam = app['renderer'].cam;
        const s = 28 * cam.view.zoom;
        const outside = [];
        for (const b of app.world.blocks) {
            const px = (b.x - cam.view.x) * s + cam.width / 2;
            const py = (b.y - cam.view.y) * s + cam.height / 2;
            if (px - 2 * s < 0 || py - 2 * s < 0 || px + 2 * s > cam.width || py + 2 * s > cam.height) outside.push(b.key);
        }
        return { outside, blocks: app.world.blocks.length, zoom: cam.view.zoom };
    });

describe('the demo patch in the editor', () => {
    let s;
    before(async () => {
        s = await open(DEMO);
    });
    after(async () => s?.close());

    it('opens titled, framed and with names', async () => {
        const { page } = s;
        assert.equal(await page.textContent('.toolbar .patch-title'), 'Rotating Sequencer');
        assert.equal(await page.inputValue('#library input[name="title"]'), 'Rotating Sequencer');
        const v = await allInView(page);
        assert.deepEqual(v.outside, []);
        // Names are drawn from 12 pixels per grid unit on.
        assert.ok(v.zoom * 28 >= 12, `opens at zoom ${v.zoom}`);
    });

    it('adds palette blocks in free space that link to nothing', async () => {
        const { page } = s;
        const before = await waitUntil(async () => {
            const x = await seen(page);
            return x.links.length > 0 && x;
        }, 'the demo running with its links');
        const baseline = pairs(before.links);
        const added = [];
        for (const type of ['source.noise', 'fx.reverb', 'input.computer-keyboard', 'fx.lfo', 'power.toggle', 'power.emitter', 'fx.chord']) {
            await page.click(`.palette [data-type="${type}"]`);
            added.push(await page.evaluate(() => window.quillorn.world.byKey(window.quillorn.selected).id));
        }
        const after = await snapshotsLater(page);
        assert.deepEqual(pairs(after.links), baseline, 'no new link, no lost link');
        assert.equal(new Set(added).size, 7);
        assert.deepEqual((await allInView(page)).outside, []);
    });

    it('moves a dropped block aside and shows the links it would make', async () => {
        const { page } = s;
        const t3 = await page.evaluate(() => window.quillorn.world.byKey('t3'));
        const at = await screenOf(page, t3.x, t3.y);
        // While dragging over the tone: a preview with the link it would make.
        const item = await page.locator('.palette [data-type="fx.filter"]').boundingBox();
        await page.mouse.move(item.x + item.width / 2, item.y + item.height / 2);
        await page.mouse.down();
        await page.mouse.move(at.x, at.y, { steps: 8 });
        assert.equal(await page.locator('.drag-ghost').count(), 1, 'the dragged block follows the pointer');
        const preview = await page.evaluate(() => window.quillorn['preview']);
        assert.equal(preview.overlap, true);
        assert.ok(preview.links.some((l) => l.x === t3.x && l.y === t3.y));
        await page.mouse.up();
        assert.equal(await page.evaluate(() => window.quillorn['preview']), null);
        assert.equal(await page.locator('.drag-ghost').count(), 0);
        const filter = await waitUntil(
            () => page.evaluate(() => window.quillorn.world.blocks.find((b) => b.type === 22)),
            'the filter',
        );
        assert.equal(await page.evaluate(() => window.quillorn.world.blocks.filter((b) => b.type === 22).length), 1, 'one block for one drag');
        assert.ok(Math.hypot(filter.x - t3.x, filter.y - t3.y) >= 2, JSON.stringify(filter));
        const later = await snapshotsLater(page);
        const t3id = (await page.evaluate(() => window.quillorn.world.byKey('t3'))).id;
        assert.ok(pairs(later.links).includes([Math.min(t3id, filter.id), Math.max(t3id, filter.id)].join('-')), 'linked to the tone');

        // A block dragged onto another lands beside it.
        const t1 = await page.evaluate(() => window.quillorn.world.byKey('t1'));
        const from = await screenOf(page, t1.x, t1.y);
        const to = await screenOf(page, 0, 0); // the laser
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, { steps: 6 });
        assert.ok(await page.evaluate(() => window.quillorn['preview']?.overlap === true));
        await page.mouse.up();
        const moved = await page.evaluate(() => window.quillorn.world.byKey('t1'));
        assert.ok(Math.hypot(moved.x, moved.y) >= 2, JSON.stringify(moved));
    });

    it('drops a palette block where the pointer lets go, and none when let go elsewhere', async () => {
        const { page } = s;
        const keys = () => page.evaluate(() => window.quillorn.world.blocks.map((b) => b.key));
        const centre = async (selector) => {
            const box = await page.locator(selector).boundingBox();
            return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
        };
        const drag = async (selector, to, beforeUp = async () => {}) => {
            const from = await centre(selector);
            await page.mouse.move(from.x, from.y);
            await page.mouse.down();
            await page.mouse.move(to.x, to.y, { steps: 6 });
            await beforeUp();
            await page.mouse.up();
        };
        // An empty corner of the scene: the block lands on the grid point under the
        // pointer.
        const canvas = await page.locator('canvas.scene').boundingBox();
        const to = { x: canvas.x + 40, y: canvas.y + canvas.height - 40 };
        const expected = await page.evaluate(([x, y]) => {
            const cam = window.quillorn['renderer'].cam;
            const s = 28 * cam.view.zoom;
            const r = document.querySelector('canvas.scene').getBoundingClientRect();
            return { x: Math.round(cam.view.x + (x - r.left - cam.width / 2) / s), y: Math.round(cam.view.y + (y - r.top - cam.height / 2) / s) };
        }, [to.x, to.y]);
        const had = new Set(await keys());
        await drag('.palette [data-type="fx.chord"]', to);
        const added = await waitUntil(async () => {
            const now = (await keys()).filter((k) => !had.has(k));
            return now.length > 0 && now;
        }, 'the dropped block');
        await snapshotsLater(page, 2);
        assert.equal((await keys()).length, had.size + 1, 'one block, no click besides');
        const chord = await page.evaluate((k) => window.quillorn.world.byKey(k), added[0]);
        assert.deepEqual({ x: chord.x, y: chord.y }, expected);

        // Let go over the inspector, or Escape while over the scene: nothing.
        const before = await page.evaluate(() => window.quillorn.world.blocks.length);
        await drag('.palette [data-type="fx.chord"]', await centre('.inspector'));
        await drag('.palette [data-type="fx.chord"]', to, async () => {
            assert.notEqual(await page.evaluate(() => window.quillorn['preview']), null);
            await page.keyboard.press('Escape');
            assert.equal(await page.evaluate(() => window.quillorn['preview']), null);
        });
        await snapshotsLater(page, 2);
        assert.equal(await page.evaluate(() => window.quillorn.world.blocks.length), before);
        assert.equal(await page.locator('.drag-ghost').count(), 0);
    });

    it('says why the keys play nothing and adds a keyboard that plays', async () => {
        const { page, harness } = s;
        await page.evaluate(() => {
            const app = window.quillorn;
            for (const b of [...app.world.blocks]) if (b.type === 43) app.removeBlock(b.key);
            app.select('t5');
        });
        await page.locator('canvas.scene').focus();
        await page.keyboard.press('KeyA');
        await page.locator('.notice[data-notice="keyboard"]').waitFor();
        await page.click('.notice button:has-text("Add one")');
        const kb = await page.evaluate(() => window.quillorn.world.blocks.find((b) => b.type === 43));
        const t5 = await page.evaluate(() => window.quillorn.world.byKey('t5'));
        const later = await snapshotsLater(page);
        assert.ok(pairs(later.links).includes([Math.min(t5.id, kb.id), Math.max(t5.id, kb.id)].join('-')), 'next to the tone');
        await page.locator('canvas.scene').focus();
        await page.keyboard.down('KeyA');
        await waitUntil(async () => (await voices(harness)).some((v) => v.block === t5.id && v.input === kb.id && v.note === 60), 'the note');
        await page.keyboard.up('KeyA');
    });

    it('selects no page text, and lists its keys', async () => {
        const { page } = s;
        await page.locator('canvas.scene').focus();
        await page.keyboard.press('Control+a');
        assert.equal(await page.evaluate(() => String(window.getSelection())), '');
        await page.click('.toolbar button.keys');
        const help = await page.textContent('.keys-help');
        for (const text of ['Zoom to fit', 'Octave', 'Remove the selected block', 'Touchpad']) assert.ok(help.includes(text), text);
    });
});

describe('the touchpad in the editor', () => {
    let s, dir;
    before(async () => {
        dir = fresh('touchpad');
        const file = path.join(dir, 'pad.quillorn');
        writeFileSync(
            file,
            JSON.stringify({
                format: 'quillorn.patch',
                version: 2,
                seed: 1,
                blocks: [
                    { id: 'pad', type: 'input.touchpad', x: 0, y: 0, params: { key: 2, scale: 1 } },
                    { id: 'tone', type: 'source.tone', x: 5, y: 0 },
                ],
            }),
        );
        s = await open(file, { width: 1280, height: 800 }, { hasTouch: true });
    });
    after(async () => {
        await s?.close();
        if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('plays notes of its key and scale with the mouse, bent and slid through the layout', async () => {
        const { page, harness } = s;
        const ids = await page.evaluate(() => Object.fromEntries(window.quillorn.world.blocks.map((b) => [b.key, b.id])));
        await page.locator('.touchpad:not([hidden]) canvas.pad').waitFor();
        assert.match(await page.textContent('.touchpad .pad-title'), /D minor/);
        const box = await page.locator('.touchpad canvas.pad').boundingBox();
        const columns = 15; // two octaves of D minor
        const x = (c) => box.x + (box.width * (c + 0.5)) / columns;
        await page.mouse.move(x(0), box.y + box.height * 0.75);
        await page.mouse.down();
        const on = await waitUntil(async () => (await voices(harness)).find((v) => v.input === ids.pad), 'a voice');
        assert.equal(on.block, ids.tone);
        assert.equal(on.note, 50); // D3
        // The tone sounds, so the processor shows it powered.
        await waitUntil(async () => (await seen(page)).powered.includes(ids.tone), 'the tone powered');
        // Across to the next column's centre: bent to E, a whole tone up; up for slide.
        await page.mouse.move(x(1), box.y + 2, { steps: 5 });
        const bent = await waitUntil(async () => {
            const v = (await voices(harness)).find((v) => v.input === ids.pad);
            return v && Math.abs(v.bend - 2) < 0.02 && v;
        }, 'the bend');
        assert.ok(bent.slide > on.slide, `slide ${on.slide} -> ${bent.slide}`);
        await page.mouse.up();
        await waitUntil(async () => !(await voices(harness)).some((v) => v.input === ids.pad), 'the note to end');
    });

    it('plays a chord with several fingers, each on its own channel', async () => {
        const { page, harness } = s;
        const ids = await page.evaluate(() => Object.fromEntries(window.quillorn.world.blocks.map((b) => [b.key, b.id])));
        const touch = (type, id, c) =>
            page.evaluate(
                ([type, id, c]) => {
                    const pad = document.querySelector('.touchpad canvas.pad');
                    const r = pad.getBoundingClientRect();
                    const init = { bubbles: true, cancelable: true, pointerId: id, pointerType: 'touch', isPrimary: id === 11, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + (r.width * (c + 0.5)) / 15, clientY: r.top + r.height / 2 };
                    pad.dispatchEvent(new PointerEvent(type, init));
                },
                [type, id, c],
            );
        await touch('pointerdown', 11, 0);
        await touch('pointerdown', 12, 2);
        await touch('pointerdown', 13, 4);
        const held = await waitUntil(async () => {
            const v = (await voices(harness)).filter((v) => v.input === ids.pad);
            return v.length === 3 && v;
        }, 'three voices');
        assert.deepEqual(held.map((v) => v.note).sort(), [50, 53, 57]); // D, F, A
        assert.equal(new Set(held.map((v) => v.channel)).size, 3);
        await touch('pointerup', 12, 2);
        await waitUntil(async () => (await voices(harness)).filter((v) => v.input === ids.pad).length === 2, 'one lifted');
        // Losing the window ends the rest.
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await waitUntil(async () => !(await voices(harness)).some((v) => v.input === ids.pad), 'all lifted');
    });
});

describe('a large patch in the editor', () => {
    let s;
    before(async () => {
        s = await open(PARTICLES_MAX);
    });
    after(async () => s?.close());

    it('opens framed whole, and zoom to fit frames it again by key and button', async () => {
        const { page } = s;
        let v = await allInView(page);
        assert.equal(v.blocks, 256);
        assert.deepEqual(v.outside, []);
        const box = await page.locator('canvas.scene').boundingBox();
        await page.mouse.move(box.x + box.width / 4, box.y + box.height / 4);
        await page.mouse.wheel(0, -600);
        assert.ok((await allInView(page)).outside.length > 0, 'zoomed in');
        await page.locator('canvas.scene').focus();
        await page.keyboard.press('0');
        assert.deepEqual((await allInView(page)).outside, []);
        await page.mouse.wheel(0, -600);
        await page.click('.toolbar button.fit');
        v = await allInView(page);
        assert.deepEqual(v.outside, []);
        // Too small for names: the block under the pointer is named beside it.
        const b = await page.evaluate(() => window.quillorn.world.blocks[0]);
        const at = await screenOf(page, b.x + 0.3, b.y + 0.2);
        await page.mouse.move(at.x, at.y);
        const name = await page.locator('.palette .item .name').nth(b.type).textContent();
        await page.locator('.legend:not([hidden])', { hasText: name }).waitFor();
    });
});

describe('the smallest window', () => {
    let s;
    before(async () => {
        s = await open(DEMO, { width: 640, height: 400 });
    });
    after(async () => s?.close());

    it('keeps at least half the window for the canvas, panels folded or open', async () => {
        const { page } = s;
        const area = async () => {
            const r = await page.locator('canvas.scene').boundingBox();
            return (r.width * r.height) / (640 * 400);
        };
        assert.ok((await area()) >= 0.5, `canvas ${await area()}`);
        // The palette still adds blocks from its rail of glyphs.
        await page.click('.palette [data-type="source.tone"]');
        await waitUntil(() => page.evaluate(() => window.quillorn.world.blocks.length === 11), 'the new tone');
        // The side panel opens over the canvas, which keeps its size.
        await page.click('.toolbar button.toggle-side');
        await page.locator('.side .inspector').waitFor();
        assert.ok((await area()) >= 0.5, `canvas with the panel ${await area()}`);
        await page.click('.toolbar button.toggle-palette');
        assert.ok((await area()) >= 0.5, `canvas with both panels ${await area()}`);
        const toolbar = await page.locator('.toolbar').boundingBox();
        assert.ok(toolbar.height <= 48, `toolbar ${toolbar.height} px high`);
    });
});
