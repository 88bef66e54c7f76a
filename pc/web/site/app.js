// The page: a chooser of the four programs (or ?program=NAME), and the chosen one running on the
// emulated PC (dosrun.wasm, the same machine as the dosrun command) with its screen, keys, mouse,
// printer, the vectors it takes over and its last DOS and BIOS calls.
//
// URL parameters: program=NAME (GREET, STOPWARD, CRITDEMO, MOUSEPOS); scenario=FILE (a scenario
// on this site to play alongside the person, e.g. scenarios/stopward.txt); speed=max (run as
// fast as the host goes instead of at a PC's pace).
import createDosrun from './dosrun.mjs';
import { AltCode, pcKey } from './keys.js';
import { COLUMNS, ROWS, ScreenView } from './screen.js';

const PROGRAMS = ['GREET', 'STOPWARD', 'CRITDEMO', 'MOUSEPOS'];
const PAPER_KEPT = 20000;  // characters of paper the panel keeps; older ones scroll away
const CALLS_SHOWN = 40;
// The calls panel changes with nearly every slice of a program that polls; it is redrawn at most
// this often, so that a waiting program costs the page next to nothing.
const CALLS_EVERY_MS = 500;
// After a slice that changed nothing on the screen or the paper, the loop sleeps this long
// (input still wakes it at once); the pacing catches up on the time in the next slice. Once the
// program only waits for input (WebRun.waiting), the loop sleeps until something comes.
const QUIET_WAIT_MS = 250;
const VECTOR_USE = { '1Bh': 'Ctrl-Break', '23h': 'Ctrl-C', '24h': 'critical error', '33h': 'mouse' };

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

// A file of this site (programs, maps, scenarios): never one from elsewhere.
async function siteFile(relative, binary) {
    const url = new URL(relative, location.href);
    if (url.origin !== location.origin) throw new Error(`${relative} is not on this site`);
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${relative}: ${response.status} ${response.statusText}`);
    return binary ? new Uint8Array(await response.arrayBuffer()) : response.text();
}

class Page {
    constructor(pc, program, files) {
        this.pc = pc;
        this.program = program;
        this.files = files;  // { exe, map }
        this.characters = [...pc.cp437Characters()];
        this.codes = new Map(this.characters.map((c, i) => [c, i]).reverse());
        this.codes.set(' ', 0x20);
        this.view = new ScreenView($('screen'), $('cursor'), this.characters);
        this.altCode = new AltCode();
        this.timer = 0;
        this.run = null;
        this.held = 0;       // mouse buttons held
        this.cell = null;    // the cell under the mouse
        this.wire();
    }

    // A fresh run of the program, with `scenario` (text, may be '') playing alongside.
    start(scenario) {
        this.stopLoop();
        if (this.run) this.run.delete();
        const name = `${this.program}.EXE`;
        const problem = this.pc.openError(name, this.files.exe, this.files.map, scenario);
        if (problem) {
            this.run = null;
            this.status(`Cannot run ${name}: ${problem}`, true);
            return;
        }
        this.run = new this.pc.WebRun(name, this.files.exe, this.files.map, scenario);
        this.run.setPaced($('speed').value !== 'max');
        this.scenarioPlaying = scenario !== '';
        $('record').disabled = this.scenarioPlaying;
        $('paper').textContent = '';
        this.vectorsShown = '';
        this.printerShown = '';
        this.traceShown = -1;
        this.callsShownAt = -Infinity;
        this.screenShown = -1;
        this.view.start();
        this.run.setTracing(this.callsOpen());
        document.body.dataset.state = 'running';
        delete document.body.dataset.exitStatus;
        this.status(`${name} is running${this.scenarioPlaying ? ', playing its scenario' : ''}.`);
        this.step();
    }

    // One turn of the loop: run what the clock allows, show it, sleep until the next slice.
    step() {
        this.timer = 0;
        if (!this.run) return;
        const wait = this.run.advance();
        const changed = this.render(wait < 0);
        if (wait < 0) {
            this.ended();
            return;
        }
        if (this.run.waiting()) return;
        const next = changed || wait === 0 ? wait : Math.max(wait, QUIET_WAIT_MS);
        this.timer = setTimeout(() => this.step(), next);
    }

    // Input came, or something else the run should catch up with: run now rather than at the
    // next slice.
    poke() {
        if (!this.run || this.run.over()) return;
        this.run.wake();
        this.stopLoop();
        this.timer = setTimeout(() => this.step(), 0);
    }

    stopLoop() {
        if (this.timer) clearTimeout(this.timer);
        this.timer = 0;
    }

    // Shows what changed; returns true when a cell of the screen or the paper did.
    render(final = false) {
        const run = this.run;
        let changed = false;
        if (run.screenVersion() !== this.screenShown) {
            changed = true;
            this.screenShown = run.screenVersion();
            const heap = this.pc.HEAPU8;
            const chars = heap.subarray(run.screenChars(), run.screenChars() + COLUMNS * ROWS);
            const attrs = heap.subarray(run.screenAttrs(), run.screenAttrs() + COLUMNS * ROWS);
            this.view.update(chars, attrs, run.cursorRow(), run.cursorColumn(), run.cursorVisible());
            if (!document.body.dataset.firstScreen)
                document.body.dataset.firstScreen = String(Math.round(performance.now()));
        } else {
            // A cursor that moves on its own (a program that writes its line again and again)
            // is shown where it is, but does not keep the loop awake.
            this.view.moveCursor(run.cursorRow(), run.cursorColumn(), run.cursorVisible());
        }
        const printed = run.takePaper();
        if (printed) {
            changed = true;
            const paper = $('paper');
            const atEnd = paper.scrollTop + paper.clientHeight >= paper.scrollHeight - 4;
            let text = paper.textContent + printed;
            if (text.length > PAPER_KEPT) text = text.slice(text.length - PAPER_KEPT);
            paper.textContent = text;
            if (atEnd) paper.scrollTop = paper.scrollHeight;
        }
        const state = run.printerState();
        if (state !== this.printerShown) {
            this.printerShown = state;
            for (const radio of document.querySelectorAll('input[name=printer]')) radio.checked = radio.value === state;
        }
        const vectors = run.vectorsJson();
        if (vectors !== this.vectorsShown) {
            this.vectorsShown = vectors;
            this.showVectors(JSON.parse(vectors));
        }
        const now = performance.now();
        if (this.callsOpen() && run.traceVersion() !== this.traceShown && (final || now - this.callsShownAt >= CALLS_EVERY_MS)) {
            this.traceShown = run.traceVersion();
            this.callsShownAt = now;
            const calls = $('calls');
            calls.textContent = run.traceTail(CALLS_SHOWN);
            calls.scrollTop = calls.scrollHeight;  // the latest call at the bottom, in view
        }
        return changed;
    }

    callsOpen() { return $('calls-panel').open; }

    showVectors(vectors) {
        const rows = vectors.map((v) => {
            const tr = document.createElement('tr');
            tr.className = v.taken ? 'taken' : '';
            tr.dataset.vector = v.vector;
            for (const text of [v.vector, VECTOR_USE[v.vector] ?? '', v.address, v.taken ? `${v.owner} (taken over)` : v.owner]) {
                const td = document.createElement('td');
                td.textContent = text;
                tr.append(td);
            }
            return tr;
        });
        $('vectors').tBodies[0].replaceChildren(...rows);
    }

    ended() {
        this.view.freeze();
        const run = this.run;
        const status = run.exitStatus();
        document.body.dataset.state = 'ended';
        document.body.dataset.exitStatus = String(status);
        this.status(`${run.ending()}. Exit status ${status}.`, true);
    }

    status(text, ended = false) {
        const p = $('status');
        p.textContent = text;
        p.classList.toggle('ended', ended);
    }

    // ---------------------------------------------------------------- input

    wire() {
        const screen = $('screen');
        screen.addEventListener('keydown', (e) => this.keyDown(e));
        screen.addEventListener('keyup', (e) => this.keyUp(e));
        screen.addEventListener('blur', () => {
            this.altCode.reset();
            this.leaving = false;
            this.view.setFocused(false);
        });
        screen.addEventListener('focus', () => this.view.setFocused(true));
        screen.addEventListener('pointermove', (e) => this.pointer(e));
        screen.addEventListener('pointerdown', (e) => this.pointer(e));
        screen.addEventListener('pointerup', (e) => this.pointer(e));
        screen.addEventListener('mousedown', (e) => {
            // Keep the middle button's scrolling and, while the program shows its pointer, text
            // selection out of the PC's way (Shift still selects).
            if (e.button === 1 || (this.mouseShown() && !e.shiftKey)) e.preventDefault();
            screen.focus();
        });
        screen.addEventListener('contextmenu', (e) => { if (!e.shiftKey) e.preventDefault(); });
        screen.addEventListener('auxclick', (e) => e.preventDefault());

        const back = () => screen.focus();
        $('break').addEventListener('click', () => { this.send((run) => run.key('Ctrl+Break')); back(); });
        $('alt-form').addEventListener('submit', (e) => {
            e.preventDefault();
            const code = Number($('alt-code').value);
            if ($('alt-code').value !== '' && code >= 0 && code <= 255) this.send((run) => run.altCode(code));
            $('alt-code').value = '';
            back();
        });
        for (const radio of document.querySelectorAll('input[name=printer]'))
            radio.addEventListener('change', () => { this.send((run) => run.printer(radio.value)); back(); });
        // The screen at one or two screen pixels a PC pixel: whole multiples keep the font sharp.
        const size = () => document.documentElement.style.setProperty('--cell', `${$('size').value}px`);
        $('size').value = window.innerWidth >= 1800 ? '32' : '16';
        size();
        $('size').addEventListener('change', () => { size(); back(); });
        $('speed').addEventListener('change', () => {
            if (this.run) this.run.setPaced($('speed').value !== 'max');
            this.poke();
            back();
        });
        $('stop').addEventListener('click', () => { this.send((run) => run.leave()); back(); });
        $('restart').addEventListener('click', () => { this.start(this.scenarioText ?? ''); back(); });
        $('record').addEventListener('click', () => this.download());
        // The trace is kept only while its panel is open: it costs a line for every call.
        $('calls-panel').addEventListener('toggle', () => {
            if (this.run) this.run.setTracing(this.callsOpen());
            this.traceShown = -1;
            if (!this.callsOpen()) $('calls').textContent = '';
            this.poke();
        });
        $('copy').addEventListener('click', () => {
            navigator.clipboard?.writeText(this.view.text().replace(/ +$/gm, '')).catch(() => {});
            back();
        });
    }

    // Hands something to the run and lets it act on it at once.
    send(what) {
        if (!this.run || this.run.over()) return false;
        const taken = what(this.run);
        this.poke();
        return taken;
    }

    keyDown(e) {
        this.view.wake();
        if (!this.run || this.run.over()) return;
        // Tab is the PC's while the screen has the focus; Ctrl+] then Tab (or Shift+Tab) takes
        // the focus out to the page. Ctrl+] before any other key is the PC's Ctrl+] as well.
        if (this.leaving && !['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) {
            this.leaving = false;
            if (e.key === 'Tab') {
                e.preventDefault();
                (e.shiftKey ? $('stop') : $('break')).focus();
                return;
            }
            this.send((run) => run.key('Ctrl+]'));
            if (e.code === 'BracketRight' && e.ctrlKey) {
                e.preventDefault();
                return;
            }
        } else if (e.code === 'BracketRight' && e.ctrlKey && !e.altKey && !e.shiftKey) {
            e.preventDefault();
            this.leaving = true;
            return;
        }
        const key = pcKey(e, (c) => this.codes.get(c));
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

    mouseShown() {
        return this.run !== null && !this.run.over() && this.run.mousePointerShown();
    }

    // The cell under the pointer and the buttons held, told to the mouse driver as they change:
    // the move first, then presses, then releases (so both buttons held come as one change).
    pointer(e) {
        this.view.wake();
        if (!this.run || this.run.over()) return;
        const rect = $('screen').getBoundingClientRect();
        const column = Math.min(COLUMNS - 1, Math.max(0, Math.floor((e.clientX - rect.left) / (rect.width / COLUMNS))));
        const row = Math.min(ROWS - 1, Math.max(0, Math.floor((e.clientY - rect.top) / (rect.height / ROWS))));
        if (!this.cell || this.cell.column !== column || this.cell.row !== row) {
            this.cell = { column, row };
            this.send((run) => run.mouseCell(column, row));
        }
        // Browsers number the buttons as the PC does: 1 left, 2 right, 4 middle.
        const buttons = e.buttons & 7;
        const pressed = buttons & ~this.held;
        const released = this.held & ~buttons;
        this.held = buttons;
        if (pressed) this.send((run) => run.mouseButtons(pressed, true));
        if (released) this.send((run) => run.mouseButtons(released, false));
        if (e.type === 'pointerdown') $('screen').setPointerCapture?.(e.pointerId);
    }

    download() {
        if (!this.run || this.scenarioPlaying) return;
        const blob = new Blob([this.run.recording()], { type: 'text/plain' });
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = this.run.recordingName();
        document.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(a.href), 1000);
        $('screen').focus();
    }
}

async function main() {
    const wanted = (params.get('program') ?? '').toUpperCase();
    for (const a of document.querySelectorAll('#chooser a')) {
        const link = new URLSearchParams();
        link.set('program', a.dataset.program);
        if (params.get('speed')) link.set('speed', params.get('speed'));
        a.href = `?${link}`;
        if (a.dataset.program === wanted) a.setAttribute('aria-current', 'page');
    }
    if (!PROGRAMS.includes(wanted)) {
        if (wanted) $('notice').textContent = `There is no program ${wanted} here: choose one of the four.`;
        return;
    }
    $('machine').hidden = false;
    if (params.get('speed') === 'max') $('speed').value = 'max';
    try {
        const [pc, exe, map] = await Promise.all([
            createDosrun(),
            siteFile(`programs/${wanted}.EXE`, true),
            siteFile(`programs/${wanted}.map`, false),
            document.fonts.load('16px "dosrun PC"'),
        ]);
        const page = new Page(pc, wanted, { exe, map });
        window.dosrunPage = page;  // for tests and the curious
        await offerScenarios(page, wanted);
        const given = params.get('scenario');
        page.scenarioText = given ? await siteFile(given, false) : '';
        if (given) $('scenario').value = given;
        page.start(page.scenarioText);
        $('screen').focus();
    } catch (error) {
        $('status').textContent = `The PC could not start: ${error.message ?? error}`;
        console.error(error);
    }
}

// The README's scenario for the program, offered in the scenario list.
async function offerScenarios(page, program) {
    const select = $('scenario');
    const file = `scenarios/${program.toLowerCase()}.txt`;
    try {
        await siteFile(file, false);
        select.append(new Option(file.replace('scenarios/', ''), file));
    } catch {
        // no scenario for this one
    }
    select.addEventListener('change', async () => {
        page.scenarioText = select.value ? await siteFile(select.value, false) : '';
        page.start(page.scenarioText);
        $('screen').focus();
    });
}

main();
