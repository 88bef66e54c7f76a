// The page in a real headless Chromium: the programs typed into, clicked at and switched off
// line as a person would, and what the page shows checked against what dosrun gives.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { dosrun, openBrowser, root, screenRows, waitForEnd, waitForScreen } from './browser.mjs';
import { nativeRun } from './module.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

// The text rows of a `dosrun --screen` file, trailing blanks removed.
function dumpRows(screen) {
    return screen.split('\n').filter((l) => /^\d\d \|/.test(l)).slice(0, 25)
        .map((l) => l.slice(4, -1).replace(/[ \u00a0]+$/, ''));
}

async function open(query) {
    const page = await browser.page(query);
    await page.waitForFunction(() => document.body.dataset.firstScreen);
    return page;
}

const count = (rows, text) => rows.join('\n').split(text).length - 1;

test('the chooser offers the four programs and ?program= opens one', async () => {
    const page = await browser.page('');
    const names = await page.locator('#chooser a b').allTextContents();
    assert.deepEqual(names, ['GREET', 'STOPWARD', 'CRITDEMO', 'MOUSEPOS']);
    assert.equal(await page.locator('#machine').isHidden(), true);
    await page.locator('#chooser a[data-program=GREET]').click();
    await waitForScreen(page, 'Hello World!');
    const end = await waitForEnd(page);
    assert.equal(end.status, 0);
    assert.match(end.text, /GREET\.EXE ended with exit code 0\. Exit status 0\./);
    await page.close();
});

test('a program or scenario the site has not is told of, not waited for', async () => {
    let page = await browser.page('?program=NOSUCH');
    assert.match(await page.locator('#notice').textContent(), /no program NOSUCH/);
    await page.close();
    page = await browser.page('?program=STOPWARD&scenario=scenarios/nosuch.txt');
    await page.waitForFunction(() => /could not start/.test(document.getElementById('status').textContent));
    assert.match(await page.locator('#status').textContent(), /scenarios\/nosuch\.txt: 404/);
    await page.close();
});

test('STOPWARD: keys echoed, Ctrl-C and the Break button reported, Esc ends with status 0', async () => {
    const page = await open('?program=STOPWARD');
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    // The vectors it takes over are shown as its own, with the labels of its map.
    const taken = await page.locator('#vectors tr.taken td:first-child').allTextContents();
    assert.deepEqual(taken.sort(), ['1Bh', '23h']);
    assert.match(await page.locator('#vectors tr[data-vector="23h"]').textContent(), /STOPWARD\.EXE/);

    await page.keyboard.type('Hi there');
    await waitForScreen(page, 'Hi there');
    // The cursor stands where the BIOS has it, after the echo, and blinks while the screen has
    // the focus.
    const bios = await page.evaluate(() => [window.dosrunPage.run.cursorRow(), window.dosrunPage.run.cursorColumn()]);
    const rows = await screenRows(page);
    assert.equal(rows[bios[0]], 'Hi there');
    assert.equal(bios[1], 'Hi there'.length);
    const cursor = page.locator('#cursor');
    assert.deepEqual([Number(await cursor.getAttribute('data-row')), Number(await cursor.getAttribute('data-column'))], bios);
    // What the cursor's cell looks like over half a second: its pictures, one for each look seen.
    const looks = async () => {
        const box = await cursor.boundingBox();
        const seen = new Set();
        for (let i = 0; i < 8; ++i) {
            seen.add((await page.screenshot({ clip: box })).toString('base64'));
            await page.waitForTimeout(70);
        }
        return seen;
    };
    const blinking = await looks();
    assert.equal(blinking.size, 2, 'the cursor blinks');
    // Left waiting for a key, the page stops its loop (the cursor blinks on), and a key wakes it.
    await page.waitForFunction(() => window.dosrunPage.run.waiting() && window.dosrunPage.timer === 0, null,
        { timeout: 5000 });
    assert.equal((await looks()).size, 2, 'the cursor blinks while the page sleeps');
    // Left alone a while (here a second rather than ten), the cursor stands, shown; the mouse
    // moving over the screen starts it blinking again.
    await page.evaluate(() => { window.dosrunPage.view.restMs = 1000; window.dosrunPage.view.wake(); });
    await page.waitForFunction(() => window.dosrunPage.view.resting, null, { timeout: 5000 });
    const resting = await looks();
    assert.equal(resting.size, 1, 'left alone, the cursor stands');
    assert.ok(blinking.has([...resting][0]), 'left alone, the cursor stands as one of its looks');
    const screenBox = await page.locator('#screen').boundingBox();
    await page.mouse.move(screenBox.x + 20, screenBox.y + 20);
    await page.mouse.move(screenBox.x + 40, screenBox.y + 30);
    assert.equal((await looks()).size, 2, 'the mouse wakes the blink');
    await page.evaluate(() => { window.dosrunPage.view.restMs = 10000; window.dosrunPage.view.wake(); });
    await page.locator('#break').focus();
    const still = await looks();
    assert.equal(still.size, 1, 'without the focus the cursor stands');
    assert.ok(blinking.has([...still][0]), 'without the focus the cursor stands as one of its looks');
    assert.deepEqual(await cursor.evaluate((c) => {
        const style = getComputedStyle(c);
        return [style.opacity, style.backgroundImage, style.backgroundColor === 'rgba(0, 0, 0, 0)'];
    }), ['1', 'none', false], 'without the focus the cursor is shown, in its colour');
    await page.locator('#screen').focus();
    await page.keyboard.press('Control+c');
    await waitForScreen(page, 'Hi there^C');
    await page.waitForFunction(() => document.getElementById('screen').textContent.includes('Control-Break detected.'));
    await page.locator('#break').click();
    await page.waitForFunction(() => document.getElementById('screen').textContent.split('Control-Break detected.').length === 3);
    // The focus came back to the screen: typing goes on reaching the PC; Ctrl+Pause is Ctrl-Break.
    await page.keyboard.type('!');
    await waitForScreen(page, /Control-Break detected\.\s+!/);
    await page.keyboard.press('Control+Pause');
    await page.waitForFunction(() => document.getElementById('screen').textContent.split('Control-Break detected.').length === 4);
    // The calls panel, opened, follows the program's DOS calls.
    await page.locator('#calls-panel summary').click();
    await page.waitForFunction(() => /INT 21h AH=0B/.test(document.getElementById('calls').textContent));
    await page.locator('#screen').focus();

    // Tab stays with the PC; Ctrl+] then Tab leaves the screen for the page's next control (the
    // printer's switches), Ctrl+] then Shift+Tab for the one before (Stop).
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'screen');
    await page.keyboard.press('Control+BracketRight');
    assert.match(await page.locator('#chord').textContent(), /Tab leaves the screen/);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'printer');
    assert.equal(await page.locator('#chord').isHidden(), true);
    await page.locator('#screen').focus();
    await page.keyboard.press('Control+BracketRight');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'stop');
    await page.locator('#screen').focus();
    // The chords of the terminal: b is Ctrl-Break; a key that is no chord is told of, not sent.
    await page.keyboard.press('Control+BracketRight');
    await page.keyboard.press('b');
    await page.waitForFunction(() => document.getElementById('screen').textContent.split('Control-Break detected.').length === 5);
    const before = await screenRows(page);
    await page.keyboard.press('Control+BracketRight');
    await page.keyboard.press('x');
    assert.match(await page.locator('#chord').textContent(), /Ctrl\+\] x is no chord/);
    await page.waitForTimeout(200);
    assert.deepEqual(await screenRows(page), before, 'nothing reached the PC');

    await page.keyboard.press('Escape');
    const end = await waitForEnd(page);
    assert.equal(end.status, 0);
    assert.match(end.text, /STOPWARD\.EXE ended with exit code 0\. Exit status 0\./);
    // On its way out it put both vectors back.
    assert.equal(await page.locator('#vectors tr.taken').count(), 0);
    await page.close();
});

test('MOUSEPOS: moves shown in the driver\'s coordinates, both buttons end it', async () => {
    const page = await open('?program=MOUSEPOS');
    await waitForScreen(page, 'Press Both Mouse Buttons To Exit');
    const cells = async () => {
        const box = await page.locator('#screen').boundingBox();
        return (column, row) => [box.x + (column + 0.5) * box.width / 80, box.y + (row + 0.5) * box.height / 25];
    };
    let at = await cells();
    await page.mouse.move(...at(10, 2));
    await waitForScreen(page, /X =\s+80\s+Y =\s+16/);
    // At twice the size a cell is still 8x8 on the driver's screen.
    await page.selectOption('#size', '2');
    at = await cells();
    await page.mouse.move(...at(20, 5));
    await waitForScreen(page, /X =\s+160\s+Y =\s+40/);
    await page.selectOption('#size', '1');
    at = await cells();
    await page.mouse.move(...at(43, 12), { steps: 5 });
    await waitForScreen(page, /X =\s+344\s+Y =\s+96/);
    // One button is not enough.
    await page.mouse.down({ button: 'left' });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    await page.mouse.down({ button: 'right' });
    const end = await waitForEnd(page);
    assert.equal(end.status, 0);
    assert.equal((await screenRows(page))[0], 'Have a Mice Day!');
    await page.close();
});

test('CRITDEMO: the printer off line raises its question, and a ends it with Abort', async () => {
    const page = await open('?program=CRITDEMO');
    await page.waitForFunction(() => document.getElementById('paper').textContent.includes('***'));
    assert.match(await page.locator('#vectors tr[data-vector="24h"]').getAttribute('class'), /taken/);
    // Off line by the chord, as at the terminal; the switches follow.
    await page.keyboard.press('Control+BracketRight');
    await page.keyboard.press('o');
    await waitForScreen(page, 'Abort, Retry, Ignore, Fail?');
    assert.equal(await page.locator('input[name=printer][value=offline]').isChecked(), true);
    await page.keyboard.press('Control+BracketRight');
    await page.keyboard.press('r');
    await page.waitForFunction(() => document.querySelector('input[name=printer][value=ready]').checked);
    const stalled = (await page.locator('#paper').textContent()).length;
    await page.keyboard.press('r');  // Retry, with the printer ready: it prints on
    await page.waitForFunction((n) => document.getElementById('paper').textContent.length > n, stalled);
    await page.locator('input[name=printer][value=offline]').check();
    await waitForScreen(page, /Fail\?[^]*Fail\?/);
    const printed = (await page.locator('#paper').textContent()).length;
    await page.keyboard.press('a');
    const end = await waitForEnd(page);
    assert.match(end.text, /CRITDEMO\.EXE was ended after a critical error \(Abort\)/);
    // The status dosrun gives for the same end.
    const native = nativeRun('CRITDEMO', 'after 3 printed: printer offline\nwhen screen shows "Fail?": key a\n');
    assert.equal(end.status, native.status);
    assert.equal((await page.locator('#paper').textContent()).length, printed);
    await page.close();
});

test('a scenario played in the page ends on the screen dosrun --screen gives', async () => {
    // By the scenario's path on the site, or by the name the page offers it under.
    for (const [name, given] of [['stopward', 'scenarios/stopward.txt'], ['critdemo', 'critdemo'], ['mousepos', 'mousepos.txt']]) {
        const page = await open(`?program=${name.toUpperCase()}&scenario=${given}&speed=max`);
        assert.equal(await page.locator('#scenario').inputValue(), `scenarios/${name}.txt`);
        await waitForEnd(page, 20000);
        const native = nativeRun(name.toUpperCase(), fs.readFileSync(path.join(root, 'docs/scenarios', `${name}.txt`), 'utf8'));
        assert.deepEqual(await screenRows(page), dumpRows(native.screen), name);
        assert.equal(await page.evaluate(() => window.dosrunPage.run.screenDump()), native.screen, name);
        assert.equal(Number(await page.evaluate(() => document.body.dataset.exitStatus)), native.status, name);
        assert.deepEqual(page.failed, []);
        await page.close();
    }
    // A scenario chosen in the page is in the address: the address is a link to that run.
    const page = await open('?program=STOPWARD');
    await page.selectOption('#scenario', 'scenarios/stopward.txt');
    await page.waitForFunction(() => document.body.dataset.state === 'ended');
    assert.equal(new URL(page.url()).search, '?program=STOPWARD&scenario=scenarios%2Fstopward.txt');
    await page.close();
});

test('a session downloaded from the page replays under dosrun to the same screen', async () => {
    const page = await open('?program=STOPWARD');
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    await page.keyboard.type('Recorded');
    await page.keyboard.press('Control+c');
    await waitForScreen(page, 'Recorded^C');
    // Alt with keypad digits: code 156, the pound sign.
    await page.keyboard.down('Alt');
    for (const digit of '156') await page.keyboard.press(`Numpad${digit}`);
    await page.keyboard.up('Alt');
    await waitForScreen(page, '£');
    await page.waitForTimeout(200);
    const downloading = page.waitForEvent('download');
    await page.locator('#record').click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'stopward-session.txt');
    const recording = fs.readFileSync(await download.path(), 'utf8');
    assert.match(recording, /at instruction \d+: key R/);
    // It names what replays it: the built-in program by its name.
    assert.match(recording, /^#   dosrun --script stopward-session\.txt STOPWARD$/m);
    // The run goes on after the download; the replay stops where it was saved, with STOPWARD
    // waiting for the next key on the screen the page still shows.
    assert.match(recording, /at instruction \d+: stop\s*$/);
    const native = nativeRun('STOPWARD', recording);
    assert.deepEqual(await screenRows(page), dumpRows(native.screen));
    assert.equal(await page.evaluate(() => window.dosrunPage.run.screenDump()), native.screen);
    // And as the line says, from a directory of its own, the program named as dosrun knows it.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-web-named-'));
    try {
        fs.writeFileSync(path.join(dir, 'stopward-session.txt'), recording);
        spawnSync(dosrun, ['--headless', '--screen', 'screen.txt', '--script', 'stopward-session.txt', 'STOPWARD'],
            { cwd: dir, stdio: 'ignore' });
        assert.equal(fs.readFileSync(path.join(dir, 'screen.txt'), 'utf8'), native.screen);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
    await page.close();
});
