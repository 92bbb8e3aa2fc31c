// The page's side of the bridge: named events with one JSON payload each, carried
// by window.__JUCE__.backend, plus numbered requests with time-outs.
//
// A request carries "req" (1, 2, 3 ... per page load) and waits for the reply
// event with the same "req"; after its time-out it gives up, and a reply that
// arrives later, or that no request waits for, goes to the unrequested handler of
// its event (an unrequested "ql_patchFile" is a picked file; the others are
// dropped).

export interface Backend {
    emitEvent(name: string, payload: unknown): void;
    addEventListener(name: string, fn: (payload: unknown) => void): unknown;
    removeEventListener(token: unknown): void;
}

export type Payload = Record<string, unknown>;

export const REQUEST_TIMEOUT_MS = 10_000;
export const SAVE_TIMEOUT_MS = 1_800_000;

export class RequestTimeout extends Error {
    constructor(readonly event: string, readonly req: number) {
        super(`${event} ${req}: no reply`);
    }
}

export interface Clock {
    setTimeout(fn: () => void, ms: number): unknown;
    clearTimeout(handle: unknown): void;
}

const realClock: Clock = {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

interface Pending {
    resolve(payload: Payload): void;
    reject(error: Error): void;
    timer: unknown;
}

// A payload as an object: anything else reads as an empty one, so every member
// takes its default.
export function asObject(value: unknown): Payload {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Payload) : {};
}

export class Bridge {
    private nextReq = 1;
    // reply event name -> req -> pending request
    private pending = new Map<string, Map<number, Pending>>();
    private listeners = new Map<string, Set<(p: Payload) => void>>();
    private unrequested = new Map<string, (p: Payload) => void>();
    private attached = new Set<string>();

    constructor(private readonly backend: Backend, private readonly clock: Clock = realClock) {}

    emit(name: string, payload: Payload = {}): void {
        this.backend.emitEvent(name, payload);
    }

    // Calls fn with every payload of the event (as an object). Returns a function
    // that removes it.
    on(name: string, fn: (payload: Payload) => void): () => void {
        this.attach(name);
        let set = this.listeners.get(name);
        if (!set) this.listeners.set(name, (set = new Set()));
        set.add(fn);
        return () => set!.delete(fn);
    }

    // What to do with a reply whose "req" no request waits for.
    onUnrequested(replyName: string, fn: (payload: Payload) => void): void {
        this.attach(replyName);
        this.unrequested.set(replyName, fn);
    }

    // Sends `name` with a fresh "req" and resolves with the `replyName` payload that
    // carries it, or rejects with RequestTimeout.
    request(name: string, payload: Payload, replyName: string, timeoutMs = REQUEST_TIMEOUT_MS): Promise<Payload> {
        this.attach(replyName);
        const req = this.nextReq++;
        let waiting = this.pending.get(replyName);
        if (!waiting) this.pending.set(replyName, (waiting = new Map()));
        const table = waiting;
        const promise = new Promise<Payload>((resolve, reject) => {
            const timer = this.clock.setTimeout(() => {
                table.delete(req);
                reject(new RequestTimeout(name, req));
            }, timeoutMs);
            table.set(req, { resolve, reject, timer });
        });
        this.emit(name, { ...payload, req });
        return promise;
    }

    pendingCount(): number {
        let n = 0;
        for (const t of this.pending.values()) n += t.size;
        return n;
    }

    private attach(name: string): void {
        if (this.attached.has(name)) return;
        this.attached.add(name);
        this.backend.addEventListener(name, (raw) => this.dispatch(name, raw));
    }

    private dispatch(name: string, raw: unknown): void {
        const payload = asObject(raw);
        const waiting = this.pending.get(name);
        let handled = false;
        if (waiting && typeof payload.req === 'number') {
            const p = waiting.get(payload.req);
            if (p) {
                waiting.delete(payload.req);
                this.clock.clearTimeout(p.timer);
                p.resolve(payload);
                handled = true;
            }
        }
        if (!handled) this.unrequested.get(name)?.(payload);
        const set = this.listeners.get(name);
        if (set) for (const fn of [...set]) {
            try {
                fn(payload);
            } catch (e) {
                console.error(`${name} listener failed`, e);
            }
        }
    }
}
