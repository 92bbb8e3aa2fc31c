// The inspector's controls for a block's parameters, in the words and units of
// values.ts: switches, named choices, sliders that snap where the parameter is a
// whole number, number boxes in the shown unit, the counter's row of steps, the
// LFO's target and a sample's region.
import { BLOCKS, findParam, fromSlider, numericDefault, sliderToValue, toSlider, valueToSlider, wrapAngle, type ParamRow } from './catalogue';
import { parseTarget } from './edits';
import type { Block, World } from './model';
import { LOADED_ONLY, controlFor, counterSteps, formatValue, inUse, labelOf, offered, patternOf, shownNumber, snap, styleOf, whenUsed, type ValueStyle } from './values';

// What the controls need of the page for one block.
export interface ControlHost {
    block: Block;
    world: World; // the block's world: the LFO's targets are found there
    value(index: number): number; // the parameter's number (the default when unset)
    set(index: number, value: number, sliding?: boolean): void; // sliding: a slider's move
    setTarget(target: string): void; // "<block key>:<parameter key>", or '' for none
}

const POSITIONS = 1000; // steps of a continuous slider

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

function typeId(b: Block): string {
    return BLOCKS[b.type].id;
}

// Rows that have a slider an LFO can move and host automation can drive.
export function isSliderRow(row: ParamRow): boolean {
    return row.transform !== 'None' && row.min < row.max && offered(row);
}

// The controls of a block's parameters, in catalogue order. Controls whose text
// depends on another parameter (the chord's degrees on its key, the counter's steps
// on steps, hits and rotate) follow it as it changes.
export function paramControls(host: ControlHost): HTMLElement[] {
    const rows = BLOCKS[host.block.type].params;
    const refreshers: (() => void)[] = [];
    const changed = () => refreshers.forEach((f) => f());
    const watched: ControlHost = {
        ...host,
        set: (i, v, sliding) => {
            host.set(i, v, sliding);
            changed();
        },
        setTarget: (t) => {
            host.setTarget(t);
            changed();
        },
    };
    const out: HTMLElement[] = [];
    rows.forEach((row, i) => {
        const c = paramControl(watched, row, i, refreshers);
        if (c) out.push(c);
    });
    return out;
}

function paramControl(host: ControlHost, row: ParamRow, i: number, refreshers: (() => void)[]): HTMLElement | null {
    const style = styleOf(typeId(host.block), row);
    // Nothing reads it: no control that would seem to work.
    if (!offered(row)) return null;
    if (style.control === 'hidden' || style.control === 'region') return null;
    if (style.control === 'target') return targetControl(host);
    if (style.control === 'pattern') {
        const c = patternControl(host, i);
        refreshers.push(c.refresh);
        return c.root;
    }
    const kind = controlFor(host.block.type, row);
    if (kind.kind === 'text') return null;
    const wrap = el('label', 'param');
    wrap.dataset.param = row.key;
    const name = el('span', 'pname', style.label);
    if (style.degree !== null) {
        const keyIndex = findParam(host.block.type, 'key');
        const relabel = () => (name.textContent = labelOf(style, host.value(keyIndex)));
        relabel();
        refreshers.push(relabel);
    }
    wrap.append(name);
    const value = host.value(i);
    if (kind.kind === 'switch') {
        const input = el('input');
        input.type = 'checkbox';
        input.checked = value !== 0;
        input.addEventListener('change', () => host.set(i, input.checked ? 1 : 0));
        wrap.append(input);
    } else if (kind.kind === 'choice') {
        wrap.append(choice(host, kind.options, i, value));
    } else if (kind.kind === 'number') {
        wrap.append(...numberBox(host, style, i, value));
    } else {
        wrap.append(...slider(host, row, style, i, value, kind.kind === 'angle'));
    }
    if (!row.live) wrap.append(el('span', 'pnote', LOADED_ONLY));
    return wrap;
}

// Marks the controls in `box` whose parameter the engine does not read with the
// block's values as they are now (a delay in beats while Sync is off): dimmed, with
// a note saying when it is used. They stay adjustable, for when it is.
export function markUse(box: HTMLElement, host: ControlHost): void {
    const t = host.block.type;
    for (const wrap of box.querySelectorAll<HTMLElement>('[data-param]')) {
        const i = findParam(t, wrap.dataset.param ?? '');
        const row = BLOCKS[t].params[i];
        if (!row || row.readWhen.length === 0) continue;
        const used = inUse(t, row, host.value);
        wrap.classList.toggle('unused', !used);
        let note = wrap.querySelector<HTMLElement>(':scope > .pnote.when');
        if (!used && !note) {
            note = el('span', 'pnote when', whenUsed(t, row));
            wrap.append(note);
        }
        if (note) note.hidden = used;
    }
}

function choice(host: ControlHost, options: ReadonlyArray<{ value: number; label: string }>, i: number, value: number): HTMLSelectElement {
    const select = el('select');
    for (const o of options) select.append(Object.assign(el('option', '', o.label), { value: String(o.value) }));
    // A value between the choices shows as the engine takes it (rounded, within range).
    const values = options.map((o) => o.value);
    const v = Math.min(Math.max(...values), Math.max(Math.min(...values), Math.round(value)));
    select.value = String(v);
    select.addEventListener('change', () => host.set(i, Number(select.value)));
    return select;
}

// A number typed in the shown unit (a percentage, milliseconds...).
function numberBox(host: ControlHost, style: ValueStyle, i: number, value: number): HTMLElement[] {
    const input = el('input');
    input.type = 'number';
    input.step = style.whole ? String(style.scale) : 'any';
    input.value = Number.isFinite(value) ? shownNumber(style, value).replace(/^\+/, '') : '';
    input.addEventListener('change', () => {
        const v = snap(style, Number(input.value) / style.scale);
        if (!Number.isFinite(v)) return;
        input.value = shownNumber(style, v).replace(/^\+/, '');
        host.set(i, v);
    });
    const box = el('span', 'pnumber');
    box.append(input, el('span', 'punit', style.noteBase !== null ? '' : style.unit));
    return [box];
}

function slider(host: ControlHost, row: ParamRow, style: ValueStyle, i: number, value: number, angle: boolean): HTMLElement[] {
    const input = el('input');
    input.type = 'range';
    const out = el('output', 'pvalue', formatValue(style, value));
    if (angle) input.classList.add('angle');
    // Whole-number rows step through the slider's own range one by one (their
    // transforms are all linear); the others move in fine positions.
    const stepped = style.whole && !row.logScale;
    if (stepped) {
        input.min = String(row.min);
        input.max = String(row.max);
        input.step = '1';
        const s = valueToSlider(row, value);
        input.value = String(Math.round(Number.isFinite(s) ? s : valueToSlider(row, numericDefault(row))));
    } else {
        input.min = '0';
        input.max = String(POSITIONS);
        const pos = toSlider(row, value);
        input.value = String(Math.round((Number.isFinite(pos) ? Math.min(1, Math.max(0, pos)) : 0) * POSITIONS));
    }
    const read = () => {
        let v = stepped ? sliderToValue(row, Number(input.value)) : fromSlider(row, Number(input.value) / POSITIONS);
        if (angle) v = wrapAngle(row, v);
        return snap(style, v);
    };
    input.addEventListener('input', () => {
        const v = read();
        out.textContent = formatValue(style, v);
        host.set(i, v, true);
    });
    if (angle)
        input.addEventListener('wheel', (e) => {
            e.preventDefault();
            const v = wrapAngle(row, host.value(i) + (e.deltaY < 0 ? 5 : -5));
            input.value = String(Math.round(Math.min(1, Math.max(0, toSlider(row, v))) * POSITIONS));
            out.textContent = formatValue(style, v);
            host.set(i, v, true);
        });
    return [input, out];
}

// ---- the counter's steps ------------------------------------------------------------

function patternControl(host: ControlHost, patternIndex: number): { root: HTMLElement; refresh: () => void } {
    const t = host.block.type;
    const [steps, hits, rotate] = ['steps', 'hits', 'rotate'].map((k) => findParam(t, k));
    const root = el('div', 'param pattern');
    root.dataset.param = 'pattern';
    const head = el('span', 'pname', 'Pattern');
    const row = el('div', 'steps');
    const note = el('p', 'hint');
    const even = el('button', '', 'Spread the hits evenly');
    even.type = 'button';
    even.dataset.action = 'even';
    even.addEventListener('click', () => host.set(patternIndex, -1));
    root.append(head, row, note, even);
    const refresh = () => {
        const pattern = host.value(patternIndex);
        const on = counterSteps(host.value(steps), host.value(hits), host.value(rotate), pattern);
        row.replaceChildren(
            ...on.map((lit, k) => {
                const b = el('button', lit ? 'step on' : 'step', String(k + 1));
                b.type = 'button';
                b.dataset.step = String(k);
                b.setAttribute('aria-pressed', String(lit));
                b.title = `Step ${k + 1}: ${lit ? 'lets the hit through' : 'holds it back'}`;
                b.addEventListener('click', () => {
                    // The first change starts from the steps as they sound now.
                    const next = counterSteps(host.value(steps), host.value(hits), host.value(rotate), host.value(patternIndex));
                    next[k] = !next[k];
                    host.set(patternIndex, patternOf(next));
                });
                return b;
            }),
        );
        const own = Math.round(pattern) >= 0;
        even.disabled = !own;
        note.textContent = own ? 'Your own steps: Hits and Rotate do not apply.' : 'The hits are spread evenly over the steps; click a step to set your own.';
    };
    refresh();
    return { root, refresh };
}

// ---- the LFO's target -----------------------------------------------------------------

function targetControl(host: ControlHost): HTMLElement {
    const root = el('div', 'param target');
    root.dataset.param = 'target';
    const blocks = el('select');
    blocks.name = 'targetBlock';
    const params = el('select');
    params.name = 'targetParam';
    const candidates = host.world.blocks.filter((b) => b !== host.block && BLOCKS[b.type].params.some(isSliderRow));
    blocks.append(Object.assign(el('option', '', 'Nothing'), { value: '' }));
    for (const b of candidates) blocks.append(Object.assign(el('option', '', `${BLOCKS[b.type].name} · ${b.key}`), { value: b.key }));
    const fillParams = (key: string, chosen: string) => {
        params.replaceChildren();
        const b = host.world.byKey(key);
        params.disabled = !b;
        if (!b) return '';
        for (const row of BLOCKS[b.type].params)
            if (isSliderRow(row)) params.append(Object.assign(el('option', '', styleOf(typeId(b), row).label), { value: row.key }));
        const keys = [...params.options].map((o) => o.value);
        params.value = keys.includes(chosen) ? chosen : keys[0] ?? '';
        return params.value;
    };
    const current = parseTarget(host.block.params.target);
    blocks.value = current && candidates.some((b) => b.key === current.key) ? current.key : '';
    fillParams(blocks.value, current?.param ?? '');
    blocks.addEventListener('change', () => {
        const param = fillParams(blocks.value, params.value);
        host.setTarget(blocks.value && param ? `${blocks.value}:${param}` : '');
    });
    params.addEventListener('change', () => host.setTarget(blocks.value ? `${blocks.value}:${params.value}` : ''));
    root.append(
        el('span', 'pname', 'Moves'),
        blocks,
        params,
        el('p', 'hint', 'The LFO moves its target while the two are linked (placed close together).'),
    );
    return root;
}

// ---- a sample's region ----------------------------------------------------------------

const REGION = ['startPosition', 'endPosition', 'loopStart', 'loopEnd'];

// Start, end and loop points in seconds, over the sample's length when it is known.
export function regionControls(host: ControlHost, duration: number | undefined): HTMLElement | null {
    const t = host.block.type;
    const indexes = REGION.map((k) => findParam(t, k));
    if (indexes.some((i) => i < 0)) return null;
    const box = el('div', 'region');
    REGION.forEach((key, n) => {
        const i = indexes[n];
        const row = BLOCKS[t].params[i];
        const style = styleOf(typeId(host.block), row);
        const wrap = el('label', 'param');
        wrap.dataset.param = key;
        wrap.append(el('span', 'pname', style.label));
        const value = host.value(i);
        // An end at 0 plays to the end of the sample.
        const show = (v: number) => (key === 'endPosition' && !(v > 0) ? 'End of the sample' : formatValue(style, v));
        if (duration !== undefined && duration > 0) {
            const input = el('input');
            input.type = 'range';
            input.min = '0';
            input.max = String(POSITIONS);
            const shown = key === 'endPosition' && !(value > 0) ? duration : value;
            input.value = String(Math.round(Math.min(1, Math.max(0, shown / duration)) * POSITIONS));
            const out = el('output', 'pvalue', show(value));
            input.addEventListener('input', () => {
                const v = (Number(input.value) / POSITIONS) * duration;
                out.textContent = show(v);
                host.set(i, v, true);
            });
            wrap.append(input, out);
        } else {
            wrap.append(...numberBox(host, style, i, value));
        }
        box.append(wrap);
    });
    return box;
}
