// Frame time of the page's scene: 512 blocks and 4096 moving particles, drawn in
// headless Chromium (software rendering, as in CI), through the real page server
// and the native harness. Prints milliseconds per frame and frames per second.
//
//     node bench/page/frame_time.mjs <build dir>
import path from 'node:path';

const build = path.resolve(process.argv[2] ?? 'build/test');
process.env.QUILLORN_HARNESS ??= path.join(build, 'tests/bridge/quillorn_page_harness');
process.env.QUILLORN_PAGE_MODULES ??= path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../resources/page/node_modules');
const { Harness, launchBrowser } = await import('../../tests/bridge/browser/harness.mjs');

const harness = new Harness(['world']);
const root = await harness.root();
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.goto(root);
await harness.waitFor((l) => l.startsWith('event ql_ready '));

const result = await page.evaluate(async () => {
    const app = window.quillorn;
    // Only the frames below are drawn: the harness's own snapshots are ignored.
    app.onSnapshot = () => {};
    const w = app.world;
    // 512 blocks on a 32 x 16 grid, every category.
    for (let i = 0; i < 512; ++i)
        w.add({ key: `k${i}`, type: i % 47, x: (i % 32) * 3 - 48, y: Math.floor(i / 32) * 3 - 24, params: {}, id: 1000 + i });
    app.setView({ x: 0, y: 0, zoom: 0.62 });
    const particles = new Float32Array(4096 * 3);
    const powered = new Uint32Array(256).map((_, i) => 1000 + 2 * i);
    const connections = new Uint32Array(1024).map((_, i) => 1000 + (i % 512));
    const frame = (t) => {
        for (let i = 0; i < 4096; ++i) {
            const a = i * 0.37 + t * 0.002;
            particles[3 * i] = Math.cos(a) * (10 + (i % 40)) ;
            particles[3 * i + 1] = Math.sin(a) * (6 + (i % 20));
            particles[3 * i + 2] = 2 + (i % 100) / 100;
        }
        app.snapshot = { view: 0, particles, connections, powered, beams: new Float32Array(0), playheads: new Float32Array(0), monitors: new Float32Array(0) };
    };
    // Frames as the browser shows them: one new snapshot and one draw per
    // animation frame for 3 s (the display's rate caps it at 60).
    const times = [];
    const draws = [];
    await new Promise((resolve) => {
        const start = performance.now();
        const step = (t) => {
            frame(t);
            const d0 = performance.now();
            app.drawNow();
            draws.push(performance.now() - d0);
            times.push(t);
            if (t - start < 3000) requestAnimationFrame(step);
            else resolve();
        };
        requestAnimationFrame(step);
    });
    const fps = (times.length - 1) / ((times.at(-1) - times[0]) / 1000);
    draws.sort((a, b) => a - b);
    const drawMs = draws[Math.floor(draws.length / 2)];
    return { drawMs, fps };
});
console.log(`scene of 512 blocks and 4096 particles: ${result.drawMs.toFixed(2)} ms to record a frame (median), ${result.fps.toFixed(1)} frames per second shown`);
await browser.close();
await harness.stop();
