// The browser's keys as the PC's: a KeyboardEvent becomes a key name in the scenario language
// ("a", "A", "Ctrl+C", "Alt+X", "F1", "Ctrl+Break", "GreyUp"...), which the machine turns into
// the scan codes a PC keyboard sends. It follows the terminal front end's mapping: characters
// are typed as a person would on a US PC keyboard (Shift where the character needs it, Alt with
// the keypad for the rest of the PC's character set), cursor keys are the keypad's unless a
// modifier is held, and with Ctrl or Alt the physical key counts.

// Keys by KeyboardEvent.code that have a PC name of their own.
const NAMED = {
    Escape: 'Esc', Enter: 'Enter', NumpadEnter: 'PadEnter', Tab: 'Tab', Backspace: 'Backspace', Space: 'Space',
    CapsLock: 'CapsLock', NumLock: 'NumLock', ScrollLock: 'ScrollLock', PrintScreen: 'PrtSc',
    NumpadDivide: 'Pad/', NumpadMultiply: 'Pad*', NumpadSubtract: 'Pad-', NumpadAdd: 'Pad+',
};
for (let n = 1; n <= 12; ++n) NAMED[`F${n}`] = `F${n}`;

// The cursor block: the keypad's keys when alone (which every BIOS reads), the grey block's
// with a modifier (Shift or Alt with a keypad key would type a digit).
const CURSOR = {
    ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Home: 'Home', End: 'End',
    PageUp: 'PgUp', PageDown: 'PgDn', Insert: 'Ins', Delete: 'Del',
};

// The keypad with the browser's Num Lock off: the PC's keypad keys.
const PAD = {
    Numpad0: 'Pad0', Numpad1: 'Pad1', Numpad2: 'Pad2', Numpad3: 'Pad3', Numpad4: 'Pad4', Numpad5: 'Pad5',
    Numpad6: 'Pad6', Numpad7: 'Pad7', Numpad8: 'Pad8', Numpad9: 'Pad9', NumpadDecimal: 'Pad.',
};

// The character a physical key types unshifted on a US keyboard, for Ctrl and Alt chords.
const US = {
    Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
    Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`', IntlBackslash: '\\',
};

const MODIFIER_CODES = new Set(['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
    'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'ContextMenu']);

function prefix(ctrl, alt, shift) {
    return (ctrl ? 'Ctrl+' : '') + (alt ? 'Alt+' : '') + (shift ? 'Shift+' : '');
}

// What one keydown asks of the PC:
//   { name }       a key by its PC name
//   { code }       a character the PC keyboard lacks, typed as Alt with its CP437 code
//   { altDigit }   a keypad digit while Alt is held: part of an Alt+keypad code
//   null           nothing (a modifier alone, a key the PC has no match for)
// `cp437` maps a character to its CP437 code (or undefined).
export function pcKey(event, cp437) {
    const { code, key } = event;
    const altGraph = event.getModifierState?.('AltGraph') ?? false;
    const ctrl = event.ctrlKey && !altGraph;
    const alt = event.altKey && !altGraph;
    const shift = event.shiftKey;
    if (MODIFIER_CODES.has(code) || event.metaKey) return null;

    // Break is Ctrl with Pause (browsers report Ctrl+Pause as Pause or as Cancel).
    if ((code === 'Pause' || key === 'Cancel') && ctrl) return { name: 'Ctrl+Break' };
    if (code === 'ScrollLock' && ctrl) return { name: 'Ctrl+Break' };
    if (code === 'Pause') return null;

    if (code in PAD) {
        const digit = /^[0-9]$/.test(key);
        if (alt && (digit || /^Numpad[0-9]$/.test(code))) return { altDigit: Number(code.slice(6)) };
        if (!ctrl && !alt && (digit || key === '.' || key === ',')) return { name: key === ',' ? '.' : key };
        return { name: prefix(ctrl, alt, shift) + PAD[code] };
    }
    if (code in CURSOR) {
        const word = CURSOR[code];
        return { name: ctrl || alt || shift ? prefix(ctrl, alt, shift) + 'Grey' + word : word };
    }
    if (code in NAMED) return { name: prefix(ctrl, alt, shift) + NAMED[code] };

    if (ctrl || alt) {
        let base;
        if (/^Key[A-Z]$/.test(code)) base = code.slice(3).toLowerCase();
        else if (/^Digit[0-9]$/.test(code)) base = code;
        else if (code in US) base = US[code];
        else return null;
        return { name: prefix(ctrl, alt, shift) + base };
    }
    if ([...key].length !== 1) return null;  // a named key this PC has not (AudioVolumeUp, ...)
    const point = key.codePointAt(0);
    if (point >= 0x21 && point < 0x7f) return { name: key };
    if (key === ' ') return { name: 'Space' };
    const pcCode = cp437(key);
    return pcCode === undefined ? null : { code: pcCode };
}

// Alt with keypad digits builds a code, as the BIOS does: collected while Alt is held, typed
// when it is let go (mod 256, as the PC keeps it in a byte).
export class AltCode {
    constructor() { this.value = null; }
    digit(d) { this.value = ((this.value ?? 0) * 10 + d) % 256; }
    // On Alt's release: the code to type, or null when no digit came.
    release() {
        const code = this.value;
        this.value = null;
        return code;
    }
    reset() { this.value = null; }
}
