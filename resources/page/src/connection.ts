// The page's connection to the program, as the bridge reports it: when it drops
// (WebKit's network process ended, say) the page says so over everything and takes
// no input, since nothing it did would reach the program; when the bridge has
// opened it again, the page asks the program for the state it missed. The page
// itself lives on: its scene, its view and its undo history stay.
import type { Bridge } from './bridge';
import './connection.css';

export class Connection {
    readonly root = document.createElement('div');
    private down = false;

    // `back` runs once the connection is open again.
    constructor(bridge: Bridge, back: () => void) {
        this.root.className = 'connection-lost';
        this.root.hidden = true;
        this.root.setAttribute('role', 'alert');
        const text = document.createElement('p');
        text.textContent = 'The connection to Quillorn was lost. Reconnecting…';
        this.root.append(text);
        bridge.on('__disconnected', () => this.show(true));
        bridge.on('__reconnected', () => {
            this.show(false);
            back();
        });
        // The overlay takes the pointer; the keys are held back here, before any
        // of the page's own handlers.
        for (const type of ['keydown', 'keyup', 'keypress'])
            window.addEventListener(
                type,
                (e) => {
                    if (!this.down) return;
                    e.preventDefault();
                    e.stopImmediatePropagation();
                },
                true,
            );
    }

    // Whether the connection is down: nothing sent now would reach the program.
    get lost(): boolean {
        return this.down;
    }

    private show(down: boolean): void {
        this.down = down;
        this.root.hidden = !down;
    }
}
