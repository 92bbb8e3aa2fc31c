// The block catalogue as the page uses it: rows by type, parameters by index, and
// the slider a parameter row implies.
export { BLOCKS, BLOCK_KINDS, TRANSFORMS, findType, findParam } from 'virtual:quillorn-catalogue';
export type { BlockRow, ParamRow, TransformName } from 'virtual:quillorn-catalogue';
import { BLOCKS, type BlockRow, type ParamRow } from 'virtual:quillorn-catalogue';

// The categories in palette order, with their headings.
export const CATEGORIES: ReadonlyArray<{ id: string; title: string }> = [
    { id: 'source', title: 'Sources' },
    { id: 'fx', title: 'Effects' },
    { id: 'power', title: 'Power' },
    { id: 'input', title: 'Inputs' },
];

export function row(type: number): BlockRow | undefined {
    return Number.isInteger(type) ? BLOCKS[type] : undefined;
}

// Types that hold a sample ("track"): they get the sample panel and take drops.
const SAMPLERS = new Set(['source.sample', 'source.granular', 'fx.convolver', 'source.recorder', 'source.sample-gen']);
export function isSampler(typeId: string): boolean {
    return SAMPLERS.has(typeId);
}

// What control a parameter row gets in the inspector, and the wavetable names,
// live with the rest of how values are shown.
export { TABLE_NAMES, controlFor, type ControlKind } from './values';

// A slider value s (from min to max) as the parameter's value, and back. These
// are the engine's transforms, row for row.
export function sliderToValue(param: ParamRow, s: number): number {
    switch (param.transform) {
        case 'Identity':
            return s;
        case 'SubtractFrom':
            return param.k - s;
        case 'Minus':
            return s - param.k;
        case 'Divide':
            return s / param.k;
        default:
            return NaN;
    }
}

export function valueToSlider(param: ParamRow, v: number): number {
    switch (param.transform) {
        case 'Identity':
            return v;
        case 'SubtractFrom':
            return param.k - v;
        case 'Minus':
            return v + param.k;
        case 'Divide':
            return v * param.k;
        default:
            return NaN;
    }
}

// The host's normalised position 0..1 as a value: the slider range taken linearly,
// as host automation maps it. NaN for a row without a slider.
export function mapAutomation(param: ParamRow, x: number): number {
    if (param.transform === 'None') return NaN;
    const c = x < 0 ? 0 : x > 1 ? 1 : x;
    return sliderToValue(param, (param.max - param.min) * c + param.min);
}

// Where a value sits on the row's slider, 0..1 (not clamped; on a log slider a
// value at or below min gives 0). NaN for a row without a slider.
export function toSlider(param: ParamRow, value: number): number {
    if (param.transform === 'None') return NaN;
    const s = valueToSlider(param, value);
    const lo = param.min;
    const hi = param.max;
    if (!(lo < hi)) return NaN;
    if (lo > 0 && param.logScale) return Math.log2(Math.max(lo, s) / lo) / Math.log2(hi / lo);
    return (s - lo) / (hi - lo);
}

// The inverse of toSlider for the inspector's slider: a position 0..1 (clamped) as
// a value, exponential on a log slider.
export function fromSlider(param: ParamRow, position: number): number {
    if (param.transform === 'None') return NaN;
    const p = position < 0 ? 0 : position > 1 ? 1 : position;
    const lo = param.min;
    const hi = param.max;
    const s = lo > 0 && param.logScale ? lo * Math.pow(hi / lo, p) : lo + (hi - lo) * p;
    return sliderToValue(param, s);
}

// An angle in degrees brought into the row's value range by whole turns, so a dial
// that passes the end of its range comes round at the other end.
export function wrapAngle(param: ParamRow, value: number): number {
    const lo = Math.min(sliderToValue(param, param.min), sliderToValue(param, param.max));
    const span = Math.abs(param.max - param.min);
    if (!(span > 0) || !Number.isFinite(value)) return value;
    let v = (value - lo) % span;
    if (v < 0) v += span;
    return v + lo;
}

// The default of a numeric row (booleans as 1 and 0), as the engine starts it.
export function numericDefault(param: ParamRow): number {
    const d = param.default;
    return typeof d === 'number' ? d : typeof d === 'boolean' ? (d ? 1 : 0) : 0;
}
