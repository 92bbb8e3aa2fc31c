// Editing as a musician does, in headless Chromium against the real editor and
// processor (quillorn_editor_harness): undo and redo reach the processor's
// document, opening over unsaved changes asks first, world power is what the
// processor plays and what the page says, and values snap and reach the engine.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fresh, launchBrowser, startEditor, waitUntil, wav } from '../../bridge/browser/harness.mjs';

// A powered tone (it sounds while the world plays), a counter, an LFO on the tone
// and a sample block whose sample is a local file.
function fixture(dir) {
    const sample = path.join(dir, 'tick.wav');
    writeFileSync(sample, wav());
    const patch = {
        format: 'quillorn.patch',
        version: 2,
        seed: 1,
        tempo: 120,
        blocks: [
            { id: 'power', type: 'power.power', x: 0, y: 0 },
            { id: 'tone', type: 'source.tone', x: 3, y: 0, params: { transpose: 5, waveform: 3 } },
            { id: 'lfo', type: 'fx.lfo', x: 3, y: 4, params: { target: 'tone:fine', depth: 0.5 } },
            { id: 'counter', type: 'power.counter', x: 40, y: 0 },
            { id: 'smp', type: 'source.sample', x: 60, y: 0, params: { track: 'file:tick.wav', trackName: 'TICK', endPosition: 0.5 } },
        ],
        refs: { 'file:tick.wav': { provider: 'file', name: 'tick.wav', path: sample } },
    };
    const file = path.join(dir, 'start.json');
    writeFileSync(file, JSON.stringify(patch));
    return file;
}

// What the page sends, recorded in the page: its bridge's emitEvent wrapped.
const RECORD_SENT = () => {
    const wrap = () => {
        const backend = window.__JUCE__?.backend;
        if (!backend) return setTimeout(wrap, 5);
        window.__sent = [];
        const plain = backend.emitEvent.bind(backend);
        backend.emitEvent = (name, payload) => {
            window.__sent.push([name, JSON.parse(JSON.stringify(payload ?? {}))]);
            plain(name, payload);
        };
    };
    wrap();
};

describe('editing against the real editor and processor', () => {
    let harness, home, work, browser, page, library, kept;

    const line = (prefix, from = 0) => harness.waitFor((l) => l.startsWith(prefix), 30_000, from);
    const ask = async (verb, prefix) => {
        const from = harness.lines.length;
        await harness.command(verb);
        return (await line(prefix, from)).slice(prefix.length);
    };
    const doc = async () => JSON.parse(await ask('doc', 'doc '));
    const state = async () => JSON.parse(await ask('state', 'state '));
    const level = async (blocks = 40) => Number(await ask(`render ${blocks}`, 'level '));
    const engineValue = async (key, index) => JSON.parse(await ask(`value ${key} ${index}`, 'value '));
    const block = (d, key) => d.blocks.find((b) => b.id === key);
    const sent = (name) => page.evaluate((n) => window.__sent.filter((e) => e[0] === n).map((e) => e[1]), name);
    // Events are handled in order: once a later marker is logged, the earlier are done.
    const settle = async () => {
        const from = harness.lines.length;
        await page.evaluate(() => window.__JUCE__.backend.emitEvent('ql_stats', { fps: 515151 }));
        await line('log page: 515151 fps', from);
    };
    const select = (key) => page.evaluate((k) => window.quillorn.select(k), key);
    const label = () => page.locator('.toolbar .power-state').textContent();
    // The page has the program's reply to its last load (its ids are current).
    const loaded = () => page.locator('.quillorn[data-loading="false"]').waitFor({ state: 'attached' });
    const opens = async () => (await sent('ql_patchApply')).filter((p) => p.mode === 'open').length;

    before(async () => {
        work = fresh('editing');
        ({ harness, home } = startEditor([fixture(work)]));
        const root = (await harness.waitFor((l) => l.startsWith('root '), 30_000)).slice(5);
        library = (await line('library ')).slice('library '.length);
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.addInitScript(RECORD_SENT);
        await page.goto(root);
        await line('log page: ready');
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
        for (const dir of [home, work]) if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('brings deleted blocks back into the processor with their parameters and sample, past a reload', async () => {
        await select('tone');
        await page.locator('canvas.scene').focus();
        await page.keyboard.press('Delete');
        await select('smp');
        await page.keyboard.press('Delete');
        await settle();
        let d = await doc();
        assert.equal(block(d, 'tone'), undefined);
        assert.equal(block(d, 'smp'), undefined);

        // The sample block comes back whole: the processor loads its document again...
        await page.click('.toolbar button.undo');
        d = await waitUntil(async () => block(await doc(), 'smp') && (await doc()), 'the sample block back');
        assert.equal(block(d, 'smp').params.track, 'file:tick.wav');
        assert.equal(block(d, 'smp').params.endPosition, 0.5);
        assert.equal(d.refs['file:tick.wav'].path, path.join(work, 'tick.wav'));
        await loaded();

        // ... and, after that reload, the tone comes back by its key with its values.
        await page.keyboard.press('Control+z');
        await settle();
        d = await doc();
        assert.deepEqual(
            { x: block(d, 'tone').x, y: block(d, 'tone').y, ...block(d, 'tone').params },
            { x: 3, y: 0, transpose: 5, waveform: 3 },
        );
        await level(2);
        assert.equal(await engineValue('tone', 1), 5);
        // The LFO aims at the tone again, under the tone's new id.
        assert.equal(block(d, 'lfo').params.target, 'tone:fine');

        // Redo takes it away again; undo brings it back.
        await page.keyboard.press('Control+Shift+z');
        await settle();
        assert.equal(block(await doc(), 'tone'), undefined);
        await page.keyboard.press('Control+z');
        await settle();
        assert.ok(block(await doc(), 'tone'));
        // A new edit ends what could be redone.
        assert.equal(await page.isDisabled('.toolbar button.redo'), false);
        await select('counter');
        await page.locator('.inspector [data-param="steps"] input[type="range"]').fill('6');
        assert.equal(await page.isDisabled('.toolbar button.redo'), true);
        await page.click('.toolbar button.undo');
        await settle();
        assert.equal(block(await doc(), 'counter').params.steps, 8);
    });

    it('snaps Transpose to whole semitones and keeps Fine tune continuous', async () => {
        await select('tone');
        const transpose = page.locator('.inspector [data-param="transpose"] input[type="range"]');
        await transpose.fill('24.3');
        const box = await transpose.boundingBox();
        await page.mouse.move(box.x + 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.61, box.y + box.height / 2, { steps: 12 });
        await page.mouse.up();
        await settle();
        const sets = (await sent('ql_commands')).flatMap((c) => c.commands).filter((c) => c.type === 3 && c.param === 1);
        assert.ok(sets.length >= 3, `${sets.length} transposes sent`);
        for (const s of sets) assert.ok(Number.isInteger(s.value), `transpose ${s.value}`);
        const t = block(await doc(), 'tone').params.transpose;
        assert.ok(Number.isInteger(t));
        await level(2);
        assert.equal(await engineValue('tone', 1), t);
        await page.locator('.inspector [data-param="transpose"] output', { hasText: /^[+-]?\d+ st$/ }).waitFor();

        await page.locator('.inspector [data-param="fine"] input[type="range"]').fill('600');
        await settle();
        const fine = block(await doc(), 'tone').params.fine;
        assert.ok(Math.abs(fine - 0.2) < 1e-9, `fine ${fine}`);
        await page.locator('.inspector [data-param="fine"] output', { hasText: '+20 cents' }).waitFor();
    });

    it('sends the counter pattern set by its steps to the engine', async () => {
        await select('counter');
        await page.locator('.inspector [data-param="steps"] input[type="range"]').fill('8');
        // 8 steps, 3 hits: steps 1, 4 and 7 sound. Step 2 joins them.
        const lit = () => page.locator('.inspector .pattern .step.on').evaluateAll((b) => b.map((x) => Number(x.dataset.step)));
        assert.deepEqual(await lit(), [0, 3, 6]);
        await page.click('.inspector .pattern [data-step="1"]');
        assert.deepEqual(await lit(), [0, 1, 3, 6]);
        await page.click('.inspector .pattern [data-step="6"]');
        const mask = 1 + 2 + 8;
        await settle();
        assert.equal(block(await doc(), 'counter').params.pattern, mask);
        await level(2);
        assert.equal(await engineValue('counter', 3), mask);
        await page.click('.inspector .pattern [data-action="even"]');
        await settle();
        await level(2);
        assert.equal(await engineValue('counter', 3), -1);
    });

    it('aims the LFO at a block and a parameter chosen by name', async () => {
        await select('lfo');
        assert.equal(await page.inputValue('.inspector .target select[name="targetBlock"]'), 'tone');
        assert.equal(await page.inputValue('.inspector .target select[name="targetParam"]'), 'fine');
        await page.selectOption('.inspector .target select[name="targetParam"]', { label: 'Transpose' });
        await settle();
        assert.equal(block(await doc(), 'lfo').params.target, 'tone:transpose');
        await level(2);
        const toneId = await page.evaluate(() => window.quillorn.scene.main.byKey('tone').id);
        assert.equal(await engineValue('lfo', 1), toneId);
        assert.equal(await engineValue('lfo', 2), 1);
    });

    it('sets the sample end from the inspector', async () => {
        await select('smp');
        const end = page.locator('.inspector .region [data-param="endPosition"] input[type="range"]');
        await end.waitFor();
        await end.fill('250'); // a quarter of the one-second sample
        await settle();
        assert.ok(Math.abs(block(await doc(), 'smp').params.endPosition - 0.25) < 1e-9);
        await page.locator('.inspector .region [data-param="endPosition"] output', { hasText: '0.25 s' }).waitFor();
    });

    it("stops the world from Settings: the processor's output falls silent", async () => {
        assert.ok((await level()) > 0.01, 'the tone plays');
        await page.click('.side-tab[data-panel="settings"]');
        await page.check('#settings input[name="power"][value="stop"]');
        await waitUntil(async () => (await label()) === 'Stopped', 'the toolbar to say Stopped');
        assert.equal((await state()).powerMode, 0);
        await level(40);
        assert.ok((await level(10)) < 1e-4, 'silence');
        assert.equal((await state()).running, false);
        // The toolbar's button takes the same road back.
        await page.click('.toolbar button.power');
        await waitUntil(async () => (await label()) === 'Playing', 'Playing');
        assert.ok(await page.isChecked('#settings input[name="power"][value="play"]'));
        assert.ok((await level()) > 0.01);
    });

    it('asks before opening over unsaved changes: cancel, discard or save', async () => {
        // A patch in the library, saved from here: the page is then clean.
        await page.click('.side-tab[data-panel="library"]');
        await page.fill('#library input[name="title"]', 'Kept');
        let from = harness.lines.length;
        await page.click('#library [data-action="save"]');
        await line('dialog Save a Quillorn patch|', from);
        kept = path.join(library, 'kept.quillorn');
        await harness.command(`choose ${kept}`);
        await page.locator('#library .message', { hasText: 'Saved' }).waitFor();
        const item = page.locator(`#library .patch[data-path="${kept}"]`);
        await item.waitFor();

        // Clean: opening asks nothing.
        await item.locator('[data-action="open"]').click();
        await page.locator('#library .message', { hasText: 'Opened' }).waitFor();
        assert.equal(await page.locator('.modal.unsaved').count(), 0);
        await loaded();

        // An edit, then Open: the page asks; Cancel keeps the edit.
        await select('tone');
        await page.click('.side-tab[data-panel="inspector"]');
        await page.locator('.inspector [data-param="transpose"] input[type="range"]').fill('-12');
        await page.click('.side-tab[data-panel="library"]');
        const before = await opens();
        await item.locator('[data-action="open"]').click();
        await page.locator('.modal.unsaved').waitFor();
        await page.click('.modal.unsaved [data-answer="cancel"]');
        await settle();
        assert.equal(await opens(), before);
        assert.equal(block(await doc(), 'tone').params.transpose, -12);

        // Discard: the file's patch replaces the edit.
        await item.locator('[data-action="open"]').click();
        await page.click('.modal.unsaved [data-answer="discard"]');
        await waitUntil(async () => (await opens()) === before + 1, 'the open');
        await waitUntil(async () => block(await doc(), 'tone').params.transpose !== -12, 'the saved transpose back');
        await loaded();

        // Save: the edit goes into a file first, then the patch opens.
        await select('tone');
        await page.click('.side-tab[data-panel="inspector"]');
        await page.locator('.inspector [data-param="transpose"] input[type="range"]').fill('7');
        await page.click('.side-tab[data-panel="library"]');
        from = harness.lines.length;
        await item.locator('[data-action="open"]').click();
        await page.click('.modal.unsaved [data-answer="save"]');
        await line('dialog Save a Quillorn patch|', from);
        const edited = path.join(library, 'edited.quillorn');
        await harness.command(`choose ${edited}`);
        await waitUntil(async () => (await opens()) === before + 2, 'the open after saving');
        assert.ok(existsSync(edited));
        await loaded();

        // New asks too when there is something to lose, and a cancelled save opens nothing.
        await select('tone');
        await page.click('.side-tab[data-panel="inspector"]');
        await page.locator('.inspector [data-param="transpose"] input[type="range"]').fill('2');
        await page.click('.side-tab[data-panel="library"]');
        from = harness.lines.length;
        await page.click('#library [data-action="new"]');
        await page.click('.modal.unsaved [data-answer="save"]');
        await line('dialog Save a Quillorn patch|', from);
        await harness.command('cancel');
        await page.locator('#library .message', { hasText: 'Not saved' }).waitFor();
        await settle();
        assert.equal(await opens(), before + 2);
        assert.equal(block(await doc(), 'tone').params.transpose, 2);
        await page.click('#library [data-action="new"]');
        await page.click('.modal.unsaved [data-answer="discard"]');
        // This processor serves as a plug-in: the effect's start patch, its audio input.
        await waitUntil(async () => (await doc()).blocks.map((b) => b.type).join() === 'source.audio-in', 'the new patch');
        // Undo brings the patch before New back.
        await loaded();
        await page.keyboard.press('Control+z');
        await waitUntil(async () => block(await doc(), 'tone')?.params.transpose === 2, 'the patch before New');
    });

    it('says what the world does after a patch is opened, stopped or following the host', async () => {
        const open = async () => {
            const n = await opens();
            const dirty = await page.evaluate(() => window.quillorn.history.dirty);
            await page.locator(`#library .patch[data-path="${kept}"] [data-action="open"]`).click();
            if (dirty) await page.click('.modal.unsaved [data-answer="discard"]');
            await waitUntil(async () => (await opens()) === n + 1, 'the open');
            await loaded();
        };
        await page.click('.toolbar button.power'); // stop
        await waitUntil(async () => (await label()) === 'Stopped', 'Stopped');
        await page.click('.side-tab[data-panel="library"]');
        await open();
        await settle();
        await waitUntil(async () => (await label()) === 'Stopped', 'Stopped after the open');
        assert.equal((await state()).running, false, 'the new world starts stopped');
        assert.ok((await level()) < 1e-4);

        await page.click('.toolbar button.power');
        await waitUntil(async () => (await label()) === 'Playing', 'Playing');
        await open();
        await settle();
        await waitUntil(async () => (await state()).running, 'the new world running');
        assert.equal(await label(), 'Playing');
        assert.ok((await level()) > 0.01);

        // In a plug-in the host's transport can lead; this one has none running.
        await page.click('.side-tab[data-panel="settings"]');
        await page.check('#settings input[name="followHost"]');
        await waitUntil(async () => (await label()) === 'Stopped with the host', 'following the host');
        await level(10);
        assert.equal((await state()).running, false);
        await page.click('.side-tab[data-panel="library"]');
        await open();
        await settle();
        await level(2);
        await waitUntil(async () => (await label()) === 'Stopped with the host', 'still following the host');
        assert.equal((await state()).running, false);
        assert.equal((await state()).powerMode, 2);
    });
});
