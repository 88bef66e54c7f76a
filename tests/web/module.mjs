// The machine's WebAssembly module loaded in Node.js, as the page loads it in a browser, and
// dosrun (the native build) beside it, so that tests can hold the two side by side.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { dosrun, programs, site } from './browser.mjs';

// emscripten's glue (as Debian's 3.1.6 makes it) looks for CommonJS's require and __dirname
// when it finds itself in Node.js; an ES module has neither, so they are lent to it. `name`:
// the page's module, whose core notes no reads, or its full one (dosrun-full), which does.
export async function loadModule(name = 'dosrun') {
    globalThis.require ??= createRequire(import.meta.url);
    globalThis.__dirname ??= site;
    const { default: createDosrun } = await import(path.join(site, `${name}.mjs`));
    return createDosrun({ wasmBinary: fs.readFileSync(path.join(site, `${name}.wasm`)) });
}

export function program(name) {
    return {
        exe: new Uint8Array(fs.readFileSync(path.join(programs, `${name}.EXE`))),
        map: fs.readFileSync(path.join(programs, `${name}.map`), 'utf8'),
    };
}

// Runs the program to its end on the module, unpaced, with `scenario` (text).
export function runToEnd(pc, name, scenario = '') {
    const { exe, map } = program(name);
    const problem = pc.openError(`${name}.EXE`, exe, map, scenario, null, false);
    if (problem) throw new Error(problem);
    const run = new pc.WebRun(`${name}.EXE`, exe, map, scenario, null, false);
    run.setPaced(false);
    for (let turns = 0; run.advance() >= 0; ++turns) if (turns > 5000) throw new Error(`${name} did not end`);
    return run;
}

// dosrun --headless with `scenario` (text): its exit status and --screen file.
export function nativeRun(name, scenario, extra = []) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-web-'));
    try {
        const script = path.join(dir, 'scenario.txt');
        fs.writeFileSync(script, scenario);
        let status = 0;
        try {
            execFileSync(dosrun, ['--headless', '--script', script, '--screen', path.join(dir, 'screen.txt'), ...extra,
                path.join(programs, `${name}.EXE`)], { stdio: ['ignore', 'ignore', 'pipe'] });
        } catch (error) {
            if (error.status === null) throw error;
            status = error.status;
        }
        return { status, screen: fs.readFileSync(path.join(dir, 'screen.txt'), 'utf8') };
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}
