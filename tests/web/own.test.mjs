// A visitor's own program in the page: a fixture .COM chosen with the file input or dropped on
// the page, run from the page's drive, whose files the visitor adds and downloads; the session
// replays under dosrun with the command its first lines give. And the site as the bundled server
// sends it: compressed for a browser that accepts it, nothing asked for that is not there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';

import { serve } from '../../tools/web_serve.mjs';
import { DESKTOP, dosrun, openBrowser, root, site, waitForEnd, waitForScreen } from './browser.mjs';

const fixtures = path.join(root, 'build/fixtures');
let browser;
before(async () => { browser = await openBrowser(DESKTOP); });
after(async () => { await browser?.close(); });

test('a .COM chosen with the file input runs, and its output and exit status are shown', async () => {
    const page = await browser.page('');
    assert.equal(await page.locator('#machine').isHidden(), true);
    await page.locator('#own-file').setInputFiles(path.join(fixtures, 'HELLO.COM'));
    await waitForScreen(page, 'hi from a COM file');
    const end = await waitForEnd(page);
    assert.equal(end.status, 0);
    assert.match(end.text, /HELLO\.COM ended with exit code 0\. Exit status 0\./);
    assert.equal(await page.locator('#own').getAttribute('aria-current'), 'page');
    // It ran from the drive, where it now lies.
    assert.deepEqual(await page.locator('#drive tbody td:first-child').allTextContents(), ['HELLO.COM']);
    assert.deepEqual(page.failed, []);
    await page.close();
});

test('the files a program opens come from the page\'s drive, and what it writes can be downloaded', async () => {
    const page = await browser.page('');
    // Dropped on the page: the program runs, finds no NOTE.TXT, and ends with its status 2.
    const upcase = fs.readFileSync(path.join(fixtures, 'UPCASE.COM')).toString('base64');
    const drop = (files) => page.evaluate((list) => {
        const data = new DataTransfer();
        for (const { name, base64 } of list)
            data.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
        for (const type of ['dragenter', 'dragover', 'drop'])
            document.getElementById('chooser').dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }, files);
    await drop([{ name: 'UPCASE.COM', base64: upcase }]);
    await waitForScreen(page, 'upcase: there is no NOTE.TXT on this drive');
    assert.equal((await waitForEnd(page)).status, 2);

    // The note added with the drive's picker; run again, the program reads it and writes NOTE.UP.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-web-drive-'));
    try {
        fs.writeFileSync(path.join(dir, 'NOTE.TXT'), 'a note from the visitor\r\n');
        await page.locator('#drive-add').setInputFiles(path.join(dir, 'NOTE.TXT'));
        await page.waitForFunction(() => document.querySelector('#drive tr[data-path="NOTE.TXT"]'));
        await page.locator('#restart').click();
        await waitForScreen(page, 'A NOTE FROM THE VISITOR');
        assert.equal((await waitForEnd(page)).status, 0);
        await page.waitForFunction(() => document.querySelector('#drive tr[data-path="NOTE.UP"]'));
        const downloading = page.waitForEvent('download');
        await page.locator('#drive tr[data-path="NOTE.UP"] button', { hasText: 'Download' }).click();
        const download = await downloading;
        assert.equal(download.suggestedFilename(), 'NOTE.UP');
        assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'A NOTE FROM THE VISITOR\r\n');
        assert.match(await page.locator('#drive-space').textContent(), /of 4096 KB used/);

        // A file too large for the drive is refused with the reason.
        fs.writeFileSync(path.join(dir, 'HUGE.BIN'), Buffer.alloc(5 << 20));
        await page.locator('#drive-add').setInputFiles(path.join(dir, 'HUGE.BIN'));
        await page.waitForFunction(() => /HUGE\.BIN: the drive has no room/.test(document.getElementById('drive-note').textContent));
        assert.equal(await page.locator('#drive tr[data-path="HUGE.BIN"]').count(), 0);

        // Removed, the note is gone for the next run.
        await page.locator('#drive tr[data-path="NOTE.TXT"] button', { hasText: 'Remove' }).click();
        await page.locator('#restart').click();
        assert.equal((await waitForEnd(page)).status, 2);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
    assert.deepEqual(page.failed, []);
    await page.close();
});

test('a visitor\'s session names their file, and replays under dosrun beside it', async () => {
    const page = await browser.page('');
    await page.locator('#own-file').setInputFiles([path.join(fixtures, 'LINES.COM')]);
    await page.waitForFunction(() => document.body.dataset.state === 'running');
    await page.locator('#screen').focus();
    await page.keyboard.type('first');
    await page.keyboard.press('Enter');
    await waitForScreen(page, '[05:first]');
    const downloading = page.waitForEvent('download');
    await page.locator('#record').click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'lines-session.txt');
    const recording = fs.readFileSync(await download.path(), 'utf8');
    assert.match(recording, /^#   dosrun --script lines-session\.txt LINES\.COM$/m);
    const shown = await page.evaluate(() => window.dosrunPage.run.screenDump());
    await page.close();

    // As its first lines say: in a directory with the program, the command they give.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-web-replay-'));
    try {
        fs.copyFileSync(path.join(fixtures, 'LINES.COM'), path.join(dir, 'LINES.COM'));
        fs.writeFileSync(path.join(dir, 'lines-session.txt'), recording);
        const replay = spawnSync(dosrun, ['--headless', '--screen', 'screen.txt', '--script', 'lines-session.txt', 'LINES.COM'],
            { cwd: dir, encoding: 'utf8' });
        assert.equal(replay.status, 121, `the replay stops where the page was when it was saved: ${replay.stderr}`);
        assert.equal(fs.readFileSync(path.join(dir, 'screen.txt'), 'utf8'), shown);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('a file that is no program is refused with its reason, and the page goes on', async () => {
    const page = await browser.page('');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-web-bad-'));
    try {
        fs.writeFileSync(path.join(dir, 'BROKEN.EXE'), Buffer.from([0x4d, 0x5a, 0x01]));
        await page.locator('#own-file').setInputFiles(path.join(dir, 'BROKEN.EXE'));
        await page.waitForFunction(() => document.body.dataset.state === 'refused');
        assert.match(await page.locator('#status').textContent(), /Cannot run BROKEN\.EXE: BROKEN\.EXE: /);
        await page.locator('#own-file').setInputFiles(path.join(fixtures, 'HELLO.COM'));
        assert.equal((await waitForEnd(page)).status, 0);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
    await page.close();
});

test('the server sends the precompressed copies to whoever accepts them, the files as they are to others', async () => {
    const { server, url } = await serve(site, 0);
    try {
        const wasm = fs.readFileSync(path.join(site, 'dosrun.wasm'));
        const get = (file, encoding) => fetch(`${url}${file}`, { headers: { 'accept-encoding': encoding } });
        for (const [accept, coding, unpack] of [['gzip, deflate, br', 'br', zlib.brotliDecompressSync],
            ['gzip', 'gzip', zlib.gunzipSync], ['identity', null, (b) => b], ['br;q=0, gzip', 'gzip', zlib.gunzipSync]]) {
            // fetch would undo the coding itself: the raw bytes are read through node:http.
            const raw = await new Promise((resolve, reject) => {
                http.get(`${url}dosrun.wasm`, { headers: { 'accept-encoding': accept } }, (res) => {
                    const parts = [];
                    res.on('data', (d) => parts.push(d));
                    res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(parts) }));
                }).on('error', reject);
            });
            assert.equal(raw.headers['content-encoding'], coding ?? undefined, accept);
            assert.equal(raw.headers['content-type'], 'application/wasm');
            assert.match(raw.headers.vary, /accept-encoding/);
            assert.ok(unpack(raw.body).equals(wasm), accept);
            if (coding) assert.ok(raw.body.length < wasm.length / 2, `${accept}: ${raw.body.length} bytes`);
        }
        assert.equal((await get('nosuch.txt', 'br')).status, 404);
        assert.equal((await get('%E0%A4%A', 'br')).status, 400);
        assert.equal((await get('..%2F..%2Fetc%2Fpasswd', 'br')).status, 403);
    } finally {
        server.close();
    }
    // In the browser: the machine arrives compressed.
    const page = await browser.page('?program=GREET');
    await page.waitForFunction(() => document.body.dataset.firstScreen);
    const encoding = await page.evaluate(async () => {
        const entry = performance.getEntriesByName(new URL('dosrun.wasm', location.href).href)[0];
        return entry ? entry.encodedBodySize < entry.decodedBodySize : null;
    });
    assert.equal(encoding, true);
    await page.close();
});
