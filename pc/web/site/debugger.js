// The debugger in the page: the terminal's debugger on the same core (WebRun's Debugger and
// Console), driven by buttons and a command line. Pause stops the PC where it is; Step, Step
// over, Back and the command line run at once; Continue and Run to let it go on at its pace until
// a stop condition. While it is stopped the panel shows the registers (changed ones marked), the
// code at CS:IP with the source line when a listing is given (read by the run, as dosrun reads
// one), the stack with DOS's frames and the vectors with their owners; the console's output is
// kept below, as at the terminal.

const $ = (id) => document.getElementById(id);
const LOG_KEPT = 40000;  // characters of the console's output the panel keeps
const CODE_LINES = 8;
const STACK_WORDS = 8;
const LISTING_MOST = 4 << 20;  // bytes of a listing the run reads (WebRun's bound)

export class DebuggerPanel {
    constructor(page) {
        this.page = page;
        this.listing = null;  // the listing's text, given to each run of its program
        this.listingFor = '';  // the program the listing belongs to
        this.listingFrom = '';  // where it came from (its file's name)
        $('dbg-pause').addEventListener('click', () => this.pause());
        $('dbg-continue').addEventListener('click', () => this.command('continue'));
        $('dbg-step').addEventListener('click', () => this.command('step'));
        $('dbg-next').addEventListener('click', () => this.command('next'));
        $('dbg-back').addEventListener('click', () => this.command('back'));
        $('dbg-run-to').addEventListener('click', () => this.runTo());
        $('dbg-form').addEventListener('submit', (e) => {
            e.preventDefault();
            const field = $('dbg-command');
            const line = field.value.trim();
            if (line) this.command(line);
            field.value = '';
        });
        $('dbg-full').addEventListener('click', async () => {
            $('dbg-full-offer').hidden = true;
            await this.page.loadFullModule?.();
        });
        $('dbg-listing').addEventListener('change', async (e) => {
            const file = e.target.files[0];
            e.target.value = '';
            if (!file) return;
            if (file.size > LISTING_MOST) {
                $('dbg-listing-note').textContent = `${file.name}: ${file.size} bytes; a listing has at most ${LISTING_MOST}`;
                return;
            }
            this.useListing(await file.text(), file.name);
        });
    }

    get run() { return this.page.run; }

    // A new run: the labels its map has, nothing shown yet.
    reset() {
        const select = $('dbg-label');
        const labels = this.run ? this.run.labels().split('\n').filter(Boolean) : [];
        select.replaceChildren(...labels.map((l) => new Option(l, l)));
        select.disabled = labels.length === 0;
        $('dbg-run-to').disabled = labels.length === 0;
        if (labels.includes('main')) select.value = 'main';
        $('dbg-log').textContent = '';
        for (const id of ['dbg-regs', 'dbg-code', 'dbg-source', 'dbg-stack', 'dbg-vectors']) $(id).textContent = '';
        if (this.listingFor !== this.page.program?.name) {
            this.listing = null;
            $('dbg-listing-note').textContent = 'no listing';
        } else if (this.listing && this.run) {
            // The program's listing, given before this run: read again for it.
            const problem = this.run.useListing(this.listing);
            if (problem) {
                this.listing = null;
                $('dbg-listing-note').textContent = `${this.listingFrom}: ${problem}`;
            }
        }
        this.show();
    }

    // A listing (nasm -l) for the source lines; `from` says where it came from. Without a run yet,
    // the next run reads it (reset).
    useListing(text, from) {
        const problem = this.run ? this.run.useListing(text) : '';
        if (problem) {
            $('dbg-listing-note').textContent = `${from}: ${problem}`;
        } else {
            this.listing = text;
            this.listingFrom = from;
            this.listingFor = this.page.program?.name ?? '';
            $('dbg-listing-note').textContent = `listing: ${from}`;
        }
        this.show();
    }

    pause() {
        if (!this.run || this.run.debugging()) return;
        this.run.pause();
        this.after();
    }

    // One command of the debugger's language, as typed at the terminal's console.
    command(line) {
        if (!this.run) return;
        this.run.debugCommand(line);
        this.after();
    }

    runTo() {
        if (!this.run) return;
        const problem = this.run.runTo($('dbg-label').value);
        if (problem) this.append(`error: ${problem}\n`);
        this.after();
    }

    // After a command: its output, the views, and the PC running again when it goes on.
    after() {
        this.takeOutput();
        this.page.debugged();
        this.show();
    }

    takeOutput() {
        const text = this.run?.takeDebugOutput() ?? '';
        if (text) this.append(text);
    }

    append(text) {
        // A read watch asked of the page's smaller module: the full one has them.
        if (text.includes("the page's full module") && !this.page.hasFull) $('dbg-full-offer').hidden = false;
        const log = $('dbg-log');
        let kept = log.textContent + text;
        if (kept.length > LOG_KEPT) kept = kept.slice(kept.length - LOG_KEPT);
        log.textContent = kept;
        log.scrollTop = log.scrollHeight;
    }

    // The panel as the run stands: its views while the PC is stopped, a word while it runs.
    show() {
        const run = this.run;
        const stopped = !!run && run.debugging();
        document.body.classList.toggle('debugging', stopped);
        $('dbg-pause').disabled = !run || stopped || run.over();
        for (const id of ['dbg-continue', 'dbg-step', 'dbg-next']) $(id).disabled = !run || !stopped;
        $('dbg-back').disabled = !run || (!stopped && !run.over());
        $('dbg-state').textContent = !run ? '' : stopped ? `Stopped at instruction ${run.instructions()}.`
            : run.over() ? 'The run is over: back, goto or reverse take it back.' : 'The PC is running.';
        if (!stopped && !run?.over()) return;
        $('dbg-regs').textContent = run.debugRegisters();
        $('dbg-code').textContent = run.debugCode(CODE_LINES);
        $('dbg-stack').textContent = run.debugStack(STACK_WORDS);
        $('dbg-vectors').textContent = run.debugVectors();
        const line = this.listing ? run.debugSource() : '';
        $('dbg-source').textContent = line || (this.listing ? `${run.debugLabel() || 'CS:IP'}: no line of the listing` : '');
    }

    // The run stopped by itself (a breakpoint met while it ran at its pace).
    stopped() {
        this.takeOutput();
        this.show();
    }
}
