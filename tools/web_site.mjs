// node tools/web_site.mjs SITE SCENARIOS: finishes the static site in SITE once its files are in
// place: writes scenarios/index.json, the scenarios the page offers for each program (from the
// SCENARIOS folder, NAME.txt for program NAME, with the first line of its comment as its title),
// and puts beside every file a browser fetches a gzip (.gz) and a Brotli (.br) copy, which
// tools/web_serve.mjs sends to a browser that accepts them (as a host configured for
// precompressed files does). Files that do not get smaller (the font, already packed) get none.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const COMPRESSED = new Set(['.html', '.js', '.mjs', '.css', '.wasm', '.json', '.txt', '.map', '.lst', '.EXE', '.COM']);

function writeScenarioIndex(site, scenarios) {
    const index = {};
    for (const file of fs.readdirSync(scenarios).filter((f) => f.endsWith('.txt')).sort()) {
        const program = path.basename(file, '.txt').toUpperCase();
        if (!/^[A-Z0-9]+$/.test(program)) continue;  // parts of a longer story (NAME-1.txt) are not offered alone
        const first = fs.readFileSync(path.join(scenarios, file), 'utf8').split('\n')[0];
        const title = first.startsWith('#') ? first.replace(/^#\s*/, '') : file;
        (index[program] ??= []).push({ file: `scenarios/${file}`, title });
    }
    fs.writeFileSync(path.join(site, 'scenarios', 'index.json'), `${JSON.stringify(index, null, 1)}\n`);
}

function precompress(dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const file = path.join(dir, entry.name);
        if (entry.isDirectory()) {
            precompress(file);
            continue;
        }
        if (!COMPRESSED.has(path.extname(entry.name))) continue;
        const data = fs.readFileSync(file);
        const gzip = zlib.gzipSync(data, { level: 9 });
        const brotli = zlib.brotliCompressSync(data, {
            params: {
                [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
                [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
            },
        });
        if (gzip.length < data.length) fs.writeFileSync(`${file}.gz`, gzip);
        if (brotli.length < data.length) fs.writeFileSync(`${file}.br`, brotli);
    }
}

const [site, scenarios] = process.argv.slice(2);
if (!site || !scenarios) {
    console.error('usage: node tools/web_site.mjs SITE SCENARIOS');
    process.exit(2);
}
writeScenarioIndex(site, scenarios);
precompress(site);
