// One short glyph per block type, drawn inside the block and beside its name in
// the palette. Every type has its own, so a scene reads at any zoom: initials
// alone gave one "TO" to tone, toggle and touchpad.
import { BLOCKS } from './catalogue';

export const GLYPHS: Readonly<Record<string, string>> = {
    'source.audio-in': 'AI',
    'source.granular': 'GR',
    'source.microphone': 'MI',
    'source.noise': 'NO',
    'source.recorder': 'RE',
    'source.sample': 'SA',
    'source.sample-gen': 'SG',
    'source.stage': 'ST',
    'source.tone': 'TO',
    'source.wavetable': 'WT',
    'fx.arpeggiator': 'AR',
    'fx.auto-wah': 'AW',
    'fx.bit-crusher': 'BC',
    'fx.chomp': 'CM',
    'fx.chopper': 'CP',
    'fx.chord': 'CD',
    'fx.chorus': 'CS',
    'fx.compressor': 'CO',
    'fx.convolver': 'CV',
    'fx.distortion': 'DI',
    'fx.envelope': 'EN',
    'fx.eq': 'EQ',
    'fx.filter': 'FI',
    'fx.lfo': 'LF',
    'fx.phaser': 'PH',
    'fx.pitch-shifter': 'PS',
    'fx.random-note': 'RN',
    'fx.reverb': 'RV',
    'fx.scuzz': 'SZ',
    'fx.stereo-delay': 'DL',
    'fx.vibrato': 'VI',
    'fx.volume': 'VO',
    'power.chance': 'CH',
    'power.counter': 'CT',
    'power.emitter': 'EM',
    'power.gate': 'GA',
    'power.laser': 'LA',
    'power.power': 'PW',
    'power.prism': 'PR',
    'power.pulse': 'PU',
    'power.sound-laser': 'SL',
    'power.toggle': 'TG',
    'power.void': 'VD',
    'input.computer-keyboard': 'KB',
    'input.midi-controller': 'MD',
    'input.stage-in': 'SI',
    'input.touchpad': 'TP',
};

export function glyphOf(type: number): string {
    return GLYPHS[BLOCKS[type]?.id ?? ''] ?? '?';
}
