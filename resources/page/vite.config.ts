// Builds the page into dist/: index.html and the hashed scripts and style sheet it
// loads, all at the root (the resource server serves by file name alone).
//
// The block catalogue comes from the same generator the engine's build runs, as
// the virtual module "virtual:quillorn-catalogue", so the page and the engine read
// one data file and agree row for row.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const catalogueDir = path.resolve(here, '../../engine/catalogue');

function catalogue(): Plugin {
    const id = 'virtual:quillorn-catalogue';
    const resolved = '\0' + id;
    return {
        name: 'quillorn-catalogue',
        resolveId(source) {
            return source === id ? resolved : null;
        },
        async load(source) {
            if (source !== resolved) return null;
            const dataPath = path.join(catalogueDir, 'blocks.json');
            this.addWatchFile(dataPath);
            const generator = await import(path.join(catalogueDir, 'generate.mjs'));
            const files: Map<string, string> = generator.generate(JSON.parse(readFileSync(dataPath, 'utf8')));
            return files.get('web/catalogue.js');
        },
    };
}

export default defineConfig({
    base: './',
    plugins: [catalogue()],
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        assetsDir: '',
        target: 'es2020',
        modulePreload: false,
        reportCompressedSize: false,
    },
    test: {
        include: ['test/**/*.test.ts'],
        environment: 'node',
        // Generous: CI runs these beside the native tests, and the document tests
        // read patches of 100,000 blocks.
        testTimeout: 60_000,
    },
});
