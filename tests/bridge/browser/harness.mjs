// Starts the native page harness and Chromium for browser tests, and reads what
// the harness reports.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.join(process.env.QUILLORN_PAGE_MODULES ?? '.', 'x.js'));
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.QUILLORN_CHROMIUM ?? '/usr/bin/chromium';
export const HARNESS = process.env.QUILLORN_HARNESS;

export class Harness {
    constructor(args) {
        this.lines = [];
        this.waiters = [];
        this.proc = spawn(HARNESS, args, { stdio: ['pipe', 'pipe', 'inherit'] });
        createInterface({ input: this.proc.stdout }).on('line', (line) => {
            this.lines.push(line);
            for (const w of [...this.waiters]) w();
        });
    }
    // Resolves with the first line (from `from` on) that `match` accepts.
    waitFor(match, timeoutMs = 10_000, from = 0) {
        return new Promise((resolve, reject) => {
            const check = () => {
                const hit = this.lines.slice(from).find(match);
                if (hit === undefined) return false;
                this.waiters = this.waiters.filter((w) => w !== check);
                clearTimeout(timer);
                resolve(hit);
                return true;
            };
            const timer = setTimeout(() => {
                this.waiters = this.waiters.filter((w) => w !== check);
                reject(new Error(`harness: nothing matched within ${timeoutMs} ms; last lines:\n${this.lines.slice(-5).join('\n')}`));
            }, timeoutMs);
            if (!check()) this.waiters.push(check);
        });
    }
    events(name) {
        const prefix = `event ${name} `;
        return this.lines.filter((l) => l.startsWith(prefix)).map((l) => JSON.parse(l.slice(prefix.length)));
    }
    async root() {
        return (await this.waitFor((l) => l.startsWith('root '))).slice(5);
    }
    send(line) {
        this.proc.stdin.write(line + '\n');
    }
    // Sends a line and waits until the harness has acted on it.
    async command(line) {
        const from = this.lines.length;
        this.send(line);
        await this.waitFor((l) => l === `done ${line}`, 10_000, from);
    }
    async stop() {
        this.proc.stdin.end('quit\n');
        await new Promise((r) => {
            const t = setTimeout(() => {
                this.proc.kill('SIGKILL');
                r();
            }, 3000);
            this.proc.on('exit', () => {
                clearTimeout(t);
                r();
            });
        });
    }
}

// Resolves with the first true value of `fn` (called every 50 ms), or rejects
// naming `what` after the time-out (generous: CI runs these beside other tests on
// two cores).
export async function waitUntil(fn, what, timeoutMs = 30_000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
        const v = await fn();
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

// Chromium with a fresh profile (Playwright makes one per launch and removes it).
export function launchBrowser() {
    return chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
        timeout: 30_000,
    });
}

// A fresh temporary folder.
export function fresh(name) {
    return mkdtempSync(path.join(tmpdir(), `quillorn-${name}-`));
}

// The real editor's harness (QUILLORN_HARNESS names quillorn_editor_harness) with
// a home folder of its own, no usage ping and no session bus, plus `env`.
export function startEditor(args = [], env = {}) {
    const home = fresh('editor-home');
    const saved = { ...process.env };
    Object.assign(process.env, { HOME: home, QUILLORN_NO_TELEMETRY: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:' }, env);
    delete process.env.XDG_MUSIC_DIR;
    const harness = new Harness(args);
    process.env = saved;
    return { harness, home };
}

// An init script for a page: the WebSockets it opens are kept in
// window.__sockets, where a test can close them (as when WebKit's network process
// ends under the page); while window.__refuseSockets is true, new ones go to a
// port where nothing listens, so the connection stays down.
export const KEEP_SOCKETS = () => {
    window.__sockets = [];
    const Plain = window.WebSocket;
    window.WebSocket = class extends Plain {
        constructor(url, ...rest) {
            super(window.__refuseSockets ? 'ws://127.0.0.1:9/' : url, ...rest);
            window.__sockets.push(this);
        }
    };
};

// A 16-bit mono WAV (one second unless said): a decaying sine.
export function wav(rate = 8000, seconds = 1) {
    const n = Math.round(rate * seconds);
    const b = Buffer.alloc(44 + 2 * n);
    b.write('RIFF', 0);
    b.writeUInt32LE(36 + 2 * n, 4);
    b.write('WAVEfmt ', 8);
    b.writeUInt32LE(16, 16);
    b.writeUInt16LE(1, 20);
    b.writeUInt16LE(1, 22);
    b.writeUInt32LE(rate, 24);
    b.writeUInt32LE(2 * rate, 28);
    b.writeUInt16LE(2, 32);
    b.writeUInt16LE(16, 34);
    b.write('data', 36);
    b.writeUInt32LE(2 * n, 40);
    for (let i = 0; i < n; ++i) b.writeInt16LE(Math.round(30000 * Math.exp((-4 * i) / n) * Math.sin(i * 0.2)), 44 + 2 * i);
    return b;
}
