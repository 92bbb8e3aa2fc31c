// World power as the user sees it: whether the world plays, from what the program
// reports ("ql_patch" after every load, "ql_hostState" whenever the mode or the
// host's transport changes), and the one road by which the toolbar and the settings
// start and stop it.
//
// The program's power mode: 0 stopped, 1 playing, 2 following the host transport
// (the world plays while the host plays). Modes 0 and 1 travel with a WorldPower
// command, since the mode alone does not switch the world.
import type { Bridge, Payload } from './bridge';
import * as cmd from './commands';

export interface PowerState {
    mode: number;
    hostPlaying: boolean;
    standalone: boolean; // the standalone application: no host transport to follow
}

export function isPlaying(s: PowerState): boolean {
    return s.mode === 2 ? s.hostPlaying : s.mode === 1;
}

// The words for the state, as the toolbar and the settings show them.
export function describe(s: PowerState): string {
    const playing = isPlaying(s) ? 'Playing' : 'Stopped';
    return s.mode === 2 ? `${playing} with the host` : playing;
}

// What to send for a choice of the user: the mode, and the world's power to go
// with it. Following the host sends the mode alone (the program then sends the
// transport's state itself); leaving it keeps the world as it is.
export function powerMessages(s: PowerState, choice: { play?: boolean; follow?: boolean }): { mode: number; power: boolean | null } {
    if (choice.follow === true) return { mode: 2, power: null };
    const on = choice.play ?? isPlaying(s);
    return { mode: on ? 1 : 0, power: on };
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

export class Power {
    state: PowerState = { mode: 1, hostPlaying: false, standalone: false };
    private views: (() => void)[] = [];
    private started = false;

    constructor(
        private readonly bridge: Bridge,
        private readonly send: (commands: cmd.UiCommand[]) => void,
    ) {
        bridge.on('ql_patch', (p) => this.fromPatch(p));
        bridge.on('ql_hostState', (p) => {
            if (typeof p.mode === 'number') this.state.mode = p.mode;
            this.state.hostPlaying = p.playing === true;
            this.render();
        });
    }

    private fromPatch(p: Payload): void {
        if (typeof p.powerMode === 'number') this.state.mode = p.powerMode;
        this.state.hostPlaying = p.hostPlaying === true;
        this.state.standalone = p.standalone === true;
        if (!this.started) {
            // A new page pushes the world's power once, as the program's mode says.
            this.started = true;
            if (this.state.mode !== 2) this.send([cmd.worldPower(0, this.state.mode === 1)]);
        }
        this.render();
    }

    // The one road for every control: the toolbar's button and the settings.
    choose(choice: { play?: boolean; follow?: boolean }): void {
        const m = powerMessages(this.state, choice);
        this.bridge.emit('ql_powerMode', { mode: m.mode });
        if (m.power !== null) this.send([cmd.worldPower(0, m.power)]);
    }

    toggle(): void {
        this.choose({ play: !isPlaying(this.state) });
    }

    private render(): void {
        for (const v of this.views) v();
    }

    private watch(update: () => void): void {
        this.views.push(update);
        update();
    }

    // The toolbar's play/stop button and the state beside it.
    toolbarView(): HTMLElement {
        const box = el('span', 'power-control');
        const button = el('button', 'power');
        button.type = 'button';
        button.addEventListener('click', () => this.toggle());
        const label = el('span', 'status power-state');
        box.append(button, label);
        this.watch(() => {
            const playing = isPlaying(this.state);
            button.textContent = playing ? '■ Stop' : '▶ Play';
            button.dataset.state = playing ? 'playing' : 'stopped';
            button.title = this.state.mode === 2
                ? 'The world follows the host transport; click to take it over'
                : playing ? 'Stop the world' : 'Start the world';
            label.textContent = describe(this.state);
            box.dataset.state = button.dataset.state;
            box.dataset.mode = String(this.state.mode);
        });
        return box;
    }

    // The settings' choice: play or stop, and, in a plug-in, following the host.
    settingsView(): HTMLElement {
        const box = el('fieldset', 'power-mode');
        box.append(el('legend', '', 'World'));
        const radios = (['play', 'stop'] as const).map((value) => {
            const l = el('label');
            const input = el('input');
            input.type = 'radio';
            input.name = 'power';
            input.value = value;
            input.addEventListener('change', () => {
                if (input.checked) this.choose({ play: value === 'play' });
            });
            l.append(input, value === 'play' ? ' Playing' : ' Stopped');
            box.append(l);
            return input;
        });
        const follow = el('label', 'follow');
        const check = el('input');
        check.type = 'checkbox';
        check.name = 'followHost';
        check.addEventListener('change', () => this.choose({ follow: check.checked }));
        follow.append(check, ' Follow the host transport (play while the host plays)');
        const note = el('p', 'hint follow-note');
        box.append(follow, note);
        this.watch(() => {
            const playing = isPlaying(this.state);
            radios[0].checked = playing;
            radios[1].checked = !playing;
            check.checked = this.state.mode === 2;
            // The standalone application has no host transport: the setting is offered
            // there only to leave it (a state saved by the plug-in may hold it).
            follow.hidden = this.state.standalone && this.state.mode !== 2;
            note.textContent = this.state.standalone
                ? 'The standalone application has no host transport to follow: start and stop the world here or with the toolbar’s button.'
                : this.state.mode === 2
                  ? `The host’s transport is ${this.state.hostPlaying ? 'playing' : 'stopped'}; choosing Playing or Stopped takes the world over.`
                  : '';
        });
        return box;
    }
}
