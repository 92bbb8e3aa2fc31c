// The generated block catalogue (engine/catalogue/generate.mjs), served by the
// build as a virtual module.
declare module 'virtual:quillorn-catalogue' {
    export type TransformName = 'None' | 'Identity' | 'SubtractFrom' | 'Minus' | 'Divide';
    export interface ParamRow {
        readonly key: string;
        readonly default: number | boolean | string | null | Readonly<Record<string, unknown>>;
        readonly unit: string;
        readonly transform: TransformName;
        readonly min: number;
        readonly max: number;
        readonly k: number;
        readonly logScale: boolean;
        // Who reads it: the engine, only the page, only the processor, or nothing.
        readonly readBy: 'engine' | 'page' | 'processor' | 'nothing';
        // false: the engine takes a change only when the block is made or loaded.
        readonly live: boolean;
        // The engine reads it only while each named parameter (held as a whole
        // number; a switch as 0 or 1) is one of the values.
        readonly readWhen: ReadonlyArray<{ readonly key: string; readonly values: ReadonlyArray<number> }>;
    }
    export interface BlockRow {
        readonly type: number;
        readonly id: string;
        readonly name: string;
        readonly category: string;
        readonly description: string;
        readonly v1Type: string;
        readonly kind: string;
        readonly catchment: number;
        readonly draft: boolean;
        readonly outline: ReadonlyArray<readonly [number, number]>;
        readonly params: ReadonlyArray<ParamRow>;
    }
    export const BLOCK_KINDS: ReadonlyArray<string>;
    export const TRANSFORMS: ReadonlyArray<TransformName>;
    export const BLOCKS: ReadonlyArray<BlockRow>;
    export function findType(id: string): number;
    export function findParam(type: number, key: string): number;
}
