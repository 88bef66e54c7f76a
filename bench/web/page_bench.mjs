// The web page's figures, each beside its peer in the same run:
//   first screen  milliseconds from the start of loading the page to its first screen drawn,
//                 cold (a new browser profile, nothing cached) and warm, for each program; and
//                 cold over a slow link (1.6 Mbit/s down, 750 kbit/s up, 150 ms round trips, as
//                 Chromium's DevTools protocol emulates it: Network.emulateNetworkConditions)
//   core speed    guest instructions per second of the tight loop (ARITH.COM) run in the page,
//                 against the native dosrun running the same program
//   idle CPU      the page's processes while STOPWARD and MOUSEPOS wait for input, as a
//                 percentage of one core, with the focus on the PC's screen and the page left
//                 alone (the cursor stands after ten seconds without input), with the focus
//                 elsewhere, and in use (the cursor blinking, as in the ten seconds after a key:
//                 shown, not judged), against the page with no program running (the chooser)
//                 and a bare page that only blinks a cursor-sized bar by the page's means (what
//                 the browser itself costs for a visible change 7.5 times a second on this host,
//                 which the blinking cases cannot go below): the median of
//                 IDLE_ROUNDS rounds (3) that take the cases in turn, with the lowest and highest
//                 beside it, since the host's other work makes single figures wander
// Each figure is followed by whether it meets its goal.
// Usage: node bench/web/page_bench.mjs ARITH.COM   (bench/web.sh builds and runs it)
// BENCH_SITE=DIR measures the first screens of another build of the site (say, the one before a
// change) instead, and only those.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';

import { dosrun, openBrowser } from '../../tests/web/browser.mjs';

const arith = process.argv[2];
const benchSite = process.env.BENCH_SITE;
const open = (device) => openBrowser(device, benchSite);
const LOOP_INSTRUCTIONS = 200_000_000;
const SETTLE_MS = Number(process.env.SETTLE_SECONDS ?? 3) * 1000;
const MEASURE_MS = Number(process.env.MEASURE_SECONDS ?? 20) * 1000;
const IDLE_ROUNDS = Math.max(1, Number(process.env.IDLE_ROUNDS ?? 3));
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function best(n, measure) {
    let top = 0;
    for (let i = 0; i < n; ++i) top = Math.max(top, measure());
    return top;
}

// User + system time of every process of the browser whose profile is `profile`, by kind.
function browserTicks(profile) {
    const byKind = { renderer: 0, all: 0 };
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        let cmdline, stat;
        try {
            cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
            stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        } catch {
            continue;  // ended meanwhile
        }
        if (!cmdline.includes(profile) && !cmdline.includes('--type=')) continue;
        if (!cmdline.includes(profile)) {
            // A child of the browser (renderer, GPU, utility) names the profile only sometimes;
            // it is ours when its parent chain leads to a process that does.
            if (!ancestorHas(pid, profile)) continue;
        }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const ticks = Number(fields[11]) + Number(fields[12]);
        byKind.all += ticks;
        if (cmdline.includes('--type=renderer')) byKind.renderer += ticks;
    }
    return byKind;
}

function ancestorHas(pid, profile) {
    for (let p = pid, hops = 0; p && p !== '1' && hops < 8; ++hops) {
        try {
            if (fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(profile)) return true;
            const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
            p = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
        } catch {
            return false;
        }
    }
    return false;
}

// A page of nothing but a bar of the cursor's size on a layer of its own, blinking as the PC's
// cursor blinks while no text does: the page's animated pixel (cursor_image.js) drawn over it.
const BARE_BLINK = `<!doctype html><div id="c" style="position:absolute;left:8px;top:8px;width:8px;height:2px;
will-change:opacity;background-size:100% 100%;image-rendering:pixelated"></div><script type="module">
import { blinkingPixelUrl } from './cursor_image.js';
document.getElementById('c').style.backgroundImage = blinkingPixelUrl('rgb(170, 170, 170)');
</script>`;

// `query`: the page's URL parameters, or null for the bare blinking page. `focus`: 'elsewhere'
// (the person has gone to another part of the page: the focus is taken from the PC's screen),
// 'blinking' (the screen keeps the focus and its cursor blinks, as in the ten seconds after a key
// or a move of the mouse), or 'alone' (the screen keeps the focus and nobody has touched the page
// for longer: the cursor stands).
async function idle(browser, query, focus) {
    const page = await browser.page(query ?? '');
    if (query === null) await page.setContent(BARE_BLINK);
    if (query) await page.waitForFunction(() => document.body.dataset.firstScreen);
    if (query && focus === 'elsewhere') await page.evaluate(() => document.getElementById('screen').blur());
    if (query && focus === 'blinking')
        await page.evaluate(() => { window.dosrunPage.view.restMs = 1e9; window.dosrunPage.view.wake(); });
    if (query && focus === 'alone') await page.waitForFunction(() => window.dosrunPage.view.resting, null, { timeout: 30000 });
    await page.waitForTimeout(SETTLE_MS);
    const before = browserTicks(browser.profile);
    await page.waitForTimeout(MEASURE_MS);
    const after = browserTicks(browser.profile);
    await page.close();
    const percent = (k) => (100 * (after[k] - before[k]) / clockTicks / (MEASURE_MS / 1000));
    return { renderer: percent('renderer'), all: percent('all') };
}

// The slow link: 1.6 Mbit/s down, 750 kbit/s up, 150 ms round trips (bytes a second).
const SLOW_LINK = { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 };

async function firstScreenOverSlowLink(program) {
    const cold = await open();
    try {
        const page = await cold.context.newPage();
        const cdp = await cold.context.newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions', SLOW_LINK);
        await page.goto(`${cold.url}?program=${program}`);
        await page.waitForFunction(() => document.body.dataset.firstScreen, null, { timeout: 60000 });
        const ms = Number(await page.evaluate(() => document.body.dataset.firstScreen));
        const bytes = await page.evaluate(() => performance.getEntriesByType('resource')
            .reduce((sum, r) => sum + r.transferSize, 0) + performance.getEntriesByType('navigation')[0].transferSize);
        return { ms, bytes };
    } finally {
        await cold.close();
    }
}

async function firstScreen(program) {
    const cold = await open();
    try {
        const page = await cold.page(`?program=${program}`);
        await page.waitForFunction(() => document.body.dataset.firstScreen);
        const coldMs = Number(await page.evaluate(() => document.body.dataset.firstScreen));
        await page.reload();
        await page.waitForFunction(() => document.body.dataset.firstScreen);
        const warmMs = Number(await page.evaluate(() => document.body.dataset.firstScreen));
        return { coldMs, warmMs };
    } finally {
        await cold.close();
    }
}

function nativeSpeed() {
    return best(3, () => {
        const start = process.hrtime.bigint();
        const r = spawnSync(dosrun, ['--headless', '--max-instructions', String(LOOP_INSTRUCTIONS), arith],
            { stdio: 'ignore' });
        if (r.status !== 124) throw new Error(`dosrun ended with ${r.status}, not the budget's status`);
        return LOOP_INSTRUCTIONS / (Number(process.hrtime.bigint() - start) / 1e9);
    });
}

async function pageSpeed(browser) {
    const page = await browser.page('?program=GREET');
    await page.waitForFunction(() => document.body.dataset.firstScreen);
    const bytes = [...fs.readFileSync(arith)];
    const rate = await page.evaluate(([program, n]) => {
        const pc = window.dosrunPage.pc;
        let top = 0;
        for (let i = 0; i < 3; ++i) {
            const run = new pc.WebRun('ARITH.COM', new Uint8Array(program), '', '', null, false);
            const start = performance.now();
            const done = run.runInstructions(n);
            top = Math.max(top, done / ((performance.now() - start) / 1000));
            run.delete();
        }
        return top;
    }, [bytes, LOOP_INSTRUCTIONS]);
    await page.close();
    return rate;
}

const IDLE_GOAL = 0.3;  // % of a core, the page's process
const SLOW_GOAL_MS = 2000;
const SPEED_GOAL = 0.85;  // of native
const verdict = (met) => (met ? 'meets the goal' : 'OVER THE GOAL');

console.log('first screen after the page starts loading (goal: within 1000 ms)');
for (const program of ['GREET', 'STOPWARD', 'CRITDEMO', 'MOUSEPOS']) {
    const { coldMs, warmMs } = await firstScreen(program);
    console.log(`  ${program.padEnd(9)} cold ${String(coldMs).padStart(5)} ms   warm ${String(warmMs).padStart(5)} ms   ` +
        verdict(Math.max(coldMs, warmMs) <= 1000));
}
console.log(`first screen over a 1.6 Mbit/s link with 150 ms round trips, cold (goal: within ${SLOW_GOAL_MS} ms)`);
for (const program of ['GREET', 'STOPWARD', 'CRITDEMO', 'MOUSEPOS']) {
    const { ms, bytes } = await firstScreenOverSlowLink(program);
    console.log(`  ${program.padEnd(9)} ${String(ms).padStart(5)} ms   ${(bytes / 1024).toFixed(0).padStart(5)} KB over the link   ` +
        verdict(ms <= SLOW_GOAL_MS));
}

if (benchSite) process.exit(0);

const browser = await open();
try {
    const native = nativeSpeed();
    const web = await pageSpeed(browser);
    console.log(`tight-loop core, guest instructions per second (goal: the page at least ${SPEED_GOAL * 100} % of native)`);
    console.log(`  native dosrun ${(native / 1e6).toFixed(1).padStart(7)} MIPS`);
    console.log(`  in the page   ${(web / 1e6).toFixed(1).padStart(7)} MIPS   ${(100 * web / native).toFixed(0)} % of native   ` +
        verdict(web >= native * SPEED_GOAL));

    console.log(`idle CPU over ${MEASURE_MS / 1000} s, % of one core, median (lowest-highest) of ${IDLE_ROUNDS} ` +
        `(goal: the page's process, its renderer, at most ${IDLE_GOAL} %)`);
    // The cases judged against the goal are the page left alone; 'blinking' is the page in use
    // (the ten seconds after a key), shown beside the bare blinking page, the browser's floor.
    const cases = [['no program', '', 'elsewhere', 'the chooser'],
        ['STOPWARD', '?program=STOPWARD', 'elsewhere', 'focus elsewhere'],
        ['STOPWARD', '?program=STOPWARD', 'alone', 'screen focused, left alone: the cursor stands'],
        ['STOPWARD', '?program=STOPWARD', 'blinking', 'in use: screen focused, cursor blinking (not judged)'],
        ['MOUSEPOS', '?program=MOUSEPOS', 'elsewhere', 'focus elsewhere'],
        ['MOUSEPOS', '?program=MOUSEPOS', 'alone', 'screen focused, left alone: the cursor stands'],
        ['MOUSEPOS', '?program=MOUSEPOS', 'blinking', 'in use: screen focused, cursor blinking (not judged)'],
        ['bare blink', null, 'blinking', 'peer: a bare page blinking a bar as the cursor blinks']];
    const figures = cases.map(() => ({ renderer: [], all: [] }));
    for (let round = 0; round < IDLE_ROUNDS; ++round) {
        for (const [i, [, query, focused]] of cases.entries()) {
            const r = await idle(browser, query, focused);
            figures[i].renderer.push(r.renderer);
            figures[i].all.push(r.all);
        }
    }
    const median = (values) => {
        const v = [...values].sort((a, b) => a - b);
        return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
    };
    const shown = (values) =>
        `${median(values).toFixed(2).padStart(5)} % (${Math.min(...values).toFixed(2)}-${Math.max(...values).toFixed(2)})`;
    for (const [i, [label, query, , how]] of cases.entries()) {
        const judged = query === null || cases[i][2] === 'blinking' ? '' : `   ${verdict(median(figures[i].renderer) <= IDLE_GOAL)}`;
        console.log(`  ${label.padEnd(10)} renderer ${shown(figures[i].renderer)}   whole browser ${shown(figures[i].all)}${judged}   ${how}`);
    }
} finally {
    await browser.close();
}
