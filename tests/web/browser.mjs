// What the browser tests share: the site served on a free port of localhost, and a headless
// Chromium driven by playwright-core. Chromium is Debian's (on PATH) unless $CHROMIUM names one.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from '../../tools/web_serve.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.join(root, 'build-web/site');
export const programs = path.join(root, 'build/programs');
export const dosrun = path.join(root, 'build/dosrun');

function findChromium() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // not this one
        }
    }
    throw new Error('no Chromium found: install Debian\'s chromium or set CHROMIUM to a Chromium or Chrome');
}

// The phone the page is tried on: a 390x844 screen (CSS pixels) at three device pixels each,
// touch, and the mobile viewport rules.
export const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true };
export const DESKTOP = { viewport: { width: 1280, height: 800 } };

// Starts the server (on the site built, or on `dir`) and the browser (a desktop's window, or
// `device`: PHONE); `close()` ends both and removes the browser's profile.
export async function openBrowser(device = { viewport: { width: 1400, height: 900 } }, dir = site) {
    if (!fs.existsSync(path.join(dir, 'dosrun.wasm'))) throw new Error(`no site in ${dir}: run tools/web.sh`);
    const { server, url } = await serve(dir, 0);
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dosrun-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    // Chromium's sandbox cannot start as root; only then is it switched off.
    const asRoot = process.getuid?.() === 0;
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: findChromium(),
        headless: true,
        chromiumSandbox: !asRoot,
        args,
        ...device,
        acceptDownloads: true,
    });
    return {
        url,
        context,
        profile,
        // A new tab at the page with `query`; `page.failed` collects every request the site
        // answered with an error (no page of the site should ask for what is not there).
        async page(query) {
            const page = await context.newPage();
            page.failed = [];
            page.on('pageerror', (error) => { throw error; });
            page.on('response', (response) => {
                if (response.status() >= 400) page.failed.push(`${response.status()} ${response.url()}`);
            });
            await page.goto(`${url}${query}`);
            return page;
        },
        async close() {
            await context.close();
            server.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// The screen's 25 rows as the page shows them, trailing blanks removed.
export async function screenRows(page) {
    const text = await page.locator('#screen').textContent();
    return text.split('\n').map((row) => row.replace(/[ \u00a0]+$/, ''));
}

// Waits until the screen shows `text` somewhere (a string or a RegExp).
export async function waitForScreen(page, text, timeout = 10000) {
    await page.waitForFunction(
        ([wanted, isRegex]) => {
            const shown = document.getElementById('screen').textContent;
            return isRegex ? new RegExp(wanted).test(shown) : shown.includes(wanted);
        },
        [text instanceof RegExp ? text.source : text, text instanceof RegExp],
        { timeout });
}

// The page is no wider than the window: nothing to scroll sideways.
export async function sideways(page) {
    return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// Waits for the end of the run and returns { status, text } as the page shows them.
export async function waitForEnd(page, timeout = 10000) {
    await page.waitForFunction(() => document.body.dataset.state === 'ended', null, { timeout });
    return {
        status: Number(await page.evaluate(() => document.body.dataset.exitStatus)),
        text: await page.locator('#status').textContent(),
    };
}
