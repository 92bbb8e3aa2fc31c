// Starts the native page harness and Chromium for browser tests, and reads what
// the harness reports.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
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
// naming `what` after the time-out.
export async function waitUntil(fn, what, timeoutMs = 10_000) {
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
