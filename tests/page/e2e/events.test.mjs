// The remaining bridge events end to end: view, labels, stage worlds with their
// inner patches, recording, generated samples, followed settings, parameter
// values from the native side and lost keys.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, launchBrowser, waitUntil } from '../../bridge/browser/harness.mjs';

function commands(harness) {
    return harness.events('ql_commands').flatMap((p) => p.commands);
}

describe('the page and the rest of the events', () => {
    let harness, browser, page;

    before(async () => {
        harness = new Harness(['world']);
        const root = await harness.root();
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.goto(root);
        await harness.waitFor((l) => l.startsWith('event ql_ready '));
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
    });

    it('sends the view after panning and zooming', async () => {
        const box = await page.locator('canvas.scene').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel(0, -400);
        const view = await waitUntil(() => harness.events('ql_view').at(-1), 'ql_view');
        assert.ok(view.zoom > 1, JSON.stringify(view));
        assert.deepEqual(Object.keys(view).sort(), ['x', 'y', 'zoom']);
    });

    it('keeps canvas labels', async () => {
        await page.fill('.inspector input[name="label"]', 'Chorus section');
        await page.click('.labels button[type="submit"]');
        const labels = await waitUntil(() => harness.events('ql_labels').at(-1)?.labels, 'ql_labels');
        assert.equal(labels.length, 1);
        assert.equal(labels[0].text, 'Chorus section');
        await page.click('.labels .row button.danger');
        assert.deepEqual(await waitUntil(() => harness.events('ql_labels').at(-1)?.labels?.length === 0 && [], 'removal'), []);
    });

    it('enters a stage, edits its world and leaves it', async () => {
        await page.click('.palette [data-type="source.stage"]');
        const stage = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 7), 'the stage block');
        // The processor answers an edit with a fresh "ql_patch"; here the stage's id is
        // known from the page's own command.
        await page.click('.inspector button:has-text("Enter stage")');
        assert.deepEqual(await waitUntil(() => harness.events('ql_stageView').at(-1), 'ql_stageView'), { stage: stage.id });
        await page.click('.palette [data-type="source.tone"]');
        const inner = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 8 && c.stage === stage.id), 'the inner tone');
        const macros = await waitUntil(() => harness.events('ql_macros').at(-1)?.macros, 'ql_macros');
        assert.deepEqual(macros, [{ block: stage.key, blocks: [{ id: inner.key, type: 'source.tone', x: inner.x, y: inner.y }] }]);
        // Snapshots of the main world are not drawn while the stage is shown.
        assert.equal(await page.evaluate(() => window.quillorn.snapshot.view), stage.id);
        await page.keyboard.press('Escape'); // deselect
        await page.keyboard.press('Escape'); // leave
        assert.deepEqual(await waitUntil(() => harness.events('ql_stageView').at(-1)?.stage === 0 && {}, 'leaving'), {});
        assert.equal(await page.evaluate(() => window.quillorn.stageKey), '');
    });

    it('records into a recorder block and sends generated samples', async () => {
        await page.click('.palette [data-type="source.recorder"]');
        const rec = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 4), 'the recorder');
        await page.click('.samples [data-action="record"]');
        await page.click('.samples [data-action="record"]');
        await waitUntil(() => harness.events('ql_record').length === 2, 'two ql_record');
        assert.deepEqual(harness.events('ql_record'), [{ id: rec.id, stage: 0, on: true }, { id: rec.id, stage: 0, on: false }]);
        await page.click('.palette [data-type="source.sample-gen"]');
        const gen = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 6), 'the generated-sample block');
        await page.click('.samples [data-action="generate"]');
        const data = await waitUntil(() => harness.events('ql_sampleData')[0], 'ql_sampleData');
        assert.equal(data.id, gen.id);
        assert.equal(data.sampleRate, 44100);
        assert.equal(data.data.length, 66150);
        assert.ok(data.data.some((v) => Math.abs(v) > 0.1));
    });

    it('shows followed settings, parameter values and lost keys', async () => {
        await harness.command('emit ql_values {"usageStats":false}');
        await waitUntil(async () => !(await page.isChecked('#settings input[name="usageStats"]')), 'the switch to follow');
        const tone = commands(harness).find((c) => c.type === 0 && c.blockType === 8 && !c.stage);
        const add = tone ?? (await (async () => {
            await page.click('.palette [data-type="source.tone"]');
            return waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 8 && !c.stage), 'a tone');
        })());
        await page.evaluate((key) => window.quillorn.select(key), add.key);
        await harness.command(`emit ql_paramValues {"values":[{"id":${add.id},"param":"transpose","value":-12}]}`);
        await page.locator('.inspector [data-param="transpose"] output', { hasText: '-12 st' }).waitFor();
        // A held key is forgotten when the window loses the keyboard: no NoteOff later.
        await page.click('.palette [data-type="input.computer-keyboard"]');
        await page.locator('canvas.scene').focus();
        await page.keyboard.down('KeyD');
        await waitUntil(() => commands(harness).find((c) => c.type === 4 && c.param === 64), 'the NoteOn');
        await harness.command('emit ql_keysLost {}');
        // Events reach the page in order: once a later one shows, the keys are lost.
        await harness.command('emit ql_values {"usageStats":true}');
        await waitUntil(async () => page.isChecked('#settings input[name="usageStats"]'), 'the switch to follow again');
        await page.keyboard.up('KeyD');
        await harness.command('emit ql_hostState {"mode":2,"playing":true}');
        assert.equal(commands(harness).filter((c) => c.type === 5 && c.param === 64).length, 0);
        await page.locator('.status', { hasText: 'host' }).waitFor();
    });
});
