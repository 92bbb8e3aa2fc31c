import { describe, expect, it } from 'vitest';
import { Bridge, type Backend } from '../src/bridge';
import { Kind, type UiCommand } from '../src/commands';
import { Power, describe as words, isPlaying, powerMessages, type PowerState } from '../src/power';

class FakeBackend implements Backend {
    sent: [string, any][] = [];
    listeners = new Map<string, ((p: unknown) => void)[]>();
    emitEvent(name: string, payload: unknown) {
        this.sent.push([name, payload]);
    }
    addEventListener(name: string, fn: (p: unknown) => void) {
        this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
        return fn;
    }
    removeEventListener() {}
    native(name: string, payload: unknown) {
        for (const fn of this.listeners.get(name) ?? []) fn(payload);
    }
}

const state = (mode: number, hostPlaying = false): PowerState => ({ mode, hostPlaying, standalone: false });

describe('world power', () => {
    it('says what the world does, from the mode and the host transport', () => {
        const table: [PowerState, boolean, string][] = [
            [state(0), false, 'Stopped'],
            [state(1), true, 'Playing'],
            [state(2, false), false, 'Stopped with the host'],
            [state(2, true), true, 'Playing with the host'],
        ];
        for (const [s, playing, text] of table) {
            expect(isPlaying(s)).toBe(playing);
            expect(words(s)).toBe(text);
        }
    });

    it('sends the mode with the power that goes with it', () => {
        const table: [PowerState, { play?: boolean; follow?: boolean }, { mode: number; power: boolean | null }][] = [
            [state(1), { play: false }, { mode: 0, power: false }],
            [state(0), { play: true }, { mode: 1, power: true }],
            [state(2, true), { play: false }, { mode: 0, power: false }],
            [state(1), { follow: true }, { mode: 2, power: null }],
            // Leaving the host keeps the world as the host left it.
            [state(2, true), { follow: false }, { mode: 1, power: true }],
            [state(2, false), { follow: false }, { mode: 0, power: false }],
        ];
        for (const [s, choice, out] of table) expect(powerMessages(s, choice), JSON.stringify([s, choice])).toEqual(out);
    });

    it('takes one road for every control, and pushes the start power once, as the mode says', () => {
        for (const [mode, push] of [[0, [false]], [1, [true]], [2, []]] as [number, boolean[]][]) {
            const backend = new FakeBackend();
            const sent: UiCommand[] = [];
            const power = new Power(new Bridge(backend), (c) => sent.push(...c));
            backend.native('ql_patch', { patch: '{}', powerMode: mode, hostPlaying: false, standalone: true });
            backend.native('ql_patch', { patch: '{}', powerMode: mode, hostPlaying: false, standalone: true });
            expect(sent.map((c) => c.value === 1), `mode ${mode}`).toEqual(push);
            expect(sent.every((c) => c.type === Kind.WorldPower && !c.stage)).toBe(true);
            expect(power.state.standalone).toBe(true);
        }
        const backend = new FakeBackend();
        const bridge = new Bridge(backend);
        const order: string[] = [];
        const power = new Power(bridge, (c) => order.push(`power ${c[0].value} ${c[0].x}`));
        backend.emitEvent = (name, payload) => order.push(`${name} ${JSON.stringify(payload)}`);
        backend.native('ql_hostState', { mode: 1, playing: false });
        power.toggle();
        backend.native('ql_hostState', { mode: 0, playing: false });
        expect(isPlaying(power.state)).toBe(false);
        power.choose({ follow: true });
        // The mode goes first: a stop arriving in mode 2 would be dropped.
        expect(order).toEqual(['ql_powerMode {"mode":0}', 'power 0 0', 'ql_powerMode {"mode":2}']);
    });
});
