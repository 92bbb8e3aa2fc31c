// Every page event end to end: headless Chromium loads our page from the real
// editor's page server (quillorn_editor_harness: the editor and a prepared
// processor, no window), and each event of the page-to-native table is sent once
// through the page's bridge; the test watches what the native side did and what
// the page received.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fresh, launchBrowser, startEditor, waitUntil } from '../../bridge/browser/harness.mjs';

// Records every event the page receives (name and payload) before the page's own
// scripts run: the bridge's WebSocket is wrapped.
const RECORD_EVENTS = () => {
    window.__got = [];
    const Plain = window.WebSocket;
    window.WebSocket = class extends Plain {
        constructor(...args) {
            super(...args);
            this.addEventListener('message', (m) => {
                const t = String(m.data);
                const nl = t.indexOf('\n');
                try {
                    window.__got.push([nl < 0 ? t : t.slice(0, nl), nl < 0 ? {} : JSON.parse(t.slice(nl + 1))]);
                } catch {
                    window.__got.push([t.slice(0, nl), null]);
                }
            });
        }
    };
};

describe('the page and the real editor', () => {
    let harness, home, browser, page, diag;

    const got = (name) => page.evaluate((n) => window.__got.filter((e) => e[0] === n).map((e) => e[1]), name);
    const emit = (name, payload) => page.evaluate(([n, p]) => window.__JUCE__.backend.emitEvent(n, p), [name, payload]);
    const lines = (prefix) => harness.lines.filter((l) => l.startsWith(prefix));
    const line = (prefix, from = 0) => harness.waitFor((l) => l.startsWith(prefix), 30_000, from);
    const doc = async () => {
        const from = harness.lines.length;
        await harness.command('doc');
        return JSON.parse((await line('doc ', from)).slice(4));
    };
    const state = async () => {
        const from = harness.lines.length;
        await harness.command('state');
        return JSON.parse((await line('state ', from)).slice(6));
    };
    // Sends an event, then a marker event, and waits until the native side has
    // handled the marker: events are handled in order, so the first one is done.
    const settle = async () => {
        const from = harness.lines.length;
        await emit('ql_stats', { fps: 424242 });
        await line('log page: 424242 fps', from);
    };
    let library;

    before(async () => {
        diag = path.join(fresh('editor-diag'), 'diag.json');
        ({ harness, home } = startEditor([], { QUILLORN_DIAG_FILE: diag }));
        const root = (await harness.waitFor((l) => l.startsWith('root '), 30_000)).slice(5);
        library = (await line('library ')).slice('library '.length);
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        await page.addInitScript(RECORD_EVENTS);
        await page.goto(root);
        await line('log page: ready');
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
        if (home) rmSync(home, { recursive: true, force: true });
    });

    it('starts: hello answered in order, ready written to the diagnostics file', async () => {
        assert.ok(lines('log page: hello').length >= 1);
        const names = (await page.evaluate(() => window.__got.map((e) => e[0]))).filter((n) =>
            ['ql_supportSystem', 'ql_patch', 'ql_account'].includes(n),
        );
        assert.deepEqual(names.slice(0, 3), ['ql_supportSystem', 'ql_patch', 'ql_account']);
        const [system] = await got('ql_supportSystem');
        assert.equal(system.os, 'Linux');
        assert.equal(system.sampleRate, 48000);
        const [patch] = await got('ql_patch');
        assert.equal(typeof patch.patch, 'string');
        assert.equal(patch.powerMode, 1);
        const [account] = await got('ql_account');
        assert.equal(account.browser, true);
        assert.equal('native' in account, false);
        const d = JSON.parse(readFileSync(diag, 'utf8'));
        assert.ok(Number.isInteger(d.blocks));
        assert.ok(Number.isInteger(d.snapshotSeq));
        assert.equal(typeof d.wasm, 'boolean');
        assert.equal((await state()).pageBlocks, d.blocks);
        // The page asks for its followed settings and the samples at start.
        assert.ok(lines('log values: usageStats=1').length >= 1);
    });

    it('host state, snapshots, parameter values and lost keys reach the page', async () => {
        await emit('ql_powerMode', { mode: 2 });
        await waitUntil(async () => (await got('ql_hostState')).some((s) => s.mode === 2 && s.playing === false), 'ql_hostState');
        await emit('ql_powerMode', {});
        await waitUntil(async () => (await state()).powerMode === 1, 'the default mode');

        await harness.command('publish');
        const snap = await waitUntil(async () => (await got('ql_snapshot')).at(-1), 'ql_snapshot');
        assert.deepEqual(Object.keys(snap), ['view', 'particles', 'connections', 'powered', 'beams', 'playheads', 'monitors']);
        assert.deepEqual(snap.particles, [1, 2, 2.5, -3, 0.5, 2.25]);
        assert.deepEqual(snap.powered, [1]);

        await harness.command('param 1 frequency 220.5');
        const values = await waitUntil(async () => (await got('ql_paramValues')).at(-1), 'ql_paramValues');
        assert.deepEqual(values, { values: [{ id: 1, param: 'frequency', value: 220.5 }] });

        await emit('__focus', { focused: true });
        await new Promise((r) => setTimeout(r, 300));
        await emit('__focus', { focused: false });
        await waitUntil(async () => (await got('ql_keysLost')).length === 1, 'ql_keysLost');
    });

    it('logs stats and answers followed settings', async () => {
        const from = harness.lines.length;
        await emit('ql_stats', { fps: 59.5, snapshots: 30, w: 1280, h: 800 });
        assert.match(await line('log page: 59.5 fps', from), /^log page: 59\.5 fps, 30 snapshots\/s \(sent \d+\), 1280x800 @1$/);
        await emit('ql_analytics', { on: false });
        await emit('ql_get', { keys: ['usageStats', 'other'] });
        await waitUntil(async () => (await got('ql_values')).some((v) => v.usageStats === false), 'ql_values off');
        assert.ok(lines('log values: usageStats=0').length >= 1);
        await emit('ql_analytics', { on: true });
        await settle();
    });

    it('hands the page commands and settings to the processor', async () => {
        await emit('ql_commands', { commands: [{ type: 0, id: 90, blockType: 8, x: 2, y: 2, key: 'e2e-tone' }] });
        await emit('ql_view', { x: 3, y: 4, zoom: 1.5 });
        await emit('ql_labels', { labels: [{ id: 'l', text: 'Hello', x: 1, y: 1 }] });
        await emit('ql_connectionOrder', { order: [['e2e-tone', 'e2e-tone']] });
        await emit('ql_connectionOrder', { order: { not: 'an array' } });
        await emit('ql_macros', { macros: [] });
        await emit('ql_automation', { slot: 1, id: 90, param: 'frequency' });
        await emit('ql_stageView', { stage: 0 });
        await emit('ql_learnCC', { slot: 2 });
        await settle();
        const d = await doc();
        assert.ok(d.blocks.some((b) => b.id === 'e2e-tone' && b.type === 'source.tone'));
        assert.deepEqual(d.view, { x: 3, y: 4, zoom: 1.5 });
        assert.equal(d.labels[0].text, 'Hello');
        assert.deepEqual(d.connectionOrder, [['e2e-tone', 'e2e-tone']]);
        assert.ok(Array.isArray(d.automation) && d.automation.some((a) => a.block === 'e2e-tone' && a.param === 'frequency'));
        const s = await state();
        assert.equal(s.learnArmSlot, 2);
        assert.equal(s.viewedStage, 0);
        await harness.command('learn 2 74');
        await waitUntil(async () => (await got('ql_ccLearned')).some((c) => c.slot === 2 && c.cc === 74), 'ql_ccLearned');
    });

    it('hands the sample events to the processor', async () => {
        const from = harness.lines.length;
        await harness.command('infos [{"id":5,"key":"s","missing":false,"loading":true}]');
        await emit('ql_pickFile', { id: 5, stage: 0 });
        await emit('ql_loadUrl', { id: 5, ref: { id: 77 }, display: { user: 'u' }, maxSeconds: 2.5, stage: 0 });
        await emit('ql_loadUrl', { id: 'five' });
        await emit('ql_record', { id: 6 });
        await emit('ql_sampleData', { id: 7, data: [0, 0.5, -0.5] });
        await emit('ql_reveal', { id: 5, stage: 0 });
        await emit('ql_samplesHello', {});
        await settle();
        assert.deepEqual(harness.lines.slice(from).filter((l) => l.startsWith('call ')), [
            'call pickFile [5,0]',
            'call loadFreesound [5,{"id":77},{"user":"u"},2.5,0]',
            'call setRecording [6,false,0]',
            'call useGenerated [7,3,44100.0,0]',
            'call revealSample [5,0]',
        ]);
        await waitUntil(async () => (await got('ql_sampleInfo')).some((i) => i.key === 's'), 'ql_sampleInfo');
        await harness.command('info {"id":5,"key":"s","missing":false,"loading":false,"track":"t"}');
        await waitUntil(async () => (await got('ql_sampleInfo')).some((i) => i.track === 't'), 'a later ql_sampleInfo');
    });

    it('keeps the patch library through its requests and dialogs', async () => {
        const request = (name, payload, reply) =>
            page.evaluate(
                ([n, p, r]) =>
                    new Promise((resolve) => {
                        const token = window.__JUCE__.backend.addEventListener(r, (x) => {
                            if (x.req !== p.req) return;
                            window.__JUCE__.backend.removeEventListener(token);
                            resolve(x);
                        });
                        window.__JUCE__.backend.emitEvent(n, p);
                    }),
                [name, payload, reply],
            );

        let from = harness.lines.length;
        const saving = request('ql_patchSave', { req: 901, title: 'End to end' }, 'ql_patchSaved');
        const dialog = await line('dialog Save a Quillorn patch|', from);
        assert.ok(dialog.endsWith(`|${path.join(library, 'End to end.quillorn')}|*.quillorn`));
        const target = path.join(library, 'e2e.quillorn');
        await harness.command(`choose ${target}`);
        const saved = await saving;
        assert.deepEqual(saved, { ok: true, path: target, req: 901 });

        const list = await request('ql_patchList', { req: 902 }, 'ql_patchList');
        assert.ok(list.items.some((i) => i.path === target && i.name === 'End to end'));

        const read = await request('ql_patchRead', { req: 903, path: target }, 'ql_patchFile');
        assert.equal(read.mode, 'open');
        assert.equal(read.file, 'e2e.quillorn');
        assert.equal(JSON.parse(read.text).meta.title, 'End to end');

        // Outside the library: no answer.
        const outside = path.join(fresh('outside'), 'x.quillorn');
        writeFileSync(outside, '{}');
        await emit('ql_patchRead', { req: 904, path: outside });
        await settle();
        assert.equal((await got('ql_patchFile')).filter((f) => f.req === 904).length, 0);

        from = harness.lines.length;
        const before = (await got('ql_patchFile')).length;
        await emit('ql_patchPick', {});
        await line('dialog Choose a Quillorn patch|', from);
        await harness.command(`choose ${outside}`);
        const picked = await waitUntil(async () => (await got('ql_patchFile'))[before], 'the picked file');
        assert.equal('req' in picked, false);
        assert.equal(picked.mode, 'choose');

        const deleted = await request('ql_patchDelete', { req: 905, path: target }, 'ql_patchDeleted');
        assert.deepEqual(deleted, { ok: true, req: 905 });
        assert.equal(existsSync(target), false);
        const refused = await request('ql_patchDelete', { req: 906, path: outside }, 'ql_patchDeleted');
        assert.deepEqual(refused, { ok: false, req: 906 });

        await emit('ql_patchApply', { patch: '{"blocks":[{"id":"applied","type":"source.noise","x":9,"y":9}]}', mode: 'open' });
        await emit('ql_patchApply', { patch: '{' });
        await settle();
        const d = await doc();
        assert.deepEqual(d.blocks.map((b) => b.id), ['applied']);
    });

    it('opens secure links only', async () => {
        const from = harness.lines.length;
        await emit('ql_openUrl', { url: 'https://quillorn.example/help' });
        await emit('ql_openUrl', { url: 'http://quillorn.example/' });
        await emit('ql_share', { url: 'https://quillorn.example/u/me', title: 'x' });
        await emit('ql_share', { url: 'https://a/$(touch pwned)' });
        await settle();
        assert.deepEqual(harness.lines.slice(from).filter((l) => l.startsWith('open ')), [
            'open https://quillorn.example/help',
            'open https://quillorn.example/u/me',
        ]);
    });

    it('takes a file dropped on the page and loads it into the block the page names', async () => {
        const from = harness.lines.length;
        const status = await page.evaluate(async () => {
            const r = await fetch('__bridge/drop?name=' + encodeURIComponent('../dropped sound.wav') + '&x=640&y=400', {
                method: 'POST',
                body: new Uint8Array([1, 2, 3, 4]),
            });
            return r.status;
        });
        assert.ok(status < 300, `drop answered ${status}`);
        const dropAt = await waitUntil(async () => (await got('ql_dropAt')).at(-1), 'ql_dropAt');
        assert.deepEqual(dropAt, { token: 1, x: 640, y: 400 });
        // The page answers "ql_dropTarget" itself, with a new sample block there.
        const load = await line('call loadFile ', from);
        const [id, file, stage] = JSON.parse(load.slice('call loadFile '.length));
        assert.ok(id > 0);
        assert.equal(stage, 0);
        assert.equal(path.basename(file), 'dropped sound.wav');
        assert.ok(file.startsWith(path.join(home)));
        assert.deepEqual([...readFileSync(file)], [1, 2, 3, 4]);
        // An old token loads nothing.
        await emit('ql_dropTarget', { token: 1, id, stage: 0 });
        await settle();
        assert.equal(lines('call loadFile ').length, 1);
    });

    it('stores and clears the account without a Secret Service', async () => {
        await emit('ql_accountSave', { key: 'qlk_0123456789abcdefghijklmnop', handle: 'me' });
        await emit('ql_accountClear', {});
        await emit('ql_hello', {});
        await waitUntil(async () => (await got('ql_account')).length >= 2, 'a second ql_account');
        assert.equal('key' in (await got('ql_account')).at(-1), false);
        await emit('ql_ready', { blocks: 1 });
        await emit('ql_supportSmoke', { success: true }); // without the smoke switch: nothing
        await settle();
        assert.equal(JSON.parse(readFileSync(diag, 'utf8')).blocks, 1);
    });
});

describe('the support smoke test in our page', () => {
    let harness, home, browser;

    after(async () => {
        await browser?.close();
        await harness?.stop();
        if (home) rmSync(home, { recursive: true, force: true });
    });

    it('sends the feedback form and writes its result', async () => {
        const diag = path.join(fresh('editor-smoke'), 'diag.json');
        ({ harness, home } = startEditor([], { QUILLORN_DIAG_FILE: diag, QUILLORN_SUPPORT_SMOKE: '1' }));
        const root = (await harness.waitFor((l) => l.startsWith('root '), 30_000)).slice(5);
        browser = await launchBrowser();
        const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        let body = null;
        await page.route('https://quillorn.example/api/feedback', async (route) => {
            body = route.request().postDataJSON();
            await route.fulfill({
                status: 200,
                contentType: 'application/json',
                headers: { 'access-control-allow-origin': '*' },
                body: JSON.stringify({ id: 'report-7' }),
            });
        });
        await page.goto(root);
        await harness.waitFor((l) => l.startsWith('log page: ready'), 30_000);
        assert.equal(existsSync(diag), false, 'ql_ready writes nothing while the smoke test runs');
        await waitUntil(() => existsSync(diag), 'the smoke result', 20_000);
        assert.deepEqual(JSON.parse(readFileSync(diag, 'utf8')), { success: true, status: 'Report sent. Thank you!', id: 'report-7' });
        assert.equal(body.message, 'Support smoke test from the Quillorn editor.');
        assert.equal(body.system.os, 'Linux');
    });
});
