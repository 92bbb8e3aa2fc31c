// The page's panels end to end in headless Chromium: the library, samples,
// drops, host parameters, settings, account and the feedback form, against the
// native harness through the real page server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Harness, launchBrowser, waitUntil, wav } from '../../bridge/browser/harness.mjs';

function commands(harness) {
    return harness.events('ql_commands').flatMap((p) => p.commands);
}

describe('the page panels', () => {
    let harness, browser, page, sounds;

    before(async () => {
        sounds = http.createServer((req, res) => {
            if (req.url === '/sounds/4242/bell.wav') {
                res.setHeader('Content-Type', 'audio/wav');
                res.end(wav());
            } else {
                res.statusCode = 404;
                res.end();
            }
        });
        await new Promise((r) => sounds.listen(0, '127.0.0.1', r));
        harness = new Harness(['world']);
        const root = await harness.root();
        browser = await launchBrowser();
        page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        page.on('pageerror', (e) => console.error('page error:', e.message));
        // The program's own service, played here (no network).
        await page.route('https://quillorn.example/api/feedback', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: '{"id":"report-1"}' }),
        );
        await page.goto(root);
        await harness.waitFor((l) => l.startsWith('event ql_ready '));
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
        sounds?.close();
    });

    it('saves, lists, reopens and deletes a patch', async () => {
        await page.click('.palette [data-type="source.tone"]');
        await page.click('.side-tab[data-panel="library"]');
        await harness.waitFor((l) => l.startsWith('event ql_patchList '));
        await page.fill('#library input[name="title"]', 'Round trip');
        await page.click('#library [data-action="save"]');
        await harness.waitFor((l) => l.startsWith('event ql_patchSave '));
        assert.equal(harness.events('ql_patchSave')[0].title, 'Round trip');
        const item = page.locator('#library .patch', { hasText: 'Round trip' });
        await item.waitFor();
        await item.locator('[data-action="open"]').click();
        const applied = await waitUntil(() => harness.events('ql_patchApply')[0], 'the patch to be applied');
        assert.equal(applied.mode, 'open');
        assert.equal(JSON.parse(applied.patch).meta.title, 'Round trip');
        await page.locator('#library .message', { hasText: 'Opened' }).waitFor();
        // Deleting asks first, naming the patch, which is the open one.
        await item.locator('[data-action="delete"]').click();
        const question = page.locator('.modal.delete');
        await question.waitFor();
        assert.match(await question.textContent(), /“Round trip” goes to the trash\..*open/);
        await question.locator('[data-answer="delete"]').click();
        await page.locator('#library .message', { hasText: 'Deleted' }).waitFor();
        await page.locator('#library .patch').first().waitFor({ state: 'detached' });
        assert.equal(await page.locator('#library .patch').count(), 0);
    });

    it('places a picked file under fresh keys', async () => {
        await page.click('#library [data-action="pick"]');
        await page.locator('#library .choice button', { hasText: 'Place' }).click();
        const placed = await waitUntil(() => harness.events('ql_patchApply').find((p) => p.mode === 'place'), 'the place');
        const blocks = JSON.parse(placed.patch).blocks;
        assert.equal(blocks.length, 1);
        assert.equal(blocks[0].type, 'source.noise');
        await waitUntil(() => page.evaluate(() => window.quillorn.scene.main.blocks.some((b) => b.type === 3)), 'the noise block in the scene');
    });

    it('loads a sound from an address and shows its waveform', async () => {
        await page.click('.side-tab[data-panel="inspector"]');
        await page.click('.palette [data-type="source.sample"]');
        const add = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 5), 'the sample block');
        const url = `http://127.0.0.1:${sounds.address().port}/sounds/4242/bell.wav`;
        await page.fill('.samples input[name="url"]', url);
        await page.click('.samples .load-url button');
        const load = await waitUntil(() => harness.events('ql_loadUrl')[0], 'ql_loadUrl');
        assert.equal(load.id, add.id);
        assert.equal(load.ref.preview, url);
        assert.equal(load.maxSeconds, 0);
        await page.locator('.samples .sample-status', { hasText: '1.00 s' }).waitFor();
        const lit = await page.evaluate(() => {
            const c = document.querySelector('.samples canvas.waveform');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] > 100) ++n;
            return n;
        });
        assert.ok(lit > 500, `${lit} lit pixels in the waveform`);
        await page.click('.samples [data-action="pick-sample"]');
        await page.click('.samples [data-action="reveal"]');
        await harness.waitFor((l) => l.startsWith('event ql_reveal '));
        assert.deepEqual(harness.events('ql_pickFile')[0], { id: add.id, stage: 0 });
    });

    it('answers a file drop with the block that takes it', async () => {
        const from = harness.lines.length;
        harness.send('emit ql_dropAt {"x":700,"y":650,"token":5}');
        const line = await harness.waitFor((l) => l.startsWith('event ql_dropTarget '), 10_000, from);
        const answer = JSON.parse(line.slice('event ql_dropTarget '.length));
        const added = commands(harness).filter((c) => c.type === 0 && c.blockType === 5).at(-1);
        assert.deepEqual(answer, { token: 5, id: added.id, stage: 0 });
        // A file dropped on the page goes to the program with its name and point.
        await page.evaluate(() => {
            const dt = new DataTransfer();
            dt.items.add(new File([new Uint8Array(1234)], 'snare hit.wav', { type: 'audio/wav' }));
            const stage = document.querySelector('main.stage');
            stage.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, clientX: 500, clientY: 300, bubbles: true, cancelable: true }));
        });
        await harness.waitFor((l) => l === 'drop snare hit.wav 500 300 1234');
    });

    it('assigns a host parameter and learns a controller', async () => {
        const tone = commands(harness).find((c) => c.type === 0 && c.blockType === 8);
        await page.evaluate((key) => window.quillorn.select(key), tone.key);
        await page.selectOption('.automation select[name="param"]', 'fine');
        await page.selectOption('.automation select[name="slot"]', '3');
        await page.click('.automation [data-action="assign"]');
        await page.click('.automation [data-action="learn"]');
        await page.locator('.automation .learned', { hasText: 'Flisk 3 ← CC 74' }).waitFor();
        assert.deepEqual(harness.events('ql_automation')[0], { slot: 3, id: tone.id, param: 'fine' });
        assert.deepEqual(harness.events('ql_learnCC')[0], { slot: 3 });
    });

    it('says in the inspector when no audio input reaches Microphone and Audio In', async () => {
        await page.click('.side-tab[data-panel="inspector"]');
        harness.send('emit ql_audioInput {"channels":0}');
        const note = page.locator('.inspector [data-note="no-input"]');
        for (const type of ['source.microphone', 'source.audio-in']) {
            await page.click(`.palette [data-type="${type}"]`);
            await note.waitFor();
        }
        harness.send('emit ql_audioInput {"channels":2}');
        await note.waitFor({ state: 'detached' });
        await page.click('.palette [data-type="source.tone"]');
        harness.send('emit ql_audioInput {"channels":0}');
        await page.waitForTimeout(200);
        assert.equal(await note.count(), 0, 'no note on other blocks');
    });

    it('says when the session could not be saved, until a save succeeds', async () => {
        const notice = page.locator('.notice[data-notice="session"]');
        harness.send('emit ql_sessionSaved {"ok":false,"error":"The disk is full."}');
        await notice.filter({ hasText: 'The session could not be saved: The disk is full.' }).waitFor();
        await page.waitForTimeout(300);
        assert.equal(await notice.isVisible(), true, 'it stays until a save succeeds');
        harness.send('emit ql_sessionSaved {"ok":true,"error":""}');
        await notice.waitFor({ state: 'hidden' });
    });

    it('offers to save again a take the program could not write', async () => {
        await page.click('.palette [data-type="source.recorder"]');
        const add = await waitUntil(() => commands(harness).find((c) => c.type === 0 && c.blockType === 4), 'the recorder block');
        const info = { id: add.id, key: add.key, missing: false, loading: false, unsaved: { reason: 'The disk is full.', seconds: 2 } };
        harness.send(`emit ql_sampleInfo ${JSON.stringify(info)}`);
        await page.locator('.inspector .sample-status', { hasText: 'Not saved: The disk is full.' }).waitFor();
        await page.click('.inspector [data-action="save-take"]');
        const asked = await waitUntil(() => harness.events('ql_sampleSave')[0], 'the save again');
        assert.deepEqual(asked, { id: add.id, stage: 0 });
    });

    it('keeps settings, the account and links', async () => {
        await page.click('.side-tab[data-panel="settings"]');
        await page.click('#settings input[name="usageStats"]');
        // The standalone application has no host transport: the choice is explained,
        // not offered; stopping takes the toolbar's road.
        assert.equal(await page.isVisible('#settings input[name="followHost"]'), false);
        await page.locator('#settings .follow-note', { hasText: 'no host transport' }).waitFor();
        await page.check('#settings input[name="power"][value="stop"]');
        await page.click('#settings .links button:has-text("Website")');
        await page.click('#settings [data-tab="account"]');
        await page.fill('#settings input[name="key"]', 'qlk_' + 'a'.repeat(28));
        await page.fill('#settings input[name="handle"]', 'river');
        // Signed in only once the native side says what it keeps: first nothing
        // (no keyring), with its reason, then the account.
        await page.click('#settings .sign-in button');
        await harness.waitFor((l) => l.startsWith('event ql_accountSave '));
        await page.locator('#settings .account .message', { hasText: 'Signing in' }).waitFor();
        harness.send('emit ql_account {"browser":true,"name":"Quillorn on Linux","error":"No keyring could keep your sign-in."}');
        await page.locator('#settings .account[data-state="signed-out"] .message', { hasText: 'Not signed in: No keyring' }).waitFor();
        await page.fill('#settings input[name="key"]', 'qlk_' + 'a'.repeat(28));
        await page.fill('#settings input[name="handle"]', 'river');
        await page.click('#settings .sign-in button');
        harness.send('emit ql_account {"browser":true,"handle":"river","key":"qlk_' + 'a'.repeat(28) + '","name":"Quillorn on Linux"}');
        await page.locator('#settings .account[data-state="signed-in"]').waitFor();
        await page.click('#settings .account button:has-text("Share")');
        await page.click('#settings .account button:has-text("Sign out")');
        await harness.waitFor((l) => l.startsWith('event ql_accountClear '));
        harness.send('emit ql_account {"browser":true,"name":"Quillorn on Linux"}');
        await page.locator('#settings .account[data-state="signed-out"]').waitFor();
        assert.deepEqual(harness.events('ql_analytics')[0], { on: false });
        assert.deepEqual(harness.events('ql_powerMode').at(-1), { mode: 0 });
        assert.deepEqual(commands(harness).filter((c) => c.type === 10).at(-1), { type: 10, value: 0, x: 0 });
        assert.match(harness.events('ql_openUrl')[0].url, /^https:\/\//);
        assert.deepEqual(harness.events('ql_accountSave')[0], { key: 'qlk_' + 'a'.repeat(28), handle: 'river' });
        assert.match(harness.events('ql_share')[0].url, /^https:\/\//);
        // The stored account comes back with the next page load.
        harness.send('emit ql_account {"browser":true,"handle":"river","key":"qlk_' + 'b'.repeat(28) + '","name":"Quillorn on Linux"}');
        await page.locator('#settings .account[data-state="signed-in"]').waitFor();
    });

    it('sends the feedback form', async () => {
        await page.click('#settings [data-tab="feedback"]');
        await page.fill('#feedback-message', 'The smoke test says hello.');
        await page.click('#feedback-form button[type="submit"]');
        await page.locator('#feedback-status', { hasText: 'Report sent' }).waitFor();
    });

    it('reports stats every five seconds', async () => {
        const stats = await harness.waitFor((l) => l.startsWith('event ql_stats '), 8000);
        const p = JSON.parse(stats.slice('event ql_stats '.length));
        assert.deepEqual(Object.keys(p).sort(), ['dpr', 'fps', 'h', 'snapshots', 'w']);
        assert.ok(p.snapshots > 0);
    });

    it('stays usable after bad replies and time-outs of every request', async () => {
        await page.click('.side-tab[data-panel="library"]');
        // Bad replies: a list that is no list, refusals, a file that is no patch.
        for (const e of ['ql_patchList', 'ql_patchSave', 'ql_patchRead', 'ql_patchDelete']) await harness.command(`bad ${e}`);
        await page.evaluate(() => window.quillorn.library.refresh(true));
        await page.locator('#library .message', { hasText: 'could not be read' }).waitFor();
        await page.click('#library [data-action="save"]');
        await page.locator('#library .message', { hasText: 'Not saved. The disk is full.' }).waitFor();
        // Time-outs: nothing answers; the page gives up after ten seconds.
        await harness.command('answer');
        for (const e of ['ql_patchList', 'ql_patchSave', 'ql_patchRead', 'ql_patchDelete']) await harness.command(`mute ${e}`);
        const started = Date.now();
        const outcomes = await page.evaluate(async () => {
            const b = window.quillorn.bridge;
            const kinds = [
                ['ql_patchList', {}, 'ql_patchList'],
                ['ql_patchSave', { title: 'x' }, 'ql_patchSaved'],
                ['ql_patchRead', { path: '/x' }, 'ql_patchFile'],
                ['ql_patchDelete', { path: '/x' }, 'ql_patchDeleted'],
            ];
            const save = kinds[1];
            return Promise.all(
                kinds.map(([name, payload, reply]) =>
                    b.request(name, payload, reply, name === save[0] ? 10_000 : undefined).then(
                        () => 'answered',
                        (e) => (String(e.message).endsWith('no reply') ? 'timed out' : String(e)),
                    ),
                ),
            );
        });
        assert.deepEqual(outcomes, ['timed out', 'timed out', 'timed out', 'timed out']);
        assert.ok(Date.now() - started >= 9_500);
        await harness.command('answer');
        // Still working: a list request is answered again.
        await page.evaluate(() => window.quillorn.library.refresh(true));
        await page.locator('#library .patch, #library .empty').first().waitFor();
        assert.equal(await page.evaluate(() => window.quillorn.bridge.pendingCount()), 0);
    });
});
