// The debugger in the page: the terminal's, on the same core. Stopped at break_trap by a
// Ctrl-Break, taken back ten instructions and forward again, it shows the registers the
// terminal's debugger (dosrun --debug-script) shows at the same counts, replaying the session the
// page recorded; its buttons move as the commands they stand for.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { DESKTOP, dosrun, openBrowser, waitForEnd, waitForScreen } from './browser.mjs';

let browser;
before(async () => { browser = await openBrowser(DESKTOP); });
after(async () => { await browser?.close(); });

const count = (page) => page.evaluate(() => window.dosrunPage.run.instructions());
// The registers as both debuggers write them, without the marks of what changed (those depend
// on where each stopped before).
const registers = (text) => text.split('\n').filter((l) => /^(AX|DS)=/.test(l)).map((l) => l.replace(/\*/g, ' ').trimEnd()).join('\n');

async function command(page, line) {
    await page.locator('#dbg-command').fill(line);
    await page.locator('#dbg-command').press('Enter');
}

async function open(query) {
    const page = await browser.page(query);
    await page.waitForFunction(() => document.body.dataset.firstScreen && window.dosrunPage.debugPanel.panel);
    await page.locator('#debug-panel summary').click();
    return page;
}

test('at break_trap on a Ctrl-Break, back 10 and forward again, the registers are the terminal debugger\'s', async () => {
    const page = await open('?program=STOPWARD');
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    await command(page, 'break break_trap');
    await page.locator('#dbg-continue').click();
    assert.equal(await page.evaluate(() => window.dosrunPage.run.debugging()), false, 'the PC runs on');
    await page.keyboard.type('dos');
    await page.locator('#break').click();
    await page.waitForFunction(() => window.dosrunPage.run.debugging(), null, { timeout: 10000 });
    assert.match(await page.locator('#dbg-log').textContent(), /-- breakpoint 1 \(break_trap\)\ninstruction \d+ {2}0253:0139 break_trap {2}push bx/);
    assert.match(await page.locator('#dbg-code').textContent(), /=> 0253:0139 {2}53 {17}push bx/);
    assert.equal(await page.locator('#dbg-source').textContent(), 'break_capture.inc:86  push bx', 'the source line, from the listing');
    assert.match(await page.locator('#dbg-stack').textContent(), /INT 1Bh frame: IP, back to F000:0150 \(the BIOS keyboard interrupt\)/);
    assert.match(await page.locator('#dbg-vectors').textContent(), /1Bh {2}0253:0139 {2}the program: break_trap/);
    const at = await count(page);
    const there = registers(await page.locator('#dbg-regs').textContent());
    await command(page, 'back 10');
    assert.equal(await count(page), at - 10);
    const before10 = registers(await page.locator('#dbg-regs').textContent());
    await command(page, 'step 10');
    assert.equal(await count(page), at);
    assert.equal(registers(await page.locator('#dbg-regs').textContent()), there, 'forward again, the same registers');

    // The terminal's debugger over the session the page recorded, at the same counts.
    const recording = await page.evaluate(() => window.dosrunPage.run.recording());
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-web-debug-'));
    try {
        fs.writeFileSync(path.join(dir, 'session.txt'), recording);
        fs.writeFileSync(path.join(dir, 'back.dbg'), 'break break_trap\ncontinue\nwhere\nregs\nback 10\nregs\nstep 10\nregs\nquit\n');
        const native = spawnSync(dosrun, ['--headless', '--script', 'session.txt', '--debug-script', 'back.dbg', 'STOPWARD'],
            { cwd: dir, encoding: 'utf8' });
        const out = native.stdout + native.stderr;
        assert.match(out, new RegExp(`instruction ${at} {2}0253:0139 break_trap`), out);
        const blocks = out.split(/^> regs$/m).slice(1).map(registers);
        assert.deepEqual(blocks, [there, before10, there], out);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
    // The console's list reads the same listing: the lines around CS:IP in their file.
    await command(page, 'list 3');
    assert.match(await page.locator('#dbg-log').textContent(), /break_capture\.inc\n {3}85  .*\n=> 86  +push bx.*\n {3}87  /);
    // A file that is no listing, or one larger than the page reads, is refused with the reason;
    // the listing before stays.
    await page.evaluate(() => window.dosrunPage.debugPanel.useListing('no listing\n', 'notes.txt'));
    assert.equal(await page.locator('#dbg-listing-note').textContent(), 'notes.txt: not a NASM listing (no line of one)');
    await page.evaluate(() => window.dosrunPage.debugPanel.useListing('x'.repeat((4 << 20) + 1), 'huge.lst'));
    assert.equal(await page.locator('#dbg-listing-note').textContent(),
        'huge.lst: 4194305 bytes, more than a listing the page reads (4194304 at most)');
    assert.equal(await page.locator('#dbg-source').textContent(), 'break_capture.inc:86  push bx');
    assert.deepEqual(page.failed, []);
    await page.close();
});

test('the buttons pause, step, step over, go back, run to a label and let the PC go on', async () => {
    const page = await open('?program=STOPWARD');
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    assert.equal(await page.locator('#dbg-step').isDisabled(), true, 'no stepping while the PC runs');
    await page.locator('#dbg-pause').click();
    assert.equal(await page.evaluate(() => window.dosrunPage.run.debugging()), true);
    const paused = await count(page);
    await page.locator('#dbg-step').click();
    assert.equal(await count(page), paused + 1);
    await page.locator('#dbg-back').click();
    assert.equal(await count(page), paused);
    // Step over a CALL lands after it; keys typed while stopped wait for the PC to go on.
    await page.selectOption('#dbg-label', 'main.poll');
    await page.locator('#dbg-run-to').click();
    await page.waitForFunction(() => window.dosrunPage.run.debugging());
    assert.match(await page.locator('#dbg-log').textContent(), /instruction \d+ {2}0253:\w{4} main\.poll {2}call \w+h/);
    const atCall = await count(page);
    await page.locator('#dbg-next').click();
    assert.match(await page.locator('#dbg-log').textContent(), /main\.poll\+3 {2}mov si, ax\n$/);
    assert.ok(await count(page) > atCall + 1, 'over the call, not into it');
    // Ctrl+] d lets it go on, as at the terminal; the run-to breakpoint is gone.
    await page.locator('#screen').focus();
    await page.keyboard.press('Control+BracketRight');
    await page.keyboard.press('d');
    assert.equal(await page.evaluate(() => window.dosrunPage.run.debugging()), false);
    await page.keyboard.type('ok');
    await waitForScreen(page, 'ok');
    await page.keyboard.press('Escape');
    assert.equal((await waitForEnd(page)).status, 0);
    // After the end the run can still be taken back, and goes on from there.
    await page.locator('#dbg-back').click();
    await page.waitForFunction(() => document.body.dataset.state === 'running');
    assert.equal(await page.evaluate(() => window.dosrunPage.run.debugging()), true);
    await page.locator('#dbg-continue').click();
    assert.equal((await waitForEnd(page)).status, 0);

    // Read watches are in the page's full module, which it offers; the run starts again there.
    await page.locator('#restart').click();
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    await command(page, 'break read break_seen');
    assert.match(await page.locator('#dbg-log').textContent(), /error: .*the page's full module/);
    await page.locator('#dbg-full').click();
    await page.waitForFunction(() => window.dosrunPage.hasFull && document.body.dataset.state === 'running');
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    await command(page, 'break read break_seen');
    assert.match(await page.locator('#dbg-log').textContent(), /breakpoint 1: read break_seen/);
    await command(page, 'continue');
    await page.locator('#break').click();
    await page.waitForFunction(() => window.dosrunPage.run.debugging());
    assert.match(await page.locator('#dbg-log').textContent(), /-- breakpoint 1 \(read break_seen\)/);
    assert.deepEqual(page.failed, []);
    await page.close();
});
