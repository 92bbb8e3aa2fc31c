// The standalone application's settings file (~/.config/Quillorn.settings, JUCE's
// XML property file) for the smoke test: writes one with a given processor state,
// and reads the state back out.
//
//     node standalone_settings.mjs write <settings> <patch.json> [input]
//         a fresh settings file whose processor state is the patch document; with
//         "input", a device setup on JACK's "system" ports with the input on
//     node standalone_settings.mjs read <settings>
//         prints the saved processor state (a JSON document) on one line
//
// JUCE keeps the state as MemoryBlock::toBase64Encoding text: the byte count, a
// dot, then 6-bit groups taken from the bytes least significant bit first, each
// written as a character of its own 64-character table.
import fs from 'node:fs';

const table = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';

function encode(bytes) {
    const chars = Math.floor((bytes.length * 8 + 5) / 6);
    let out = `${bytes.length}.`;
    for (let i = 0; i < chars; ++i) {
        let value = 0;
        for (let b = 0; b < 6; ++b) {
            const bit = i * 6 + b;
            const byte = bit >> 3;
            if (byte < bytes.length && (bytes[byte] >> (bit & 7)) & 1) value |= 1 << b;
        }
        out += table[value];
    }
    return out;
}

function decode(text) {
    const dot = text.indexOf('.');
    const size = Number(text.slice(0, dot));
    if (dot < 1 || !Number.isInteger(size)) throw new Error('not a JUCE base-64 text');
    const bytes = Buffer.alloc(size);
    const body = text.slice(dot + 1);
    for (let i = 0; i < body.length; ++i) {
        const value = table.indexOf(body[i]);
        if (value < 0) throw new Error(`bad character ${body[i]}`);
        for (let b = 0; b < 6; ++b) {
            const bit = i * 6 + b;
            const byte = bit >> 3;
            if (byte < size && (value >> b) & 1) bytes[byte] |= 1 << (bit & 7);
        }
    }
    return bytes;
}

function xmlAttribute(text) {
    return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const [command, file, patchFile, withInput] = process.argv.slice(2);
if (command === 'write') {
    const state = fs.readFileSync(patchFile);
    let xml = '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n';
    xml += `  <VALUE name="filterState" val="${xmlAttribute(encode(state))}"/>\n`;
    if (withInput === 'input')
        xml += '  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" ' +
               'audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="256" ' +
               'audioDeviceInChans="11"/>\n  </VALUE>\n';
    xml += '</PROPERTIES>\n';
    fs.writeFileSync(file, xml);
} else if (command === 'read') {
    const xml = fs.readFileSync(file, 'utf8');
    const match = /<VALUE name="filterState" val="([^"]*)"/.exec(xml);
    if (!match) {
        console.error('standalone_settings: no saved state');
        process.exit(1);
    }
    console.log(JSON.stringify(JSON.parse(decode(match[1]).toString('utf8'))));
} else {
    console.error('usage: standalone_settings.mjs write <settings> <patch.json> [input] | read <settings>');
    process.exit(2);
}
