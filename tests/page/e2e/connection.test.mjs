// The page's connection to the program dropping and coming back, in headless
// Chromium against the real editor and processor (quillorn_editor_harness), as
// when WebKit's network process ends: the socket closes and the new network
// process has none of the old one's cookies. The page says so and takes no input
// meanwhile; back, it asks the program for the state again and keeps its undo
// history, and its edits reach the processor again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { KEEP_SOCKETS, fresh, launchBrowser, startEditor, waitUntil } from '../../bridge/browser/harness.mjs';

const PATCH = {
    format: 'quillorn.patch',
    version: 2,
    seed: 1,
    blocks: [
        { id: 'power', type: 'power.power', x: 0, y: 0 },
        { id: 'tone', type: 'source.tone', x: 3, y: 0 },
    ],
};

describe('the connection to the program', () => {
    let harness, home, work, browser, context, page;

    const line = (prefix, from = 0) => harness.waitFor((l) => l.startsWith(prefix), 30_000, from);
    const doc = async () => {
        const from = harness.lines.length;
        await harness.command('doc');
        return JSON.parse((await line('doc ', from)).slice('doc '.length));
    };
    const keys = async () => (await doc()).blocks.map((b) => b.id).sort();
    const overlay = () => page.locator('.connection-lost');

    before(async () => {
        work = fresh('connection');
        const file = path.join(work, 'start.json');
        writeFileSync(file, JSON.stringify(PATCH));
        ({ harness, home } = startEditor([file]));
        const root = (await line('root ')).slice(5);
        browser = await launchBrowser();
        context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        page = await context.newPage();
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.addInitScript(KEEP_SOCKETS);
        await page.goto(root);
        await line('log page: ready');
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
        for (const dir of [home, work]) if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('says it dropped, takes no input meanwhile, and keeps its history once it is back', async () => {
        await page.click('.palette .item[data-type="source.noise"]');
        await waitUntil(async () => (await keys()).length === 3, 'the added block in the processor');
        const added = (await keys()).find((k) => k !== 'power' && k !== 'tone');
        assert.ok(added);
        assert.equal(await overlay().isHidden(), true);

        const hellos = harness.lines.filter((l) => l === 'log page: hello').length;
        await context.clearCookies();
        // Down until the test lets it come back.
        await page.evaluate(() => {
            window.__refuseSockets = true;
            window.__sockets.at(-1).close(4000);
        });
        await overlay().waitFor({ state: 'visible' });
        assert.match(await overlay().textContent(), /connection to Quillorn was lost/);
        // Nothing reaches the page meanwhile: a click on the palette and the undo key.
        await page.mouse.click(60, 160);
        await page.keyboard.press('Control+z');

        await page.evaluate(() => (window.__refuseSockets = false));
        await overlay().waitFor({ state: 'hidden', timeout: 10_000 });
        await waitUntil(() => harness.lines.filter((l) => l === 'log page: hello').length === hellos + 1,
                        'the page asking for the state again');
        assert.equal(harness.lines.filter((l) => l.startsWith('log page: ready')).length, 1, 'the same page');
        assert.deepEqual(await keys(), ['power', 'tone', added].sort(), 'nothing happened while it was down');

        // Its history lived on: undo takes the added block away in the processor.
        await page.locator('.toolbar button.undo:not([disabled])').click();
        await waitUntil(async () => (await keys()).length === 2, 'the undone block gone from the processor');
        assert.deepEqual(await keys(), ['power', 'tone']);
    });
});
