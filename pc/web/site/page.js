// The running PC in the page: one program at a time on the emulated PC (a WebRun of dosrun.wasm),
// its loop, and what it shows: the screen (fitted to the width the page has), the paper, the
// vectors it takes over, its last DOS and BIOS calls, the page's drive and how the run ended.

import { Announcer } from './announce.js';
import { DrivePanel, saveFile } from './drive.js';
import { Input } from './input.js';
import { COLUMNS, ROWS, ScreenView } from './screen.js';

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
// The screen's border (style.css's --frame) and the box's padding around it, in CSS pixels.
const FRAME_PX = 6;
const BOX_PADDING_PX = 5;
const LARGEST_CELL = 32;  // fitted, the screen grows no larger than at 2x

const $ = (id) => document.getElementById(id);

// The debugger's panel, whose script (debugger.js) the first screen does not need: it
// is fetched once the first screen is drawn, and what is asked of it meanwhile is done then.
class LaterPanel {
    constructor(page) {
        this.page = page;
        this.panel = null;
        this.asked = [];
        // Settled once the first screen is drawn: what only the debugger needs waits for it.
        this.wanted = new Promise((resolve) => { this.whenWanted = resolve; });
    }
    load() {
        this.whenWanted();
        this.loading ??= import('./debugger.js').then(({ DebuggerPanel }) => {
            this.panel = new DebuggerPanel(this.page);
            for (const [method, args] of this.asked) this.panel[method](...args);
            this.asked = [];
        });
        return this.loading;
    }
    ask(method, args) {
        if (this.panel) this.panel[method](...args);
        else this.asked.push([method, args]);
    }
    reset() { this.ask('reset', []); }
    show() { this.ask('show', []); }
    stopped() { this.ask('stopped', []); }
    pause() { this.ask('pause', []); }
    command(line) { this.ask('command', [line]); }
    useListing(text, from) { this.ask('useListing', [text, from]); }
}

export class Page {
    // `pc`: the loaded module; `drive`: the page's drive C: (a pc.Drive), kept across runs.
    constructor(pc, drive) {
        this.pc = pc;
        this.drive = drive;
        this.characters = [...pc.cp437Characters()];
        this.codes = new Map(this.characters.map((c, i) => [c, i]).reverse());
        this.codes.set(' ', 0x20);
        this.view = new ScreenView($('screen'), $('cursor'), this.characters);
        this.announcer = new Announcer($('screen-text'), this.view);
        this.timer = 0;
        this.run = null;
        this.program = null;
        this.scenarioText = '';
        this.drivePanel = new DrivePanel(this, drive);
        this.debugPanel = new LaterPanel(this);
        // A command typed before the panel's script came is run once it has.
        $('dbg-form').addEventListener('submit', (e) => {
            e.preventDefault();
            if (!this.debugPanel.panel) this.debugPanel.load().then(() => $('dbg-form').requestSubmit());
        });
        this.input = new Input(this);
        this.wire();
        this.fitScreen();
    }

    // Another module of the machine (the AT's), with the page's drive on it: the run stops, the
    // next starts there.
    useModule(pc, drive) {
        this.stopLoop();
        if (this.run) this.run.delete();
        this.run = null;
        this.drive?.delete();
        this.pc = pc;
        this.drive = drive;
        this.drivePanel.useDrive(drive);
    }

    // The program to run from now on: { name: 'STOPWARD.EXE', exe, map, visitors }, where
    // `visitors` says it is the visitor's own file (run from the drive).
    use(program) {
        this.program = program;
        $('machine').hidden = false;
        $('record').title = `The session so far as a scenario: the dosrun command its first lines name replays it`;
    }

    // A fresh run of the program, with `scenario` (text, may be '') playing alongside.
    start(scenario) {
        this.stopLoop();
        if (this.run) this.run.delete();
        this.run = null;
        const { name, exe, map, visitors } = this.program;
        const problem = this.pc.openError(name, exe, map, scenario, this.drive, visitors);
        if (problem) {
            this.status(`Cannot run ${name}: ${problem}`, true);
            document.body.dataset.state = 'refused';
            return false;
        }
        this.run = new this.pc.WebRun(name, exe, map, scenario, this.drive, visitors);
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
        this.announcer.reset();
        this.run.setTracing(this.callsOpen());
        this.debugPanel.reset();
        document.body.dataset.state = 'running';
        delete document.body.dataset.exitStatus;
        this.status(`${name} is running${this.scenarioPlaying ? ', playing its scenario' : ''}.`);
        this.step();
        return true;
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
        if (this.run.debugging()) {
            // A stop condition met: the PC stands until a debugger command lets it go on.
            $('debug-panel').open = true;
            this.debugPanel.stopped();
            this.status(`${this.program.name} is stopped in the debugger.`);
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

    // Hands something to the run and lets it act on it at once; what `what` returned.
    send(what) {
        if (!this.run || this.run.over()) return false;
        const taken = what(this.run);
        this.poke();
        return taken;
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
            this.announcer.changed();
            if (!document.body.dataset.firstScreen) {
                document.body.dataset.firstScreen = String(Math.round(performance.now()));
                this.debugPanel.load();
            }
        } else {
            // A cursor that moves on its own (a program that writes its line again and again)
            // is shown where it is, but does not keep the loop awake.
            this.view.moveCursor(run.cursorRow(), run.cursorColumn(), run.cursorVisible());
        }
        $('screen-frame').classList.toggle('uses-mouse', run.mousePointerShown());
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
        this.drivePanel.refresh(final);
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

    // A debugger command ran: the page shows where it left the run, and lets the PC go on when it
    // goes on (continue, run to); a run taken back from its end is running again.
    debugged() {
        const run = this.run;
        if (!run) return;
        this.stopLoop();
        this.render(run.over());
        if (run.over()) {
            this.ended();
            return;
        }
        if (document.body.dataset.state === 'ended') {
            document.body.dataset.state = 'running';
            delete document.body.dataset.exitStatus;
            this.view.start();
        }
        if (run.debugging()) {
            $('debug-panel').open = true;
            this.status(`${this.program.name} is stopped in the debugger.`);
        } else {
            this.status(`${this.program.name} is running.`);
            this.poke();
        }
    }

    ended() {
        this.view.freeze();
        this.debugPanel.show();
        this.announcer.flush();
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

    // ---------------------------------------------------------------- the page's controls

    wire() {
        const back = () => this.input.focusScreen();
        $('size').addEventListener('change', () => { this.fitScreen(); back(); });
        $('speed').addEventListener('change', () => {
            if (this.run) this.run.setPaced($('speed').value !== 'max');
            this.poke();
            back();
        });
        $('stop').addEventListener('click', () => { this.send((run) => run.leave()); back(); });
        $('restart').addEventListener('click', () => { this.start(this.scenarioText); back(); });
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
        // The fitted screen follows the width of its box (the window turned, a panel below).
        new ResizeObserver(() => this.fitScreen()).observe($('screen-box'));
        addEventListener('resize', () => this.fitScreen());
    }

    // The cell's size: fitted to the box's width (and to the window's height, so that the whole
    // screen can be seen at once), a whole number of device pixels wide so that every column
    // starts on a pixel; or one or two screen pixels to a PC pixel, as chosen.
    fitScreen() {
        const size = $('size').value;
        $('machine').dataset.size = size;
        let cell;
        if (size === 'fit') {
            const box = $('screen-box');
            const width = box.clientWidth - 2 * BOX_PADDING_PX - 2 * FRAME_PX;
            const height = window.innerHeight - 2 * FRAME_PX - 16;
            const fitted = Math.min(width / COLUMNS * 2, height / ROWS, LARGEST_CELL);
            const dpr = window.devicePixelRatio || 1;
            cell = Math.max(2, 2 * Math.floor(fitted / 2 * dpr) / dpr);
        } else {
            cell = 16 * Number(size);
        }
        const value = `${cell}px`;
        if (document.documentElement.style.getPropertyValue('--cell') !== value)
            document.documentElement.style.setProperty('--cell', value);
    }

    download() {
        if (!this.run || this.scenarioPlaying) return;
        saveFile(this.run.recordingName(), new Blob([this.run.recording()], { type: 'text/plain' }));
        this.input.focusScreen();
    }
}
