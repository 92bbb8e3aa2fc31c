// Every control the inspector offers, for one block of each of the 47 types, in
// headless Chromium against the real editor and processor
// (quillorn_editor_harness): a parameter nothing reads has no control; one the
// engine reads only under other settings (a delay in beats while Sync is off) is
// shown as not used, saying when it is; one it takes only when a patch opens says
// so; and every control's change reaches the processor's document and its engine.
// That the engine then plays something else for each of them is the native
// parameter-use test's (tests/render/parameter_use_test.cpp), on the same marks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fresh, launchBrowser, startEditor } from '../../bridge/browser/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const CATALOGUE = JSON.parse(readFileSync(path.join(repo, 'engine/catalogue/blocks.json'), 'utf8'));

// Set through the LFO's own "Moves" control (its "target").
const THROUGH_TARGET = new Set(['targetBlock', 'targetParam']);
// Angles the engine turns by itself once their block turns (a prism's rotation, a
// laser synced to the beat): what it holds a moment later is another angle.
const TURNING = new Set(['power.prism.angle', 'power.laser.angle']);

const keyOf = (row) => `t${row.value}`;
const holdsNumber = (p) => typeof p.default === 'number' || typeof p.default === 'boolean' || p.key === 'endPosition';

// Whether the engine reads `p` with every parameter at its default.
function usedAtDefaults(row, p) {
    return (p.readWhen ?? []).every((c) => {
        const other = row.params.find((q) => q.key === c.key);
        const v = typeof other.default === 'boolean' ? Number(other.default) : Math.round(other.default);
        return c.values.includes(v);
    });
}

describe('every inspector control, for every block type', () => {
    let harness, home, work, browser, page;

    const ask = async (verb, prefix) => {
        const from = harness.lines.length;
        await harness.command(verb);
        return (await harness.waitFor((l) => l.startsWith(prefix), 30_000, from)).slice(prefix.length);
    };
    const doc = async () => JSON.parse(await ask('doc', 'doc '));
    const engineValue = async (key, index) => JSON.parse(await ask(`value ${key} ${index}`, 'value '));
    const settle = async () => {
        const from = harness.lines.length;
        await page.evaluate(() => window.__JUCE__.backend.emitEvent('ql_stats', { fps: 737373 }));
        await harness.waitFor((l) => l.startsWith('log page: 737373 fps'), 30_000, from);
    };

    before(async () => {
        work = fresh('controls');
        // One block of each type, far enough apart that none links to another.
        const fixture = path.join(work, 'every-type.json');
        const blocks = CATALOGUE.blocks.map((row) => ({ id: keyOf(row), type: row.id, x: 40 * row.value, y: 0 }));
        writeFileSync(fixture, JSON.stringify({ format: 'quillorn.patch', version: 2, seed: 1, blocks }));
        ({ harness, home } = startEditor([fixture]));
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
        for (const dir of [home, work]) if (dir) rmSync(dir, { recursive: true, force: true });
    });

    // The controls of the selected block: parameter, whether shown as not used, the
    // notes shown beside it.
    const controls = () =>
        page.$$eval('.inspector [data-param]', (wraps) =>
            wraps.map((w) => ({
                key: w.dataset.param,
                unused: w.classList.contains('unused'),
                notes: [...w.querySelectorAll('.pnote')].filter((n) => !n.hidden).map((n) => n.textContent),
            })),
        );

    // Changes one control as a musician would: another choice, the other end of a
    // slider, the other state of a switch, another number, a step of the counter.
    async function change(key) {
        const wrap = page.locator(`.inspector [data-param="${key}"]`).first();
        if ((await wrap.locator('.steps').count()) > 0) return wrap.locator('[data-step="1"]').click();
        if (key === 'target') {
            // Another block to move, or another of its parameters.
            const blocks = wrap.locator('select[name="targetBlock"]');
            if ((await blocks.inputValue()) === '') return blocks.selectOption({ index: 1 });
            const params = wrap.locator('select[name="targetParam"]');
            const values = await params.locator('option').evaluateAll((o) => o.map((x) => x.value));
            const now = await params.inputValue();
            return params.selectOption(values.find((v) => v !== now));
        }
        const kind = await wrap.evaluate((w) => {
            const input = w.querySelector('select, input');
            return input ? (input.tagName === 'SELECT' ? 'select' : input.type) : 'none';
        });
        if (kind === 'checkbox') return wrap.locator('input[type="checkbox"]').click();
        if (kind === 'select') {
            const select = wrap.locator('select');
            const now = await select.inputValue();
            const values = await select.locator('option').evaluateAll((o) => o.map((x) => x.value));
            return select.selectOption(values.find((v) => v !== now));
        }
        if (kind === 'range') {
            const input = wrap.locator('input[type="range"]');
            const [min, max, now] = await input.evaluate((i) => [i.min, i.max, i.value].map(Number));
            return input.fill(String(now === max ? min : max));
        }
        if (kind === 'number') {
            const input = wrap.locator('input[type="number"]');
            const now = Number((await input.inputValue()) || 0);
            await input.fill(String(now + 1));
            return input.press('Enter');
        }
        assert.fail(`${key}: no control to change`);
    }

    for (const row of CATALOGUE.blocks) {
        if (row.params.length === 0) continue;
        it(`${row.id}: offers what is used, marks what is not, and its changes reach the engine`, async () => {
            const key = keyOf(row);
            await page.evaluate((k) => window.quillorn.select(k), key);
            await page.click('.side-tab[data-panel="inspector"]');
            await page.locator('.inspector h2').first().waitFor();
            const shown = await controls();
            const byKey = new Map(shown.map((c) => [c.key, c]));

            for (const p of row.params) {
                const at = `${row.id}.${p.key}`;
                if (p.readBy === 'nothing') {
                    assert.equal(byKey.has(p.key), false, `${at}: nothing reads it, yet it has a control`);
                    continue;
                }
                if (!holdsNumber(p) || THROUGH_TARGET.has(p.key)) continue;
                const c = byKey.get(p.key);
                assert.ok(c, `${at}: no control`);
                const used = usedAtDefaults(row, p);
                assert.equal(c.unused, !used, `${at}: shown as ${c.unused ? 'not used' : 'used'}`);
                if (!used) assert.ok(c.notes.some((n) => n.startsWith('Used while ')), `${at}: says when it is used`);
                if (p.live === false)
                    assert.ok(c.notes.includes('Takes effect the next time the patch opens.'), `${at}: says when it is heard`);
            }

            // Every control, changed, reaches the processor's document and its engine.
            const before = (await doc()).blocks.find((b) => b.id === key).params ?? {};
            for (const c of shown) await change(c.key);
            await settle();
            await ask('render 2', 'level ');
            const after = (await doc()).blocks.find((b) => b.id === key).params ?? {};
            for (const c of shown) {
                const at = `${row.id}.${c.key}`;
                assert.notDeepEqual(after[c.key], before[c.key], `${at}: the document did not change`);
                if (c.key === 'target' || TURNING.has(at)) continue;
                const index = row.params.findIndex((p) => p.key === c.key);
                assert.equal(await engineValue(key, index), Number(after[c.key]), `${at}: the engine holds another value`);
            }
        });
    }
});
