// The keys and gestures the page answers to, listed where a musician looks for
// them (the toolbar's Keys button).

export interface KeyHelp {
    keys?: readonly string[]; // keys to press (any one of them, or a row)
    gesture?: string; // or something done with the pointer
    does: string;
}

export const NOTE_KEYS_SHOWN = ['A', 'W', 'S', 'E', 'D', 'F', 'T', 'G', 'Y', 'H', 'U', 'J', 'K', 'O', 'L', 'P', ';'];

export const KEY_HELP: readonly KeyHelp[] = [
    { keys: NOTE_KEYS_SHOWN, does: 'Play notes from middle C up, through a Computer Keyboard block' },
    { keys: ['Z', 'X'], does: 'Octave down, up' },
    { keys: ['0'], does: 'Zoom to fit the whole patch' },
    { keys: ['Delete', 'Backspace'], does: 'Remove the selected block' },
    { keys: ['Esc'], does: 'Deselect; leave a stage; cancel a drag from the palette' },
    { gesture: 'Click in the palette, or Enter on it', does: 'Add a block in free space near the middle, linked to nothing' },
    { gesture: 'Drag from the palette', does: 'Place a block where you drop it; its catchment and the links it would make show while you drag' },
    { gesture: 'Drag a block', does: 'Move it; dropped on another block, it moves aside' },
    { gesture: 'Drag the background, scroll', does: 'Pan, zoom' },
    { gesture: 'Double-click a stage', does: 'Enter its world' },
    { gesture: 'Touchpad: press, slide across, up and down', does: 'Play a note, bend it, change its timbre' },
];

export function keysPanel(): HTMLElement {
    const box = document.createElement('section');
    box.className = 'keys-help';
    box.hidden = true;
    const head = document.createElement('h2');
    head.textContent = 'Keys and gestures';
    const list = document.createElement('dl');
    for (const k of KEY_HELP) {
        const dt = document.createElement('dt');
        if (k.keys)
            for (const key of k.keys) {
                const kbd = document.createElement('kbd');
                kbd.textContent = key;
                dt.append(kbd);
            }
        else dt.textContent = k.gesture ?? '';
        const dd = document.createElement('dd');
        dd.textContent = k.does;
        list.append(dt, dd);
    }
    box.append(head, list);
    return box;
}
