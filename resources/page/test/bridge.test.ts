import { describe, expect, it } from 'vitest';
import { Bridge, RequestTimeout, SAVE_TIMEOUT_MS, type Backend, type Clock } from '../src/bridge';

// A backend that records what the page emits and lets the test play the native side.
class FakeBackend implements Backend {
    sent: { name: string; payload: any }[] = [];
    listeners = new Map<string, ((p: unknown) => void)[]>();
    emitEvent(name: string, payload: unknown) {
        this.sent.push({ name, payload });
    }
    addEventListener(name: string, fn: (p: unknown) => void) {
        const list = this.listeners.get(name) ?? [];
        list.push(fn);
        this.listeners.set(name, list);
        return [name, fn];
    }
    removeEventListener() {}
    native(name: string, payload: unknown) {
        for (const fn of this.listeners.get(name) ?? []) fn(payload);
    }
}

class FakeClock implements Clock {
    now = 0;
    timers = new Map<number, { at: number; fn: () => void }>();
    next = 1;
    setTimeout(fn: () => void, ms: number) {
        const h = this.next++;
        this.timers.set(h, { at: this.now + ms, fn });
        return h;
    }
    clearTimeout(h: unknown) {
        this.timers.delete(h as number);
    }
    advance(ms: number) {
        this.now += ms;
        for (const [h, t] of [...this.timers]) if (t.at <= this.now) {
            this.timers.delete(h);
            t.fn();
        }
    }
}

function setup() {
    const backend = new FakeBackend();
    const clock = new FakeClock();
    return { backend, clock, bridge: new Bridge(backend, clock) };
}

describe('requests', () => {
    it('number requests from 1 and match replies by req, in any order', async () => {
        const { backend, bridge } = setup();
        const a = bridge.request('ql_patchList', {}, 'ql_patchList');
        const b = bridge.request('ql_patchRead', { path: '/p' }, 'ql_patchFile');
        expect(backend.sent.map((s) => s.payload.req)).toEqual([1, 2]);
        expect(backend.sent[1].payload).toEqual({ path: '/p', req: 2 });
        backend.native('ql_patchFile', { req: 2, text: 'x' });
        backend.native('ql_patchList', { req: 1, items: [] });
        await expect(a).resolves.toEqual({ req: 1, items: [] });
        await expect(b).resolves.toEqual({ req: 2, text: 'x' });
        expect(bridge.pendingCount()).toBe(0);
    });

    it('give up after the time-out; a late reply then counts as unrequested', async () => {
        const { backend, clock, bridge } = setup();
        const picked: unknown[] = [];
        bridge.onUnrequested('ql_patchFile', (p) => picked.push(p));
        const r = bridge.request('ql_patchRead', {}, 'ql_patchFile');
        clock.advance(9_999);
        expect(bridge.pendingCount()).toBe(1);
        clock.advance(1);
        await expect(r).rejects.toBeInstanceOf(RequestTimeout);
        backend.native('ql_patchFile', { req: 1, text: 'late' });
        expect(picked).toEqual([{ req: 1, text: 'late' }]);
    });

    it('a save waits half an hour', async () => {
        const { backend, clock, bridge } = setup();
        const r = bridge.request('ql_patchSave', { title: 't' }, 'ql_patchSaved', SAVE_TIMEOUT_MS);
        clock.advance(SAVE_TIMEOUT_MS - 1);
        backend.native('ql_patchSaved', { ok: true, path: '/x', req: 1 });
        await expect(r).resolves.toMatchObject({ ok: true });
    });

    it('replies without a matching req, or that are not objects, reach only the unrequested handler', () => {
        const { backend, bridge } = setup();
        const seen: unknown[] = [];
        bridge.onUnrequested('ql_patchFile', (p) => seen.push(p));
        void bridge.request('ql_patchRead', {}, 'ql_patchFile').catch(() => {});
        backend.native('ql_patchFile', { text: 'picked', mode: 'choose' });
        backend.native('ql_patchFile', { req: '1' });
        backend.native('ql_patchFile', 'garbage');
        expect(seen).toEqual([{ text: 'picked', mode: 'choose' }, { req: '1' }, {}]);
        expect(bridge.pendingCount()).toBe(1);
    });
});

describe('events', () => {
    it('a failing listener does not stop the others', () => {
        const { backend, bridge } = setup();
        const got: unknown[] = [];
        bridge.on('ql_hostState', () => {
            throw new Error('boom');
        });
        bridge.on('ql_hostState', (p) => got.push(p));
        const errors = console.error;
        console.error = () => {};
        try {
            backend.native('ql_hostState', { mode: 1, playing: false });
        } finally {
            console.error = errors;
        }
        expect(got).toEqual([{ mode: 1, playing: false }]);
    });

    it('registers one backend listener per event name', () => {
        const { backend, bridge } = setup();
        bridge.on('ql_snapshot', () => {});
        bridge.on('ql_snapshot', () => {});
        expect(backend.listeners.get('ql_snapshot')).toHaveLength(1);
    });
});
