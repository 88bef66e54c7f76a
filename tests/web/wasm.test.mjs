// The machine built to WebAssembly against the native dosrun: the same programs with the same
// scenarios end with the same status on the same screen, cell for cell.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { root } from './browser.mjs';
import { loadModule, nativeRun, program, runToEnd } from './module.mjs';

const pc = await loadModule();
const scenario = (name) => fs.readFileSync(path.join(root, 'docs/scenarios', `${name}.txt`), 'utf8');

test('each program with its scenario ends as it does under dosrun', () => {
    const cases = [
        ['GREET', ''],
        ['STOPWARD', scenario('stopward')],
        ['CRITDEMO', scenario('critdemo')],
        ['MOUSEPOS', scenario('mousepos')],
        ['STOPWARD', 'type "abc"\nctrl-c\nkey Esc\n'],
        ['CRITDEMO', 'after 3 printed: printer offline\nkey a\n'],
        ['MOUSEPOS', 'mouse move 80 16\nmouse press left right\n'],
    ];
    for (const [name, text] of cases) {
        const run = runToEnd(pc, name, text);
        const native = nativeRun(name, text);
        assert.equal(run.exitStatus(), native.status, `${name}: exit status`);
        assert.equal(run.screenDump(), native.screen, `${name}: screen`);
        run.delete();
    }
});

test('a scenario that does not parse is refused with its line', () => {
    const { exe, map } = { exe: new Uint8Array(fs.readFileSync(path.join(root, 'build/programs/GREET.EXE'))), map: '' };
    assert.match(pc.openError('GREET.EXE', exe, map, 'type "x"\nfly away\n', null, false), /line 2/);
    assert.match(pc.openError('GREET.EXE', new Uint8Array([0x4d, 0x5a, 1]), map, '', null, false), /GREET\.EXE: /);
});

test('the page\'s chip is the 8086: a program built for the 80286 is refused as dosrun refuses it', () => {
    const exe = new Uint8Array(fs.readFileSync(path.join(root, 'build/fixtures/AT286.COM')));
    assert.match(pc.openError('AT286.COM', exe, '', '', null, false, '286'), /8086 alone/);
    assert.match(pc.openError('AT286.COM', exe, '', '', null, false, '386'), /8086 or 286/);
    const run = new pc.WebRun('AT286.COM', exe, '', '', null, false, '8086');
    run.setPaced(false);
    for (let turns = 0; run.advance() >= 0; ++turns) if (turns > 5000) throw new Error('did not end');
    assert.equal(run.exitStatus(), 126);
    run.delete();
});

test('what the session did replays under dosrun to the same screen', () => {
    const { exe, map } = { exe: new Uint8Array(fs.readFileSync(path.join(root, 'build/programs/STOPWARD.EXE'))),
        map: fs.readFileSync(path.join(root, 'build/programs/STOPWARD.map'), 'utf8') };
    const run = new pc.WebRun('STOPWARD.EXE', exe, map, '', null, false);
    run.setPaced(false);
    // Keys between slices, as a person types them: the recording notes where each came.
    for (const key of ['h', 'i', 'Ctrl+C', 'Space', 'Ctrl+Break']) {
        run.runInstructions(300000);
        assert.ok(run.key(key), key);
    }
    assert.ok(run.altCode(156));  // the pound sign
    run.runInstructions(300000);
    const recording = run.recording();
    assert.match(recording, /at instruction \d+: key h/);
    assert.match(recording, /^#   dosrun --script stopward-session\.txt STOPWARD$/m);
    const native = nativeRun('STOPWARD', recording);
    assert.equal(native.screen, run.screenDump());
    assert.match(run.screenDump(), /hi\^C ?/);
    assert.match(run.screenDump(), /£/);
    run.delete();
});

// A virtual second of the PC, in instructions (18.2 ticks of 16384).
const SECOND = 298_000;

// Runs `seconds` of the PC in steps of a tenth, each followed by `check`.
function runSeconds(run, seconds, check = () => {}) {
    for (let i = 0; i < seconds * 10 && !run.over(); ++i) {
        run.runInstructions(SECOND / 10);
        check();
    }
}

test('a program that only waits for input lets the page sleep until input comes', () => {
    for (const [name, input] of [['STOPWARD', (run) => run.key('a')], ['MOUSEPOS', (run) => run.mouseCell(10, 2)]]) {
        const { exe, map } = program(name);
        const run = new pc.WebRun(`${name}.EXE`, exe, map, '', null, false);
        run.setPaced(false);
        runSeconds(run, 0.5);
        assert.equal(run.waiting(), false, `${name}: it has only just started`);
        runSeconds(run, 1);
        assert.equal(run.waiting(), true, `${name}: a second of polling, nothing else`);
        assert.ok(input(run));
        assert.equal(run.waiting(), false, `${name}: an event wakes it`);
        runSeconds(run, 0.5);
        assert.equal(run.waiting(), false, `${name}: the event was half a second ago`);
        assert.match(run.screenDump(), name === 'STOPWARD' ? /\| ?a +\|/ : /X = +80 +Y = +16/);
        runSeconds(run, 1);
        assert.equal(run.waiting(), true, `${name}: waiting again`);
        run.delete();
    }
});

test('a program that times its wait, or a scenario with steps to come, keeps the page running', () => {
    const timeout = new Uint8Array(fs.readFileSync(path.join(root, 'build/fixtures/TIMEOUT.COM')));
    for (const [mode, how] of [[0, 'the BIOS tick count'], [1, 'a timer handler'], [2, "DOS's time"]]) {
        const exe = timeout.slice();
        exe[2] = mode;
        const run = new pc.WebRun('TIMEOUT.COM', exe, '', '', null, false);
        runSeconds(run, 8, () => assert.equal(run.waiting(), false, `timed by ${how}: never waiting`));
        assert.equal(run.exitStatus(), 1, `timed by ${how}: it timed out`);
        assert.match(run.screenDump(), /timed out/);
        run.delete();
    }
    const { exe, map } = program('STOPWARD');
    const run = new pc.WebRun('STOPWARD.EXE', exe, map, `at instruction ${4 * SECOND}: key z\n`, null, false);
    runSeconds(run, 3.5, () => assert.equal(run.waiting(), false, 'a step is still to come'));
    runSeconds(run, 2);
    assert.match(run.screenDump(), /\| ?z +\|/);
    assert.equal(run.waiting(), true, 'the scenario has played');
    run.delete();
});
