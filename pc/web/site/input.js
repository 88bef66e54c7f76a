// What the person does, handed to the PC: keys on the screen (with the terminal's Ctrl-] chords
// for what a browser keeps or a keyboard lacks), the mouse and taps on the screen, a touch
// screen's keyboard through a text field, and the buttons for the PC's keys.
//
// The chords, Ctrl+] and then:
//   Tab, Shift+Tab  leave the screen for the page's next or previous control (Tab itself is the PC's)
//   b  Ctrl-Break     r  printer ready     o  printer off line     p  printer out of paper
//   a  the Alt+ field (a code typed in digits)   d  the debugger: stops the PC, or lets it go on
//   ]  a real Ctrl-] (Ctrl+] a second time too)
//   Esc  nothing
// Any other key ends the chord with a word on what the chords are, and is not sent.

import { AltCode, pcKey } from './keys.js';
import { COLUMNS, ROWS } from './screen.js';

const $ = (id) => document.getElementById(id);
const MODIFIERS = ['Control', 'Shift', 'Alt', 'Meta', 'AltGraph'];
const CHORDS = 'Tab b r o p a d ] Esc';
const PRINTER_CHORDS = { r: 'ready', o: 'offline', p: 'paper-out' };

// Whether the page is used on a touch screen: then a text field opens its keyboard.
export function touchScreen() {
    return matchMedia('(any-pointer: coarse)').matches || (navigator.maxTouchPoints ?? 0) > 0;
}

export class Input {
    constructor(page) {
        this.page = page;
        this.altCode = new AltCode();
        this.choosing = false;  // Ctrl+] typed: the chord's key is awaited
        this.held = 0;          // mouse buttons held
        this.cell = null;       // the cell under the pointer
        this.touch = touchScreen();
        document.body.classList.toggle('touch', this.touch);
        $('touch-keys').hidden = !this.touch;
        this.typed = '';        // what the touch field holds that the PC has been sent
        this.wireScreen();
        this.wireButtons();
        this.wireTyping();
    }

    get run() { return this.page.run; }
    send(what) { return this.page.send(what); }

    // Back to where keys go to the PC: the screen, or on a touch screen its text field when it
    // had the focus last (so that its keyboard stays open).
    focusScreen() {
        if (this.touch && this.lastTyping) $('typing').focus({ preventScroll: true });
        else $('screen').focus({ preventScroll: true });
    }

    // ---------------------------------------------------------------- the screen

    wireScreen() {
        const screen = $('screen');
        screen.addEventListener('keydown', (e) => this.keyDown(e));
        screen.addEventListener('keyup', (e) => this.keyUp(e));
        screen.addEventListener('blur', () => {
            this.altCode.reset();
            this.endChord();
            this.page.view.setFocused(false);
        });
        screen.addEventListener('focus', () => {
            this.lastTyping = false;
            this.page.view.setFocused(true);
        });
        screen.addEventListener('pointermove', (e) => this.pointer(e));
        screen.addEventListener('pointerdown', (e) => this.pointer(e));
        screen.addEventListener('pointerup', (e) => this.pointer(e));
        screen.addEventListener('pointercancel', (e) => this.pointer(e));
        screen.addEventListener('mousedown', (e) => {
            // Keep the middle button's scrolling and, while the program shows its pointer, text
            // selection out of the PC's way (Shift still selects).
            if (e.button === 1 || (this.mouseShown() && !e.shiftKey)) e.preventDefault();
            screen.focus();
        });
        // A tap on a touch screen is a click for the PC's mouse; where the program has no use for
        // the mouse it opens the keyboard too.
        screen.addEventListener('click', (e) => {
            if (this.touch && !this.mouseShown() && e.pointerType !== 'mouse') $('typing').focus();
        });
        screen.addEventListener('contextmenu', (e) => { if (!e.shiftKey) e.preventDefault(); });
        screen.addEventListener('auxclick', (e) => e.preventDefault());
    }

    // A key while the screen (or the touch field) has the focus. Returns nothing; what it does is
    // to send the key, act on a chord, or leave the event to the browser (Tab out of a chord).
    keyDown(e) {
        this.page.view.wake();
        if (this.choosing && !MODIFIERS.includes(e.key)) {
            this.chord(e);
            return;
        }
        if (!this.run || this.run.over()) return;
        if (e.code === 'BracketRight' && e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
            e.preventDefault();
            this.startChord();
            return;
        }
        const key = pcKey(e, (c) => this.page.codes.get(c));
        if (key === null) {
            // Alt alone must not take the focus to the browser's menu.
            if (e.key === 'Alt' || e.key === 'F10') e.preventDefault();
            return;
        }
        e.preventDefault();
        e.stopPropagation();
        if (key.altDigit !== undefined) this.altCode.digit(key.altDigit);
        else if (key.code !== undefined) this.send((run) => run.altCode(key.code));
        else if (!this.send((run) => run.key(key.name))) console.warn(`the PC has no key ${key.name}`);
    }

    keyUp(e) {
        if (e.key !== 'Alt') return;
        e.preventDefault();
        const code = this.altCode.release();
        if (code !== null) this.send((run) => run.altCode(code));
    }

    startChord() {
        this.choosing = true;
        this.hint(`Ctrl+] then: Tab leaves the screen, b Ctrl-Break, r o p the printer ready / off line / out of paper, a the Alt+ field, d the debugger, ] a real Ctrl-], Esc nothing`);
    }

    endChord() {
        this.choosing = false;
        this.hint('');
    }

    hint(text) {
        const p = $('chord');
        p.textContent = text;
        p.hidden = text === '';
    }

    // The key after Ctrl+].
    chord(e) {
        this.endChord();
        if (e.key === 'Tab') return;  // the browser moves the focus on, forward or back
        e.preventDefault();
        e.stopPropagation();
        const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
        if (key === 'Escape') return;
        if (key === 'b') this.send((run) => run.key('Ctrl+Break'));
        else if (key in PRINTER_CHORDS) this.send((run) => run.printer(PRINTER_CHORDS[key]));
        else if (key === 'a') $('alt-code').focus();
        else if (key === 'd') {
            if (this.run?.debugging()) this.page.debugPanel.command('continue');
            else this.page.debugPanel.pause();
        }
        else if (key === ']' || e.code === 'BracketRight') this.send((run) => run.key('Ctrl+]'));
        else {
            const named = key === ' ' ? 'Space' : key;
            this.hint(`Ctrl+] ${named} is no chord (${CHORDS})`);
        }
    }

    mouseShown() {
        return this.run !== null && !this.run.over() && this.run.mousePointerShown();
    }

    // The cell under the pointer and the buttons held, told to the mouse driver as they change:
    // the move first, then presses, then releases (so both buttons held come as one change).
    pointer(e) {
        this.page.view.wake();
        if (!this.run || this.run.over()) return;
        const rect = $('screen').getBoundingClientRect();
        const column = Math.min(COLUMNS - 1, Math.max(0, Math.floor((e.clientX - rect.left) / (rect.width / COLUMNS))));
        const row = Math.min(ROWS - 1, Math.max(0, Math.floor((e.clientY - rect.top) / (rect.height / ROWS))));
        if (e.type !== 'pointercancel' && (!this.cell || this.cell.column !== column || this.cell.row !== row)) {
            this.cell = { column, row };
            this.send((run) => run.mouseCell(column, row));
        }
        // Browsers number the buttons as the PC does: 1 left, 2 right, 4 middle. A touch that
        // the browser takes over (a scroll) lets go.
        const buttons = e.type === 'pointercancel' ? 0 : e.buttons & 7;
        const pressed = buttons & ~this.held;
        const released = this.held & ~buttons;
        this.held = buttons;
        if (pressed) this.send((run) => run.mouseButtons(pressed, true));
        if (released) this.send((run) => run.mouseButtons(released, false));
        if (e.type === 'pointerdown') $('screen').setPointerCapture?.(e.pointerId);
    }

    // ---------------------------------------------------------------- buttons

    wireButtons() {
        const back = () => this.focusScreen();
        $('break').addEventListener('click', () => { this.send((run) => run.key('Ctrl+Break')); back(); });
        $('alt-form').addEventListener('submit', (e) => {
            e.preventDefault();
            const field = $('alt-code');
            const code = Number(field.value);
            if (/^[0-9]{1,3}$/.test(field.value) && code <= 255) this.send((run) => run.altCode(code));
            field.value = '';
            back();
        });
        for (const radio of document.querySelectorAll('input[name=printer]'))
            radio.addEventListener('change', () => { this.send((run) => run.printer(radio.value)); back(); });
        for (const button of document.querySelectorAll('#touch-keys button[data-key]')) {
            // A button that does not take the focus leaves the keyboard open.
            button.addEventListener('pointerdown', (e) => e.preventDefault());
            button.addEventListener('click', () => {
                this.page.view.wake();
                this.send((run) => run.key(button.dataset.key));
                back();
            });
        }
    }

    // ---------------------------------------------------------------- a touch screen's keyboard

    // The field's text goes to the PC as it changes: what was added is typed, what was taken
    // back (a correction, a word the keyboard replaced) is Backspace. Keys a keyboard reports as
    // keys (a tablet's keyboard, Enter, Backspace in an empty field) go as on the screen. The
    // field is emptied once nothing is being composed, so it never holds much.
    wireTyping() {
        const field = $('typing');
        $('touch-keys').addEventListener('submit', (e) => e.preventDefault());
        field.addEventListener('focus', () => {
            this.lastTyping = true;
            this.page.view.setFocused(true);
        });
        field.addEventListener('blur', () => {
            this.endChord();
            this.page.view.setFocused(false);
        });
        field.addEventListener('keydown', (e) => {
            if (e.isComposing || e.key === 'Unidentified' || e.keyCode === 229) return;  // the field's input says
            if (e.key === 'Tab' && !this.choosing) return;  // a page control: Tab moves on
            this.keyDown(e);
        });
        field.addEventListener('keyup', (e) => this.keyUp(e));
        field.addEventListener('input', (e) => this.typedInto(field, e.isComposing));
        field.addEventListener('compositionend', () => this.typedInto(field, false));
    }

    typedInto(field, composing) {
        this.page.view.wake();
        const now = field.value;
        let same = 0;
        while (same < now.length && same < this.typed.length && now[same] === this.typed[same]) ++same;
        for (let n = this.typed.length - same; n > 0; --n) this.send((run) => run.key('Backspace'));
        const added = now.slice(same);
        if (added) this.send((run) => run.typeText(added) || [...added].forEach((c) => run.typeText(c)));
        this.typed = now;
        if (!composing) {
            field.value = '';
            this.typed = '';
        }
    }
}
