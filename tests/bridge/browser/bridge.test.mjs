// The bridge end to end: a test page in headless Chromium, the real page server
// and its page script, and a native harness built from the bridge library.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, KEEP_SOCKETS, launchBrowser } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const script = process.env.QUILLORN_BRIDGE_SCRIPT;

describe('bridge in Chromium', () => {
    let harness, browser, page, root;

    before(async () => {
        harness = new Harness(['echo', path.join(here, 'echo.html'), script]);
        root = await harness.root();
        browser = await launchBrowser();
        page = await browser.newPage();
        await page.goto(root);
        await page.waitForFunction(() => !!window.__JUCE__?.backend);
        await harness.waitFor((l) => l.startsWith('event __focus '));
    });

    after(async () => {
        await browser?.close();
        await harness?.stop();
    });

    it('carries events both ways, payloads intact', async () => {
        const payload = { text: 'é ✓ "quoted"\nline', n: [1, 2.5, -3e-7], nested: { ok: true, none: null } };
        const echoed = await page.evaluate(
            (p) =>
                new Promise((resolve) => {
                    window.__JUCE__.backend.addEventListener('ql_echoed', resolve);
                    window.__JUCE__.backend.emitEvent('ql_echo', p);
                }),
            payload,
        );
        assert.deepEqual(echoed, payload);
        const native = await harness.waitFor((l) => l.startsWith('event ql_echo '));
        assert.deepEqual(JSON.parse(native.slice('event ql_echo '.length)), payload);
    });

    it('keeps order under a burst in both directions', async () => {
        const n = 1000;
        const received = await page.evaluate(
            (n) =>
                new Promise((resolve) => {
                    const got = [];
                    window.__JUCE__.backend.addEventListener('ql_seq', (p) => {
                        got.push(p.i);
                        if (got.length === n) resolve(got);
                    });
                    for (let i = 0; i < n; ++i) window.__JUCE__.backend.emitEvent('ql_seqIn', { i });
                    window.__JUCE__.backend.emitEvent('ql_burst', { n });
                }),
            n,
        );
        assert.deepEqual(received, [...Array(n).keys()]);
        await harness.waitFor((l) => l.startsWith('event ql_burst '));
        assert.deepEqual(harness.events('ql_seqIn').map((p) => p.i), [...Array(n).keys()]);
    });

    it('hands on the newest of the snapshots that came within a frame, in its place among the other events', async () => {
        const n = 400;
        const got = await page.evaluate(
            (n) =>
                new Promise((resolve) => {
                    const got = [];
                    window.__JUCE__.backend.addEventListener('ql_snapshot', (p) => got.push(p.i));
                    window.__JUCE__.backend.addEventListener('ql_after', () => {
                        got.push('after');
                        resolve(got);
                    });
                    window.__JUCE__.backend.emitEvent('ql_burst', { n, event: 'ql_snapshot', then: 'ql_after' });
                }),
            n,
        );
        // The last snapshot before the other event is handed on before it, and
        // the ones in between that a frame would not show are skipped.
        assert.deepEqual(got.slice(-2), [n - 1, 'after']);
        assert.ok(got.length < n / 2, `${got.length - 1} of ${n} snapshots handed on`);
        const numbers = got.slice(0, -1);
        assert.ok(numbers.every((v, i) => i === 0 || v > numbers[i - 1]), 'in order');
    });

    it('runs a script the native side asks for, under the page policy', async () => {
        const from = harness.lines.length;
        await page.evaluate(() => window.__JUCE__.backend.emitEvent('ql_evalMe', {}));
        const line = await harness.waitFor((l) => l.startsWith('event ql_evaluated '), 10_000, from);
        assert.deepEqual(JSON.parse(line.slice('event ql_evaluated '.length)), { v: 42, title: 'bridge test page' });
    });

    it('keeps the token out of reach of the page and of other origins', async () => {
        assert.equal(await page.evaluate(() => document.cookie), '');
        // A page served from another loopback port can neither read our resources
        // nor open the event connection.
        const foreign = http.createServer((req, res) => {
            res.setHeader('Content-Type', 'text/html');
            res.end('<!doctype html><title>foreign</title>');
        });
        await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
        try {
            const other = await browser.newPage();
            await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
            const port = new URL(root).port;
            const result = await other.evaluate(async (port) => {
                const socket = await new Promise((resolve) => {
                    const ws = new WebSocket(`ws://127.0.0.1:${port}/__bridge`);
                    ws.onopen = () => resolve('open');
                    ws.onerror = () => resolve('refused');
                });
                let read = 'blocked';
                try {
                    const r = await fetch(`http://127.0.0.1:${port}/fx.patch.json`, { credentials: 'include' });
                    read = String(r.status);
                } catch {}
                return { socket, read };
            }, port);
            assert.deepEqual(result, { socket: 'refused', read: 'blocked' });
            await other.close();
        } finally {
            foreign.close();
        }
        // Our own page still holds the connection.
        const echoed = await page.evaluate(
            () =>
                new Promise((resolve) => {
                    window.__JUCE__.backend.addEventListener('ql_echoed', resolve);
                    window.__JUCE__.backend.emitEvent('ql_echo', { still: 'here' });
                }),
        );
        assert.deepEqual(echoed, { still: 'here' });
    });

    // As when WebKit's network process ends: the socket closes, and the new
    // network process has none of the old one's cookies.
    it('opens a dropped connection again without its cookie, and tells the page both', async () => {
        const context = await browser.newContext();
        const other = await context.newPage();
        await other.addInitScript(KEEP_SOCKETS);
        await other.goto(root);
        await other.waitForFunction(() => window.__sockets.length === 1 && window.__sockets[0].readyState === 1);
        await other.evaluate(() => {
            window.__heard = [];
            for (const name of ['__disconnected', '__reconnected'])
                window.__JUCE__.backend.addEventListener(name, () => window.__heard.push(name));
        });
        await context.clearCookies();
        await other.evaluate(() => window.__sockets[0].close(4000));
        // Sent while the connection is down: it waits for the next one.
        await other.evaluate(() => window.__JUCE__.backend.emitEvent('ql_echo', { while: 'down' }));
        await other.waitForFunction(() => window.__heard.length === 2, null, { timeout: 10_000 });
        assert.deepEqual(await other.evaluate(() => window.__heard), ['__disconnected', '__reconnected']);
        assert.equal(await other.evaluate(() => new URL(window.__sockets.at(-1).url).pathname),
                     new URL(root).pathname + '__bridge', 'the address carries the page\'s own path');
        const line = await harness.waitFor((l) => l.startsWith('event ql_echo ') && l.includes('down'));
        assert.deepEqual(JSON.parse(line.slice('event ql_echo '.length)), { while: 'down' });
        const echoed = await other.evaluate(
            () =>
                new Promise((resolve) => {
                    window.__JUCE__.backend.addEventListener('ql_echoed', resolve);
                    window.__JUCE__.backend.emitEvent('ql_echo', { after: 'reconnecting' });
                }),
        );
        assert.deepEqual(echoed, { after: 'reconnecting' });
        await context.close();
        // This page took the connection over; the first one gets it back by a reload.
        await page.reload();
        await page.waitForFunction(() => !!window.__JUCE__?.backend);
    });

    it('a reload takes the connection over', async () => {
        await page.reload();
        await page.waitForFunction(() => !!window.__JUCE__?.backend);
        const echoed = await page.evaluate(
            () =>
                new Promise((resolve) => {
                    window.__JUCE__.backend.addEventListener('ql_echoed', resolve);
                    window.__JUCE__.backend.emitEvent('ql_echo', { after: 'reload' });
                }),
        );
        assert.deepEqual(echoed, { after: 'reload' });
    });
});
