// The screen read out: a polite live region that gets the text of the rows that changed since it
// last spoke (of a row that grew, what it gained), at most once a second, so that a screen reader follows what a program writes (an
// echo, a message, a question) without hearing every cell change. The screen itself stays text
// that can be read or copied whole at any time.

import { COLUMNS, ROWS } from './screen.js';

const EVERY_MS = 1000;

export class Announcer {
    // `region`: an element with aria-live="polite"; `view`: the ScreenView whose text it reads.
    constructor(region, view) {
        this.region = region;
        this.view = view;
        this.timer = 0;
        this.lastAt = -Infinity;
        this.reset();
    }

    // A new run: what its first screen shows is news.
    reset() {
        clearTimeout(this.timer);
        this.timer = 0;
        this.spoken = new Array(ROWS).fill('');
    }

    // The screen changed: speak soon, at most once in EVERY_MS.
    changed() {
        if (this.timer) return;
        const wait = Math.max(0, this.lastAt + EVERY_MS - performance.now());
        this.timer = setTimeout(() => this.flush(), wait);
    }

    // Speaks now what changed (the run ended, or the time came).
    flush() {
        clearTimeout(this.timer);
        this.timer = 0;
        this.lastAt = performance.now();
        const text = this.view.text().split('\n');
        const news = [];
        for (let r = 0; r < ROWS; ++r) {
            const row = (text[r] ?? '').slice(0, COLUMNS).replace(/\s+$/, '');
            // A row that grew (an echo, a line being printed) says what it gained.
            const said = this.spoken[r];
            const gained = said && row.startsWith(said) ? row.slice(said.length) : row;
            if (row !== said && gained.trim() !== '') news.push(gained.trim());
            this.spoken[r] = row;
        }
        if (news.length) this.region.textContent = news.join('\n');
    }
}
