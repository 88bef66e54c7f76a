// The page's key map: browser key events to the PC's key names, as the terminal maps its keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { AltCode, pcKey } from '../../pc/web/site/keys.js';

const cp437 = new Map([['é', 0x82], ['£', 0x9c], ['♥', 0x03]]);
function press(code, key, modifiers = {}) {
    return pcKey({ code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...modifiers,
        getModifierState: (m) => m === 'AltGraph' && !!modifiers.altGraph }, (c) => cp437.get(c));
}

test('browser keys become PC key names', () => {
    const cases = [
        [['KeyA', 'a'], { name: 'a' }],
        [['KeyA', 'A', { shiftKey: true }], { name: 'A' }],
        [['Digit1', '!', { shiftKey: true }], { name: '!' }],
        [['KeyC', 'c', { ctrlKey: true }], { name: 'Ctrl+c' }],
        [['KeyX', 'x', { altKey: true }], { name: 'Alt+x' }],
        [['Digit1', '1', { altKey: true }], { name: 'Alt+Digit1' }],
        [['Minus', '-', { ctrlKey: true }], { name: 'Ctrl+-' }],
        [['Escape', 'Escape'], { name: 'Esc' }],
        [['Enter', 'Enter'], { name: 'Enter' }],
        [['NumpadEnter', 'Enter'], { name: 'PadEnter' }],
        [['Tab', 'Tab', { shiftKey: true }], { name: 'Shift+Tab' }],
        [['F5', 'F5'], { name: 'F5' }],
        [['F1', 'F1', { altKey: true }], { name: 'Alt+F1' }],
        [['ArrowUp', 'ArrowUp'], { name: 'Up' }],
        [['ArrowUp', 'ArrowUp', { ctrlKey: true }], { name: 'Ctrl+GreyUp' }],
        [['Delete', 'Delete', { ctrlKey: true, altKey: true }], { name: 'Ctrl+Alt+GreyDel' }],
        [['Pause', 'Cancel', { ctrlKey: true }], { name: 'Ctrl+Break' }],
        [['ScrollLock', 'ScrollLock', { ctrlKey: true }], { name: 'Ctrl+Break' }],
        [['Numpad7', '7'], { name: '7' }],
        [['Numpad7', 'Home'], { name: 'Pad7' }],
        [['Numpad3', '3', { altKey: true }], { altDigit: 3 }],
        [['Numpad3', 'PageDown', { altKey: true }], { altDigit: 3 }],
        [['Space', ' '], { name: 'Space' }],
        [['KeyE', 'é'], { code: 0x82 }],
        [['Digit3', '£', { shiftKey: true }], { code: 0x9c }],
        [['KeyQ', '@', { ctrlKey: true, altKey: true, altGraph: true }], { name: '@' }],
        [['ShiftLeft', 'Shift', { shiftKey: true }], null],
        [['ControlLeft', 'Control', { ctrlKey: true }], null],
        [['AudioVolumeUp', 'AudioVolumeUp'], null],
        [['KeyZ', 'ž'], null],
        [['KeyA', 'a', { metaKey: true }], null],
    ];
    for (const [[code, key, modifiers], expected] of cases)
        assert.deepEqual(press(code, key, modifiers), expected, `${JSON.stringify(modifiers ?? {})} ${code} ${key}`);
});

test('Alt with keypad digits makes one code, kept in a byte', () => {
    const alt = new AltCode();
    assert.equal(alt.release(), null);
    for (const d of [1, 5, 5]) alt.digit(d);
    assert.equal(alt.release(), 155);
    assert.equal(alt.release(), null);
    for (const d of [3, 0, 0]) alt.digit(d);
    assert.equal(alt.release(), 300 % 256);
});
