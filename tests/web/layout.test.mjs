// The page at a desktop's 1280x800 and on a phone (390x844, touch): nothing to scroll sideways
// whatever is open, the screen fitted to the width, a phone's keyboard typing to the PC, every
// control reached with Tab in the order of the page and shown where the focus is, the screen
// read out as it changes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { DESKTOP, openBrowser, PHONE, screenRows, sideways, waitForEnd, waitForScreen } from './browser.mjs';

let desktop;
let phone;
before(async () => { [desktop, phone] = await Promise.all([openBrowser(DESKTOP), openBrowser(PHONE)]); });
after(async () => { await Promise.all([desktop?.close(), phone?.close()]); });

async function open(browser, query) {
    const page = await browser.page(query);
    await page.waitForFunction(() => document.body.dataset.firstScreen && window.dosrunPage.debugPanel.panel);
    return page;
}

// Every state the panels and the screen can be in, one after the other, each judged for
// sideways scrolling: each size, the calls panel open and shut, a run ended.
async function everyPanelState(page, label) {
    const seen = [];
    const judge = async (state) => seen.push([state, await sideways(page)]);
    await judge('as opened');
    for (const size of ['fit', '1', '2']) {
        await page.selectOption('#size', size);
        await judge(`size ${size}`);
        await page.locator('#calls-panel summary').click();
        await page.waitForFunction(() => document.getElementById('calls').textContent.length > 0);
        await judge(`size ${size}, calls open`);
        await page.locator('#calls-panel summary').click();
    }
    await page.selectOption('#size', 'fit');
    // The debugger open and the PC stopped in it: its registers, code, stack and vectors shown.
    await page.locator('#debug-panel summary').click();
    await page.locator('#dbg-pause').click();
    await page.waitForFunction(() => document.getElementById('dbg-stack').textContent.length > 0);
    await judge('debugger stopped');
    await page.locator('#dbg-continue').click();
    await page.locator('#calls-panel summary').click();
    await page.locator('#stop').click();
    await waitForEnd(page);
    await judge('ended, calls open');
    assert.deepEqual(seen.filter(([, over]) => over > 0), [], `${label}: pixels to scroll sideways`);
}

test('nothing is wider than the window, at 1280x800 and on a phone, whatever is open', async () => {
    for (const [browser, label] of [[desktop, 'desktop'], [phone, 'phone']]) {
        const chooser = await browser.page('');
        assert.equal(await sideways(chooser), 0, `${label}: the chooser`);
        await chooser.close();
        for (const program of ['STOPWARD', 'CRITDEMO']) {
            const page = await open(browser, `?program=${program}`);
            await everyPanelState(page, `${label} ${program}`);
            assert.deepEqual(page.failed, []);
            await page.close();
        }
    }
});

test('the screen fits the width it has, and keeps its cells whole at 1x and 2x', async () => {
    const cell = async (page) => page.evaluate(() => document.getElementById('screen').getBoundingClientRect().width / 40);
    for (const [browser, label] of [[desktop, 'desktop'], [phone, 'phone']]) {
        const page = await open(browser, '?program=GREET');
        const fitted = await cell(page);
        // The box less its padding and the screen's frame; columns of whole device pixels lose
        // less than one of those a column.
        const room = await page.evaluate(() => document.getElementById('screen-box').clientWidth - 2 * 5 - 2 * 6);
        const dpr = await page.evaluate(() => devicePixelRatio);
        assert.ok(fitted * 40 <= room && fitted * 40 > room - 80 / dpr, `${label}: the screen fills its box (${fitted * 40} of ${room})`);
        // Every column starts on a device pixel.
        const column = await page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--cell')) / 2);
        assert.ok(Math.abs(column * dpr - Math.round(column * dpr)) < 1e-6, `${label}: ${column} a column`);
        await page.selectOption('#size', '1');
        assert.equal(await cell(page), 16);
        await page.selectOption('#size', '2');
        assert.equal(await cell(page), 32);
        await page.close();
    }
    // At the desktop's width the panels stand beside the fitted screen, on the phone below it.
    const wide = await open(desktop, '?program=GREET');
    const besides = await wide.evaluate(() => document.getElementById('panels').getBoundingClientRect().left >
        document.getElementById('screen').getBoundingClientRect().right);
    assert.equal(besides, true);
    await wide.close();
    const narrow = await open(phone, '?program=GREET');
    const below = await narrow.evaluate(() => document.getElementById('panels').getBoundingClientRect().top >
        document.getElementById('screen').getBoundingClientRect().bottom);
    assert.equal(below, true);
    await narrow.close();
});

test('on a phone the keyboard types into STOPWARD through the text field, and the keys it lacks are buttons', async () => {
    const page = await open(phone, '?program=STOPWARD');
    await waitForScreen(page, 'STOPWARD has captured interrupt vectors.');
    assert.equal(await page.locator('#touch-keys').isVisible(), true);
    // A tap on the screen (STOPWARD has no use for the mouse) opens the keyboard: the field.
    await page.locator('#screen').tap();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
    // Keys as a keyboard that reports them, then text as a phone's keyboard composes it: a word
    // that it then corrects (what it takes back is Backspace to the PC).
    await page.keyboard.type('Hi ');
    await waitForScreen(page, 'Hi ');
    await page.evaluate(() => {
        const field = document.getElementById('typing');
        const compose = (text) => {
            field.value = text;
            field.dispatchEvent(new InputEvent('input', { inputType: 'insertCompositionText', data: text, isComposing: true }));
        };
        field.dispatchEvent(new CompositionEvent('compositionstart'));
        compose('teh');
        compose('the');
        compose('there');
        field.dispatchEvent(new CompositionEvent('compositionend', { data: 'there' }));
    });
    await waitForScreen(page, 'Hi there');
    assert.equal(await page.locator('#typing').inputValue(), '', 'the field is emptied once the word is done');
    await page.keyboard.insertText('!');
    await waitForScreen(page, 'Hi there!');
    const rows = await screenRows(page);
    assert.ok(rows.includes('Hi there!'), rows.join('\n'));
    // The buttons: Ctrl-C and Ctrl-Break reported; the field keeps the focus (the keyboard stays).
    await page.locator('#touch-keys button[data-key="Ctrl+C"]').tap();
    await waitForScreen(page, 'Hi there!^C');
    await page.locator('#touch-keys button[data-key="Ctrl+Break"]').tap();
    await page.waitForFunction(() => document.getElementById('screen').textContent.split('Control-Break detected.').length === 3);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
    await page.locator('#touch-keys button[data-key="Esc"]').tap();
    const end = await waitForEnd(page);
    assert.equal(end.status, 0);
    assert.deepEqual(page.failed, []);
    await page.close();
});

test('on a phone a tap is a click of the PC\'s mouse', async () => {
    const page = await open(phone, '?program=MOUSEPOS');
    await waitForScreen(page, 'Press Both Mouse Buttons To Exit');
    const box = await page.locator('#screen').boundingBox();
    await page.touchscreen.tap(box.x + (10.5 * box.width) / 80, box.y + (2.5 * box.height) / 25);
    await waitForScreen(page, /X =\s+80\s+Y =\s+16/);
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'typing', 'no keyboard for a program with a mouse');
    await page.close();
});

// The controls a person can Tab to: each radio group counted once (Tab reaches its chosen one).
function controlsOf(page) {
    return page.evaluate(() => {
        const all = [...document.querySelectorAll('a[href], button, input, select, summary, [tabindex="0"]')];
        const seen = new Set();
        return all.filter((e) => {
            if (e.disabled || e.closest('[hidden]') || e.getClientRects().length === 0) return false;
            if (e.closest('details:not([open])') && e.tagName !== 'SUMMARY') return false;
            const key = e.type === 'radio' ? `radio ${e.name}` : null;
            if (key && seen.has(key)) return false;
            if (key) seen.add(key);
            return true;
        }).map((e) => (e.type === 'radio' ? `radio ${e.name}` : e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 20)));
    });
}

test('Tab reaches every control in the order of the page, out of the screen by Ctrl+] Tab, the focus always shown', async () => {
    const page = await open(desktop, '?program=STOPWARD');
    await page.locator('#calls-panel summary').click();  // open: its text can be scrolled to as well
    const controls = await controlsOf(page);
    // From the first control on (the skip link), Tab after Tab.
    await page.locator('.skip').focus();
    const reached = [];
    const outlines = [];
    for (let i = 0; i < controls.length + 5 && reached.length < controls.length; ++i) {
        if (i > 0) await page.keyboard.press('Tab');
        const here = await page.evaluate(() => {
            const e = document.activeElement;
            // The screen shows its focus on its frame; everything else on itself.
            const shown = e.id === 'screen' ? e.closest('#screen-frame') : e;
            const style = getComputedStyle(shown);
            return {
                name: e.type === 'radio' ? `radio ${e.name}` : e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 20),
                outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
            };
        });
        reached.push(here.name);
        outlines.push([here.name, here.outline]);
        if (here.name === 'screen') await page.keyboard.press('Control+BracketRight');  // then Tab leaves it
    }
    assert.deepEqual(reached, controls);
    assert.deepEqual(outlines.filter(([, shown]) => !shown), [], 'controls whose focus is not shown');
    await page.close();
});

test('the screen is read out as it changes: politely, what changed, not every cell', async () => {
    const page = await open(desktop, '?program=STOPWARD');
    const region = page.locator('#screen-text');
    assert.equal(await region.getAttribute('aria-live'), 'polite');
    await page.waitForFunction(() => document.getElementById('screen-text').textContent.includes('STOPWARD has captured'));
    // What it says over three seconds of typing, a key every 50 ms.
    await page.evaluate(() => {
        window.said = [];
        new MutationObserver(() => window.said.push(document.getElementById('screen-text').textContent))
            .observe(document.getElementById('screen-text'), { childList: true, characterData: true, subtree: true });
    });
    for (const ch of 'typing along for three seconds, a key at a time, .........') {
        await page.keyboard.type(ch);
        await page.waitForTimeout(50);
    }
    await page.waitForTimeout(1200);
    const said = await page.evaluate(() => window.said);
    assert.ok(said.length >= 2 && said.length <= 6, `spoke ${said.length} times: ${JSON.stringify(said)}`);
    assert.match(said.join(''), /typing along/);
    assert.doesNotMatch(said.join(''), /STOPWARD has captured/, 'rows that did not change are not said again');
    await page.close();
});
