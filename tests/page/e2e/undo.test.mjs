// Nothing deleted, reset or replaced without a way back, in headless Chromium
// against the real editor and processor with its own sample road
// (quillorn_editor_harness, QUILLORN_HARNESS_SAMPLES=real) and a loopback sound
// service for the built-in sound: sample choices are undo steps with their
// regions, the inspector shows the region that plays, a library patch goes to
// the trash only after a question, and so does the patch the program's menu
// would replace.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fresh, launchBrowser, startEditor, waitUntil, wav } from '../../bridge/browser/harness.mjs';

const SAMPLE_PARAMS = ['track', 'trackName', 'user', 'permalink', 'startPosition', 'endPosition', 'loopStart', 'loopEnd', 'reverse', 'region'];
const sampleParams = (params = {}) => Object.fromEntries(SAMPLE_PARAMS.filter((k) => k in params).map((k) => [k, params[k]]));
// A question takes no second click of the double-click that opened it (within half a second).
const DOUBLE_CLICK_MS = 500;

describe('nothing goes without a way back', () => {
    let work, harness, home, browser, page, library, sounds, pluck, drum;
    let soundRequests = 0;

    const line = (prefix, from = 0) => harness.waitFor((l) => l.startsWith(prefix), 30_000, from);
    const doc = async () => {
        const from = harness.lines.length;
        await harness.command('doc');
        return JSON.parse((await line('doc ', from)).slice(4));
    };
    const block = (d, key) => d.blocks.find((b) => b.id === key);
    const select = (key) => page.evaluate((k) => window.quillorn.select(k), key);
    const loaded = () => page.locator('.quillorn[data-loading="false"]').waitFor({ state: 'attached' });
    const status = () => page.locator('.inspector .sample-status').textContent();
    const key = (combo) => page.locator('canvas.scene').focus().then(() => page.keyboard.press(combo));
    // The region the inspector shows, by parameter.
    const shownRegion = () =>
        page.evaluate(() =>
            Object.fromEntries([...document.querySelectorAll('.inspector .region [data-param]')].map((w) => [w.dataset.param, w.querySelector('output')?.textContent ?? ''])),
        );
    const seconds = (v) => `${v.toFixed(2)} s`;
    const regionOf = (start, end, loopStart, loopEnd) => ({
        startPosition: seconds(start), endPosition: seconds(end), loopStart: seconds(loopStart), loopEnd: seconds(loopEnd),
    });
    // "Choose file…" in the inspector, answered in the file dialog.
    const choose = async (file) => {
        const from = harness.lines.length;
        await page.click('.samples [data-action="pick-sample"]');
        await line('dialog Choose an audio file for Quillorn', from);
        await harness.command(`choose ${file}`);
    };
    const trackOf = async (k) => block(await doc(), k)?.params?.track;
    const question = () => page.locator('.modal-shade .modal');
    const answer = async (label) => {
        await question().waitFor();
        await question().locator('button', { hasText: label }).click();
        await question().waitFor({ state: 'detached' });
    };

    before(async () => {
        work = fresh('undo');
        pluck = path.join(work, 'pluck.wav');
        drum = path.join(work, 'drum.wav');
        writeFileSync(pluck, wav(8000, 0.25));
        writeFileSync(drum, wav(8000, 0.6));
        const patch = {
            format: 'quillorn.patch',
            version: 2,
            seed: 1,
            blocks: [
                {
                    id: 'smp', type: 'source.sample', x: 0, y: 0,
                    params: { track: 'file:pluck.wav', trackName: 'PLUCK', user: 'Local file', permalink: '', startPosition: 0.05, endPosition: 0.2, loopStart: 0.1, loopEnd: 0.2 },
                },
            ],
            refs: { 'file:pluck.wav': { provider: 'file', name: 'pluck.wav', path: pluck } },
        };
        writeFileSync(path.join(work, 'start.json'), JSON.stringify(patch));
        // The built-in sound of a new Sample block.
        sounds = http.createServer((req, res) => {
            soundRequests += 1;
            if (req.url === '/223835') {
                res.setHeader('Content-Type', 'audio/wav');
                res.end(wav(8000, 2));
            } else {
                res.statusCode = 404;
                res.end();
            }
        });
        await new Promise((r) => sounds.listen(0, '127.0.0.1', r));
        ({ harness, home } = startEditor([path.join(work, 'start.json')], {
            QUILLORN_HARNESS_SAMPLES: 'real',
            QUILLORN_HARNESS_SOUNDS: `http://127.0.0.1:${sounds.address().port}`,
        }));
        const root = (await line('root ')).slice(5);
        library = (await line('library ')).slice('library '.length);
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.goto(root);
        await line('log page: ready');
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
        sounds?.close();
        for (const dir of [home, work]) if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('makes a chosen file one undo step with its region, and shows the region that plays at once', async () => {
        await select('smp');
        await waitUntil(async () => (await shownRegion()).endPosition === seconds(0.2), 'the restored region in the inspector');
        const before = sampleParams(block(await doc(), 'smp').params);
        assert.equal(before.endPosition, 0.2);
        assert.deepEqual(await shownRegion(), regionOf(0.05, 0.2, 0.1, 0.2));

        // A 0.6 s file: the region the processor settles on shows at once.
        await choose(drum);
        await waitUntil(async () => (await trackOf('smp')) === 'file:drum.wav', 'the drum in the document');
        await waitUntil(async () => (await shownRegion()).endPosition === seconds(0.6), 'the new region in the inspector');
        assert.deepEqual(await shownRegion(), regionOf(0, 0.6, 0.3, 0.6));
        const chosen = sampleParams(block(await doc(), 'smp').params);

        // Undo brings back the pluck exactly, region and all; redo the drum.
        await key('Control+z');
        await waitUntil(async () => (await trackOf('smp')) === 'file:pluck.wav', 'the pluck back');
        assert.deepEqual(sampleParams(block(await doc(), 'smp').params), before);
        await waitUntil(async () => (await shownRegion()).endPosition === seconds(0.2), 'the pluck region shown');
        assert.deepEqual(await shownRegion(), regionOf(0.05, 0.2, 0.1, 0.2));
        // The sample's own report follows its install in the processor.
        await waitUntil(async () => /PLUCK · 0\.25 s$/.test(await status()), 'the pluck in the sample status');
        await key('Control+y');
        await waitUntil(async () => (await trackOf('smp')) === 'file:drum.wav', 'the drum again');
        assert.deepEqual(sampleParams(block(await doc(), 'smp').params), chosen);

        // A 0.25 s file after the 0.6 s one: nothing shown beyond its end.
        await choose(pluck);
        await waitUntil(async () => (await shownRegion()).endPosition === seconds(0.25), 'the short file region');
        await page.locator('.inspector .sample-status', { hasText: 'pluck.wav' }).waitFor();
        assert.deepEqual(await shownRegion(), regionOf(0, 0.25, 0.125, 0.25));

        // Clearing is a step too.
        await page.click('.samples [data-action="clear-sample"]');
        await waitUntil(async () => (await trackOf('smp')) === undefined, 'the sample cleared');
        await page.locator('.inspector .sample-status', { hasText: 'No sample' }).waitFor();
        await waitUntil(() => page.evaluate(() => window.quillorn.history.latest?.kind === 'sample' && !window.quillorn.history.latest.to.params.track), 'the clear kept as a step');
        await key('Control+z');
        await waitUntil(async () => (await trackOf('smp')) === 'file:pluck.wav', 'the cleared sample back');
        await key('Control+z');
        await waitUntil(async () => (await trackOf('smp')) === 'file:drum.wav', 'the drum before it');
    });

    it('brings a new block back with its built-in sound, without downloading it again', async () => {
        await page.click('.side-tab[data-panel="inspector"]');
        await page.click('.palette [data-type="source.sample"]');
        const added = await page.evaluate(() => window.quillorn.selected);
        await waitUntil(async () => (await trackOf(added)) === 'freesound:223835', 'the built-in sound', 30_000);
        const asked = soundRequests;
        await page.locator('.inspector .sample-status', { hasText: '2.00 s' }).waitFor();
        await choose(drum);
        await waitUntil(async () => (await trackOf(added)) === 'file:drum.wav', 'the chosen file');
        // (The page keeps the step once it hears of the choice.)
        await page.locator('.inspector .sample-status', { hasText: 'drum.wav' }).waitFor();

        // The sound service goes away: what comes back must come from the program.
        await new Promise((r) => sounds.close(r));
        await key('Control+z');
        await waitUntil(async () => (await trackOf(added)) === 'freesound:223835', 'the built-in sound back');
        await key('Control+z');
        await waitUntil(async () => block(await doc(), added) === undefined, 'the block undone');
        await key('Control+y');
        await waitUntil(async () => (await trackOf(added)) === 'freesound:223835', 'the block and its sound again');
        await loaded();
        await select(added);
        await page.locator('.inspector .sample-status', { hasText: '2.00 s' }).waitFor();
        assert.doesNotMatch(await status(), /not loaded|failed|[Mm]issing/);
        await key('Control+y');
        await waitUntil(async () => (await trackOf(added)) === 'file:drum.wav', 'the chosen file again');
        assert.equal(soundRequests, asked);
    });

    it('undoes a file dropped on the scene together with the block made for it', async () => {
        const before = (await doc()).blocks.length;
        const bytes = [...wav(8000, 0.5)];
        await page.evaluate(
            ([content]) => {
                const dt = new DataTransfer();
                dt.items.add(new File([new Uint8Array(content)], 'dropped loop.wav'));
                const stage = document.querySelector('main.stage');
                stage.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, clientX: 900, clientY: 150, bubbles: true, cancelable: true }));
            },
            [bytes],
        );
        const dropped = async () => (await doc()).blocks.find((b) => b.params?.track === 'file:dropped loop.wav');
        const made = await waitUntil(dropped, 'the dropped file in a new block', 30_000);
        await waitUntil(
            () => page.evaluate(() => window.quillorn.history.latest?.kind === 'add' && window.quillorn.history.latest.block.params.track === 'file:dropped loop.wav'),
            'the file kept in the step that made its block',
        );
        await key('Control+z');
        await waitUntil(async () => (await doc()).blocks.length === before, 'the block and its file undone in one step');
        await key('Control+y');
        const back = await waitUntil(dropped, 'both back');
        assert.equal(back.id, made.id);
        assert.equal(back.params.endPosition, 0.5);
    });

    it('asks before a library patch goes to the trash, and a double-click deletes one patch at most', async () => {
        const title = (t) => JSON.stringify({ format: 'quillorn.patch', version: 2, seed: 1, meta: { title: t }, blocks: [] });
        const long = `A${'very'.repeat(24)}LongNameWithoutASpace`;
        writeFileSync(path.join(library, 'Alpha.quillorn'), title('Alpha'));
        writeFileSync(path.join(library, 'Beta.quillorn'), title('Beta'));
        writeFileSync(path.join(library, 'Long.quillorn'), title(long));
        const trash = path.join(home, '.local', 'share', 'Trash', 'files');
        const inTrash = () => (existsSync(trash) ? readdirSync(trash) : []);
        const row = (name) => page.locator('#library .patch', { has: page.locator('.patch-name', { hasText: name }) });
        const message = page.locator('#library .message');
        await page.click('.side-tab[data-panel="library"]');
        await row('Beta').waitFor();

        // Alpha is opened (the edits before are discarded).
        await row('Alpha').locator('[data-action="open"]').click();
        await answer('Discard');
        await message.filter({ hasText: 'Opened “Alpha”' }).waitFor();
        await loaded();

        // Escape, and Cancel, keep a patch; the question names it and says it is open.
        await row('Alpha').locator('[data-action="delete"]').click();
        await question().waitFor();
        assert.match(await question().textContent(), /“Alpha” goes to the trash\..*the patch that is open/);
        await page.keyboard.press('Escape');
        await question().waitFor({ state: 'detached' });
        await message.filter({ hasText: 'Kept “Alpha”' }).waitFor();
        await row('Beta').locator('[data-action="delete"]').click();
        assert.doesNotMatch(await question().textContent(), /open/);
        await answer('Cancel');
        assert.ok(existsSync(path.join(library, 'Alpha.quillorn')) && existsSync(path.join(library, 'Beta.quillorn')));

        // A double-click: one question, its second click answers nothing.
        await row('Beta').locator('[data-action="delete"]').dblclick();
        await page.waitForTimeout(DOUBLE_CLICK_MS);
        assert.equal(await question().count(), 1);
        assert.match(await question().textContent(), /“Beta”/);
        assert.deepEqual(inTrash(), []);
        await question().locator('button', { hasText: 'Delete' }).click();
        await message.filter({ hasText: 'Deleted “Beta”' }).waitFor();
        await row('Beta').waitFor({ state: 'detached' });
        assert.deepEqual(inTrash(), ['Beta.quillorn']);
        assert.ok(existsSync(path.join(library, 'Alpha.quillorn')) && existsSync(path.join(library, 'Long.quillorn')));

        // Long names wrap, in the question and in the message: no scroll bar.
        await row(long).locator('[data-action="delete"]').click();
        await question().waitFor();
        assert.ok(await question().evaluate((q) => q.scrollWidth <= q.clientWidth && q.getBoundingClientRect().right <= window.innerWidth));
        await answer('Delete');
        await message.filter({ hasText: 'Deleted “A' }).waitFor();
        assert.ok(await page.evaluate(() => {
            const panel = document.querySelector('#library');
            return panel.scrollWidth <= panel.clientWidth;
        }));

        // The open patch's file goes: the patch stays open, no longer saved anywhere.
        assert.equal(await page.getAttribute('.quillorn', 'data-unsaved'), 'false');
        await row('Alpha').locator('[data-action="delete"]').click();
        await answer('Delete');
        await message.filter({ hasText: 'Deleted “Alpha”' }).waitFor();
        assert.equal(await page.getAttribute('.quillorn', 'data-unsaved'), 'true');
        assert.deepEqual(inTrash().sort(), ['Alpha.quillorn', 'Beta.quillorn', 'Long.quillorn']);
    });

    it('asks as Open and New do before the program replaces the patch', async () => {
        const replaced = (from) => harness.lines.slice(from).includes('replaced');
        const ask = async () => {
            const from = harness.lines.length;
            await harness.command('replace resetting to the default state');
            return from;
        };
        // Unsaved (the open patch's file went): Cancel keeps it, Discard lets it go.
        let from = await ask();
        await question().waitFor();
        assert.match(await question().textContent(), /Save them before resetting to the default state\?/);
        await answer('Cancel');
        await page.waitForTimeout(300);
        assert.ok(!replaced(from));
        from = await ask();
        await answer('Discard');
        await line('replaced', from);

        // Save: the library's save dialog, then it goes on; saved, nothing is asked.
        from = await ask();
        await answer('Save…');
        await line('dialog Save a Quillorn patch', from);
        await harness.command(`choose ${path.join(library, 'Kept.quillorn')}`);
        await line('replaced', from);
        assert.ok(existsSync(path.join(library, 'Kept.quillorn')));
        from = await ask();
        await line('replaced', from);
        assert.equal(await question().count(), 0);
    });
});
