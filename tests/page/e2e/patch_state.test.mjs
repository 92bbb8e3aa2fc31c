// What a patch is called and whether it holds unsaved changes, in headless Chromium
// against the real editor and processor (quillorn_editor_harness): the title after
// Open, New and Save, and both across a restart (the harness writes its saved state
// as the standalone does when it quits, and a new harness starts from it).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fresh, launchBrowser, startEditor, waitUntil } from '../../bridge/browser/harness.mjs';

const patch = (title, transpose) => ({
    format: 'quillorn.patch',
    version: 2,
    seed: 1,
    ...(title === undefined ? {} : { meta: { title } }),
    blocks: [
        { id: 'power', type: 'power.power', x: 0, y: 0 },
        { id: 'tone', type: 'source.tone', x: 3, y: 0, params: { transpose } },
    ],
});

describe('titles and unsaved changes, across a restart', () => {
    let work, browser, session, home;

    // One run of the program, in the same home folder every time: a harness (from a
    // state file, or none) and its page.
    async function start(stateFile) {
        const started = startEditor(stateFile ? [stateFile] : [], home ? { HOME: home } : {});
        if (home) rmSync(started.home, { recursive: true, force: true });
        else home = started.home;
        const { harness } = started;
        const root = (await harness.waitFor((l) => l.startsWith('root '), 30_000)).slice(5);
        const library = (await harness.waitFor((l) => l.startsWith('library '), 30_000)).slice('library '.length);
        const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.goto(root);
        await harness.waitFor((l) => l.startsWith('log page: ready'), 30_000);
        return { harness, library, page };
    }

    // Quits as the standalone does (the state written out) and starts again from it.
    async function restart() {
        const state = path.join(work, `state-${Date.now()}.json`);
        await session.harness.command(`save ${state}`);
        await session.page.close();
        await session.harness.stop();
        session = await start(state);
    }

    const ask = async (verb, prefix) => {
        const { harness } = session;
        const from = harness.lines.length;
        await harness.command(verb);
        return (await harness.waitFor((l) => l.startsWith(prefix), 30_000, from)).slice(prefix.length);
    };
    const doc = async () => JSON.parse(await ask('doc', 'doc '));
    const settle = async () => {
        const { harness, page } = session;
        const from = harness.lines.length;
        await page.evaluate(() => window.__JUCE__.backend.emitEvent('ql_stats', { fps: 626262 }));
        await harness.waitFor((l) => l.startsWith('log page: 626262 fps'), 30_000, from);
    };
    const toolbarTitle = () => session.page.locator('.toolbar .patch-title').textContent();
    const fieldTitle = () => session.page.inputValue('#library input[name="title"]');
    const loaded = () => session.page.locator('.quillorn[data-loading="false"]').waitFor({ state: 'attached' });
    const item = (file) => session.page.locator(`#library .patch[data-path="${path.join(session.library, file)}"]`);
    const library = async () => {
        await session.page.click('.side-tab[data-panel="library"]');
        await session.page.locator('#library .patch').first().waitFor();
    };
    const titled = async (title) => {
        await waitUntil(async () => (await toolbarTitle()) === (title || 'Untitled patch'), `the toolbar to say ${title}`);
        assert.equal(await fieldTitle(), title);
        assert.equal((await doc()).meta?.title, title || undefined);
    };
    const transpose = async (value) => {
        await session.page.evaluate(() => window.quillorn.select('tone'));
        await session.page.click('.side-tab[data-panel="inspector"]');
        await session.page.locator('.inspector [data-param="transpose"] input[type="range"]').fill(String(value));
    };

    before(async () => {
        work = fresh('patch-state');
        const first = path.join(work, 'first.json');
        writeFileSync(first, JSON.stringify(patch('Demo song', 0)));
        browser = await launchBrowser();
        session = await start(first);
        // The library: a titled patch, one without a title, and two whose names
        // differ only at their ends.
        writeFileSync(path.join(session.library, 'first.quillorn'), JSON.stringify(patch('First patch', 5)));
        writeFileSync(path.join(session.library, 'sketch-without-title.quillorn'), JSON.stringify(patch(undefined, 7)));
        for (const n of [1, 2])
            writeFileSync(path.join(session.library, `long${n}.quillorn`), JSON.stringify(patch(`Benchmark of a very long evening, take ${n}`, 0)));
    });

    after(async () => {
        await browser?.close();
        await session?.harness.stop();
        for (const dir of [work, home]) if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('names the patch that is open: after Open, New and Save, and after a restart', async () => {
        await titled('Demo song');
        await library();

        await item('first.quillorn').locator('[data-action="open"]').click();
        await titled('First patch');
        await loaded();
        // Save proposes the title of the patch that is open.
        let from = session.harness.lines.length;
        await session.page.click('#library [data-action="save"]');
        const dialog = await session.harness.waitFor((l) => l.startsWith('dialog Save a Quillorn patch|'), 30_000, from);
        assert.equal(dialog.split('|')[1], path.join(session.library, 'First patch.quillorn'));
        await session.harness.command('cancel');

        // A new patch has no title until it is saved.
        await session.page.click('#library [data-action="new"]');
        await titled('');
        await loaded();

        // A file without a title is named by its file name.
        await item('sketch-without-title.quillorn').locator('[data-action="open"]').click();
        await titled('sketch-without-title');
        await loaded();

        // Saved under a new title: the program's patch takes it, and keeps it.
        await session.page.fill('#library input[name="title"]', 'Evening tune');
        from = session.harness.lines.length;
        await session.page.click('#library [data-action="save"]');
        await session.harness.waitFor((l) => l.startsWith('dialog Save a Quillorn patch|'), 30_000, from);
        await session.harness.command(`choose ${path.join(session.library, 'evening.quillorn')}`);
        await session.page.locator('#library .message', { hasText: 'Saved' }).waitFor();
        await titled('Evening tune');

        await restart();
        await titled('Evening tune');
        assert.equal(await session.page.evaluate(() => window.quillorn.history.dirty), false);
    });

    it('brings unsaved changes back after a restart, and asks before Open or New lose them', async () => {
        await transpose(-12);
        await settle();
        await restart();
        assert.equal((await doc()).blocks.find((b) => b.id === 'tone').params.transpose, -12);
        assert.equal(await session.page.getAttribute('.quillorn', 'data-unsaved'), 'true');

        // Open asks; Cancel keeps the edit.
        await library();
        await item('first.quillorn').locator('[data-action="open"]').click();
        await session.page.locator('.modal.unsaved').waitFor();
        await session.page.click('.modal.unsaved [data-answer="cancel"]');
        await settle();
        assert.equal((await doc()).blocks.find((b) => b.id === 'tone').params.transpose, -12);

        // New asks too; Discard starts the new patch, which is not unsaved.
        await session.page.click('#library [data-action="new"]');
        await session.page.locator('.modal.unsaved').waitFor();
        await session.page.click('.modal.unsaved [data-answer="discard"]');
        await titled('');
        await loaded();
        await settle();
        await restart();
        assert.equal(await session.page.getAttribute('.quillorn', 'data-unsaved'), 'false');
        await library();
        await item('first.quillorn').locator('[data-action="open"]').click();
        await titled('First patch');
        assert.equal(await session.page.locator('.modal.unsaved').count(), 0);
    });

    it('shows every name in the library whole', async () => {
        await library();
        const names = session.page.locator('#library .patch-name');
        const whole = await names.evaluateAll((spans) =>
            spans.map((s) => ({ text: s.textContent, whole: s.scrollWidth <= s.clientWidth && s.scrollHeight <= s.clientHeight })),
        );
        for (const n of [1, 2]) {
            const name = whole.find((w) => w.text === `Benchmark of a very long evening, take ${n}`);
            assert.ok(name?.whole, `take ${n} shown whole: ${JSON.stringify(whole)}`);
        }
        // Also in the narrowest window, with the panel over the canvas.
        await session.page.setViewportSize({ width: 640, height: 400 });
        await session.page.click('.toolbar .toggle-side');
        await library();
        const narrow = await names.evaluateAll((spans) => spans.every((s) => s.scrollWidth <= s.clientWidth && s.getBoundingClientRect().width > 0));
        assert.ok(narrow);
    });
});
