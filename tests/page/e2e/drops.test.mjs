// Files dropped on the page, end to end: headless Chromium loads our page from the
// real editor's page server (quillorn_editor_harness: the editor and a prepared
// processor, no window), and files are dropped on the scene as the desktop would
// drop them. The editor judges each file before taking it; the page shows what it
// refused.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Harness, launchBrowser, waitUntil } from '../../bridge/browser/harness.mjs';

// Drops files on the scene at (x, y): each is [name, size in bytes] or [name, text].
function drop(page, files, x = 640, y = 420) {
    return page.evaluate(
        ([list, px, py]) => {
            const dt = new DataTransfer();
            for (const [name, content] of list) {
                const bytes = typeof content === 'number' ? new Uint8Array(content) : new TextEncoder().encode(content);
                dt.items.add(new File([bytes], name));
            }
            const stage = document.querySelector('main.stage');
            stage.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, clientX: px, clientY: py, bubbles: true, cancelable: true }));
        },
        [files, x, y],
    );
}

const PATCH = JSON.stringify({
    format: 'quillorn.patch',
    version: 2,
    seed: 5,
    blocks: [{ id: 'dropped-tone', type: 'source.tone', x: 1, y: 1 }],
});

describe('files dropped on the page and the real editor', () => {
    let harness, home, browser, page;

    const doc = async () => {
        const from = harness.lines.length;
        await harness.command('doc');
        const line = await harness.waitFor((l) => l.startsWith('doc '), 10_000, from);
        return JSON.parse(line.slice(4));
    };
    const notice = () => page.locator('main.stage .drop-notice');

    before(async () => {
        home = mkdtempSync(path.join(tmpdir(), 'quillorn-drops-home-'));
        const saved = { ...process.env };
        Object.assign(process.env, { HOME: home, QUILLORN_NO_TELEMETRY: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:' });
        delete process.env.XDG_MUSIC_DIR;
        delete process.env.QUILLORN_DIAG_FILE;
        harness = new Harness([]);
        process.env = saved;
        const root = (await harness.waitFor((l) => l.startsWith('root '), 30_000)).slice(5);
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.goto(root);
        await harness.waitFor((l) => l.startsWith('log page: ready'), 30_000);
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
        if (home) rmSync(home, { recursive: true, force: true });
    });

    it('opens the patch of a drop of a sound and a patch', async () => {
        const from = harness.lines.length;
        await drop(page, [
            ['loop.wav', 2048],
            ['with a tone.quillorn', PATCH],
        ]);
        await page.click('.side-tab[data-panel="library"]');
        await page.locator('#library .choice button', { hasText: 'Open' }).click();
        await waitUntil(async () => (await doc()).blocks?.some((b) => b.id === 'dropped-tone'), 'the dropped patch in the document', 30_000);
        const d = await doc();
        assert.deepEqual(d.blocks.map((b) => b.id), ['dropped-tone']);
        // The sound stayed behind: no drop target was asked for, nothing loaded.
        assert.equal(harness.lines.slice(from).filter((l) => l.startsWith('call loadFile ')).length, 0);
        assert.equal(await notice().count(), 0);
    });

    it('lands the sound of a drop with a file of another type where it was dropped', async () => {
        const from = harness.lines.length;
        await drop(page, [
            ['notes.txt', 'not a sound'],
            ['kick.wav', 1000],
        ]);
        const load = await harness.waitFor((l) => l.startsWith('call loadFile '), 30_000, from);
        const [id, file] = JSON.parse(load.slice('call loadFile '.length));
        assert.ok(id > 0);
        assert.equal(path.basename(file), 'kick.wav');
        assert.ok(file.startsWith(home));
        assert.equal(await notice().count(), 0);
    });

    it('shows why a file was refused', async () => {
        const sixteenMegabytes = 16 * 1024 * 1024;
        const cases = [
            [[['notes.txt', 'text']], '“notes.txt” is not a file Quillorn opens: it opens .wav, .aif, .aiff, .flac, .ogg, .mp3, .m4a, .caf, .aac and .quillorn files.'],
            [[['huge.quillorn', sixteenMegabytes + 1]], '“huge.quillorn” is too large: a patch file may hold up to 16 MB.'],
            [[['', 10]], 'The dropped file has no name Quillorn can use.'],
            // A refused patch ends the drop: the sound beside it is not taken.
            [[['a.wav', 10], ['huge.quillorn', sixteenMegabytes + 1]], '“huge.quillorn” is too large: a patch file may hold up to 16 MB.'],
        ];
        for (const [files, shown] of cases) {
            const from = harness.lines.length;
            await drop(page, files);
            await notice().filter({ hasText: shown }).waitFor({ timeout: 30_000 });
            assert.equal(await notice().textContent(), shown);
            assert.ok(harness.lines.slice(from).some((l) => l.startsWith('log page: a dropped file was refused (')));
            // A click puts it away.
            await notice().click();
            await notice().waitFor({ state: 'detached' });
        }
        assert.equal(harness.lines.filter((l) => l.startsWith('call loadFile ')).length, 1);
    });
});
