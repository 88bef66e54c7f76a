// The PC's text screen as text in the page: 25 lines of 80 characters in a <pre>, each run of
// cells with one attribute a <span> in the CGA colours (palette.css: .fN foreground, .bN
// background, .blink for attribute bit 7), drawn in the PC's 8x16 font (pc.woff2). So the screen
// can be selected, copied and read aloud as the text it is. The cursor is a bar drawn over its
// cell, outside the text, blinking as the CGA's does.

import { blinkingPixelUrl } from './cursor_image.js';

export const COLUMNS = 80;
export const ROWS = 25;
const CELLS = COLUMNS * ROWS;
// The CGA turns the cursor on or off every 8 frames of 60 Hz and blinking text every 16. While
// no cell blinks, the cursor is an animated image (cursor_image.js) that the browser's
// compositor plays on its own: no timer, no script, one frame a turn, 7.5 a second, as few as
// the blink can be drawn in. A CSS animation would need no script either, but the compositor
// ticks it at every refresh of the display, which costs more. Blinking text hides its characters
// but not their background, which no image can do: while some is shown, one timer of the view's
// own turns both at the CGA's beats (a class on the cursor, on a layer of its own so that is a
// change of opacity, never a repaint, and one on the screen for the text), following the page's
// clock so the text turns when the cursor does. As in a terminal, both blink while the screen
// has the focus and stand still, shown, while it has not. And as in GTK's text fields, the
// cursor stops blinking, shown, once nobody has typed or moved the mouse for ten seconds: a page
// left alone draws no frame at all. A key or the mouse starts it again.
const BEAT_MS = 8000 / 60;
const REST_MS = 10000;

export class ScreenView {
    // `characters`: the 256 strings the CP437 codes show as.
    constructor(pre, cursor, characters) {
        this.pre = pre;
        this.cursor = cursor;
        this.characters = characters;
        this.chars = new Uint8Array(CELLS).fill(0xff);  // what the page shows now
        this.attrs = new Uint8Array(CELLS);
        this.rows = [];
        this.blinkCells = 0;
        const lines = [];
        for (let r = 0; r < ROWS; ++r) {
            const row = document.createElement('span');
            row.className = 'row';
            this.rows.push(row);
            lines.push(row);
            if (r + 1 < ROWS) lines.push(document.createTextNode('\n'));
        }
        pre.replaceChildren(...lines);
        this.cursorAt = null;
        this.stopped = false;
        this.focused = false;
        this.blinkTimer = 0;
        this.colour = '';     // the cursor's, as the page's style gives it
        this.lookShown = '';  // how the cursor is drawn now: see showBlinking
        this.restMs = REST_MS;
        this.resting = false;  // no input for restMs: the cursor stands
        this.restTimer = 0;
    }

    // Shows `chars` and `attrs` (2000 bytes each, row by row) with the cursor at row, column.
    update(chars, attrs, row, column, visible) {
        let blinking = 0;
        for (let r = 0; r < ROWS; ++r) {
            const from = r * COLUMNS;
            let same = true;
            for (let i = from; i < from + COLUMNS; ++i) {
                if (chars[i] !== this.chars[i] || attrs[i] !== this.attrs[i]) { same = false; break; }
            }
            if (!same) {
                this.chars.set(chars.subarray(from, from + COLUMNS), from);
                this.attrs.set(attrs.subarray(from, from + COLUMNS), from);
                this.drawRow(r);
            }
        }
        for (let i = 0; i < CELLS; ++i) if (this.attrs[i] & 0x80) ++blinking;
        this.blinkCells = blinking;
        this.cursorAt = null;
        this.moveCursor(row, column, visible);
        this.showBlinking();
    }

    // Puts the cursor where the BIOS has it (nothing is redrawn when it has not moved).
    moveCursor(row, column, visible) {
        const at = this.cursorAt;
        if (at && at.row === row && at.column === column && at.visible === visible) return;
        this.cursorAt = { row, column, visible };
        this.placeCursor();
        this.showBlinking();
    }

    drawRow(r) {
        const spans = [];
        const from = r * COLUMNS;
        let start = 0;
        while (start < COLUMNS) {
            const attr = this.attrs[from + start];
            let end = start + 1;
            while (end < COLUMNS && this.attrs[from + end] === attr) ++end;
            let text = '';
            for (let c = start; c < end; ++c) text += this.characters[this.chars[from + c]];
            const span = document.createElement('span');
            span.className = `f${attr & 0x0f} b${(attr >> 4) & 0x07}${attr & 0x80 ? ' blink' : ''}`;
            span.dataset.attr = attr.toString(16).padStart(2, '0');
            span.textContent = text;
            spans.push(span);
            start = end;
        }
        this.rows[r].replaceChildren(...spans);
    }

    placeCursor() {
        const { row, column, visible } = this.cursorAt;
        const onScreen = visible && row >= 0 && row < ROWS && column >= 0 && column < COLUMNS;
        this.cursor.hidden = !onScreen;
        if (!onScreen) return;
        // In the cell's foreground colour, on its two bottom scan lines.
        const attr = this.attrs[row * COLUMNS + column];
        this.colour = getComputedStyleColour(attr & 0x0f);
        this.cursor.style.left = `calc(var(--cell) / 2 * ${column})`;
        this.cursor.style.top = `calc(var(--cell) * ${row} + var(--cell) * 14 / 16)`;
        this.cursor.dataset.row = row;
        this.cursor.dataset.column = column;
    }

    // The screen has the keyboard focus, or not.
    setFocused(focused) {
        this.focused = focused;
        if (focused) this.wake();
        this.showBlinking();
    }

    // Someone typed or moved the mouse: the cursor blinks again, until restMs pass without input.
    wake() {
        clearTimeout(this.restTimer);
        this.restTimer = setTimeout(() => {
            this.restTimer = 0;
            this.resting = true;
            this.showBlinking();
        }, this.restMs);
        if (this.resting) {
            this.resting = false;
            this.showBlinking();
        }
    }

    // A run starts: blinking may start again.
    start() {
        this.stopped = false;
        this.showBlinking();
    }

    // The run is over: the last screen stays, nothing blinks any more.
    freeze() {
        this.stopped = true;
        this.showBlinking();
    }

    // Starts or stops the blinking as the focus, the run, the cursor and the screen's blinking
    // cells say; what stops stands still, shown.
    showBlinking() {
        const on = this.focused && !this.stopped;
        const byTimer = on && this.blinkCells > 0;
        const byImage = on && !byTimer && !this.cursor.hidden && !this.resting;
        if (byTimer && !this.blinkTimer) {
            this.turn();
        } else if (!byTimer && this.blinkTimer) {
            clearTimeout(this.blinkTimer);
            this.blinkTimer = 0;
            this.show(0);
        }
        // The bar in its colour, or the blinking pixel in that colour drawn over the whole bar.
        const look = `${byImage ? 'image' : byTimer ? 'timer' : 'still'} ${this.colour}`;
        if (look !== this.lookShown && this.colour) {
            this.lookShown = look;
            this.cursor.style.backgroundColor = byImage ? 'transparent' : this.colour;
            this.cursor.style.backgroundImage = byImage ? blinkingPixelUrl(this.colour) : '';
            this.cursor.dataset.blink = look.split(' ')[0];
        }
    }

    // Shows the phase of this moment, and comes back at the next beat.
    turn() {
        const now = performance.now();
        const beat = Math.floor(now / BEAT_MS);
        this.show(beat % 4);
        this.blinkTimer = setTimeout(() => this.turn(), Math.max(1, Math.ceil((beat + 1) * BEAT_MS - now)));
    }

    // Phase 0 to 3 of the text's period: the cursor is off in odd ones, blinking text in the
    // second half.
    show(phase) {
        this.cursor.classList.toggle('off', phase % 2 === 1);
        this.pre.classList.toggle('blink-hidden', phase >= 2);
    }

    // The screen's text, one line a row (trailing blanks kept).
    text() {
        const lines = [];
        for (let r = 0; r < ROWS; ++r) {
            let line = '';
            for (let c = 0; c < COLUMNS; ++c) line += this.characters[this.chars[r * COLUMNS + c]];
            lines.push(line);
        }
        return lines.join('\n');
    }
}

// The colour a .fN class gives, read once from palette.css.
const colours = new Map();
function getComputedStyleColour(n) {
    if (!colours.has(n)) {
        const probe = document.createElement('span');
        probe.className = `f${n}`;
        probe.hidden = true;
        document.body.append(probe);
        colours.set(n, getComputedStyle(probe).color);
        probe.remove();
    }
    return colours.get(n);
}
