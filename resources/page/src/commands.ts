// The command objects that "ql_commands" carries. Types and parameters travel as
// their catalogue row and index; ids are engine block ids; "stage" 0 is the main
// world, otherwise the engine id of the stage block whose world is addressed.

export const Kind = {
    AddBlock: 0,
    RemoveBlock: 1,
    MoveBlock: 2,
    SetParam: 3,
    NoteOn: 4,
    NoteOff: 5,
    SetMaster: 6,
    Press: 7,
    NoteExpression: 8,
    Tempo: 9,
    WorldPower: 10,
    Relink: 11,
    Reset: 12,
} as const;

export interface UiCommand {
    type: number;
    id?: number;
    blockType?: number;
    x?: number;
    y?: number;
    param?: number;
    value?: number;
    stage?: number;
    key?: string;
}

// The computer keyboard's catalogue row: page notes are addressed to every block
// of that type.
export const COMPUTER_KEYBOARD = 43;

function at(stage: number, cmd: UiCommand): UiCommand {
    if (stage !== 0) cmd.stage = stage;
    return cmd;
}

export function addBlock(stage: number, id: number, blockType: number, x: number, y: number, key: string): UiCommand {
    return at(stage, { type: Kind.AddBlock, id, blockType, x, y, key });
}

export function removeBlock(stage: number, id: number): UiCommand {
    return at(stage, { type: Kind.RemoveBlock, id });
}

export function moveBlock(stage: number, id: number, x: number, y: number): UiCommand {
    return at(stage, { type: Kind.MoveBlock, id, x, y });
}

export function setParam(stage: number, id: number, param: number, value: number): UiCommand {
    return at(stage, { type: Kind.SetParam, id, param, value });
}

export function relink(stage: number, a: number, b: number): UiCommand {
    return at(stage, { type: Kind.Relink, id: a, value: b });
}

export function press(stage: number, id: number, hold: boolean): UiCommand {
    return at(stage, { type: Kind.Press, id, value: hold ? 1 : 0 });
}

// World power; switching off with keepParticles leaves the particles in place.
export function worldPower(stage: number, on: boolean, keepParticles = false): UiCommand {
    return at(stage, { type: Kind.WorldPower, value: on ? 1 : 0, x: !on && keepParticles ? 1 : 0 });
}

export function keyboardNote(on: boolean, note: number): UiCommand {
    return on
        ? { type: Kind.NoteOn, id: 0, blockType: COMPUTER_KEYBOARD, x: 0, param: note, value: 1 }
        : { type: Kind.NoteOff, id: 0, blockType: COMPUTER_KEYBOARD, x: 0, param: note, value: 0 };
}

// The dimensions of NoteExpression (its "y").
export const Expression = { Bend: 0, Pressure: 1, Slide: 2 } as const;

// A note for one controller block: channel in "x" (0 to 15), note in "param".
export function note(stage: number, on: boolean, id: number, blockType: number, channel: number, noteNumber: number): UiCommand {
    return at(stage, { type: on ? Kind.NoteOn : Kind.NoteOff, id, blockType, x: channel, param: noteNumber, value: on ? 1 : 0 });
}

// Bend in semitones, pressure and slide from 0 to 1, for the voice of one note.
export function expression(stage: number, id: number, blockType: number, channel: number, noteNumber: number, dimension: number, value: number): UiCommand {
    return at(stage, { type: Kind.NoteExpression, id, blockType, x: channel, y: dimension, param: noteNumber, value });
}

// Keys name blocks across reloads. The page names blocks without "/" (a slash
// separates a stage's key from its inner block's) and never reuses a key of its
// list.
export function freshKey(taken: ReadonlySet<string>, id: number): string {
    const base = `b${id}`;
    if (!taken.has(base)) return base;
    for (let n = 2; ; ++n) {
        const key = `${base}-${n}`;
        if (!taken.has(key)) return key;
    }
}

// A new engine id: above every id the world has used in this page's lifetime,
// so a block removed a moment ago (whose removal may still be queued) is never
// confused with a new one.
export function freshId(used: Iterable<number>, floor = 0): number {
    let max = floor;
    for (const id of used) if (id > max) max = id;
    return max + 1;
}
