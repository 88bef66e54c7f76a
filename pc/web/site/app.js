// The page: a chooser of the four programs (or ?program=NAME) and of the visitor's own (a file
// chosen or dropped on the page), and the chosen one running on the emulated PC (dosrun.wasm, the
// same machine as the dosrun command): see page.js.
//
// URL parameters: program=NAME (GREET, STOPWARD, CRITDEMO, MOUSEPOS); scenario=FILE (a scenario
// to play alongside the person: one the site offers by its name, e.g. stopward.txt, or a file of
// this site, e.g. scenarios/stopward.txt); speed=max (run as fast as the host goes instead of at
// a PC's pace). Choosing a scenario or the speed in the page puts it in the address, so that the
// address is always a link to what the page shows.
import { Page } from './page.js';

const PROGRAMS = ['GREET', 'STOPWARD', 'CRITDEMO', 'MOUSEPOS'];
// What the page takes from a visitor's files, as dosrun takes them from the command line.
const PROGRAM_MOST = 1 << 20;  // the PC's whole address space
const MAP_MOST = 4 << 20;
// The page's drive C:.
const DRIVE_BYTES = 4 << 20;
const DRIVE_ENTRIES = 256;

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

// The machine's two modules: the page's own, whose core notes no reads, and the full one, with
// the interpreter that notes them for the debugger's read watches, loaded only once a read watch
// is asked for (a module a third larger to download).
const MODULES = { page: './dosrun.mjs', full: './dosrun-full.mjs' };
const loaded = new Map();
function machineModule(which) {
    const file = MODULES[which];
    if (!loaded.has(file)) loaded.set(file, import(file).then(({ default: create }) => create()));
    return loaded.get(file);
}

// The page's drive on another module: the same files.
function driveOn(pc, from) {
    const drive = new pc.Drive(DRIVE_BYTES, DRIVE_ENTRIES);
    for (const file of from.files()) {
        drive.put(file.path, from.contents(file.path), 0, 0);
    }
    return drive;
}

let booted = null;
// The module for the chip asked for, the font and the site's list of scenarios, once; then the
// page on them.
function boot() {
    booted ??= (async () => {
        const [pc, scenarios] = await Promise.all([
            machineModule('page'),
            siteFile('scenarios/index.json', false).then(JSON.parse),
            document.fonts.load('16px "dosrun PC"'),
        ]);
        const drive = new pc.Drive(DRIVE_BYTES, DRIVE_ENTRIES);
        const page = new Page(pc, drive);
        page.hasFull = false;
        // The full module, with the page's drive on it; the run starts again there.
        page.loadFullModule = async () => {
            if (page.hasFull) return;
            const full = await machineModule('full');
            page.useModule(full, driveOn(full, page.drive));
            page.hasFull = true;
            if (page.program) page.start(page.scenarioText);
        };
        window.dosrunPage = page;  // for tests and the curious
        wireScenarios(page);
        return { page, scenarios };
    })();
    return booted;
}

// The address of what the page shows: the program (built-in ones only: a visitor's file has no
// address), the scenario, the speed.
function showAddress({ program, scenario }) {
    const next = new URLSearchParams();
    if (program) next.set('program', program);
    if (scenario) next.set('scenario', scenario);
    if ($('speed').value === 'max') next.set('speed', 'max');
    const query = next.toString();
    history.replaceState(null, '', query ? `?${query}` : location.pathname);
}

// The scenario list: those the site has for the program, and the one the address names.
function offerScenarios(scenarios, program, given) {
    const select = $('scenario');
    select.replaceChildren(new Option('none', ''));
    for (const s of scenarios[program] ?? []) {
        const option = new Option(s.file.replace(/^scenarios\//, ''), s.file);
        option.title = s.title;
        select.append(option);
    }
    if (given && ![...select.options].some((o) => o.value === given)) select.append(new Option(given, given));
    select.value = given ?? '';
}

// A scenario the address names: one the site offers by its name (stopward, stopward.txt), or a
// path of the site.
function scenarioFile(scenarios, program, name) {
    if (!name) return '';
    for (const s of scenarios[program] ?? []) {
        const file = s.file.replace(/^scenarios\//, '');
        if (name === s.file || name === file || name === file.replace(/\.txt$/, '')) return s.file;
    }
    return name;
}

function wireScenarios(page) {
    $('scenario').addEventListener('change', async () => {
        const file = $('scenario').value;
        try {
            page.scenarioText = file ? await siteFile(file, false) : '';
        } catch (error) {
            page.status(`The scenario could not be read: ${error.message}`, true);
            return;
        }
        if (!page.program.visitors) showAddress({ program: page.program.name.replace(/\.EXE$/, ''), scenario: file });
        page.start(page.scenarioText);
        page.input.focusScreen();
    });
    $('speed').addEventListener('change', () => {
        if (page.program && !page.program.visitors)
            showAddress({ program: page.program.name.replace(/\.EXE$/, ''), scenario: $('scenario').value });
    });
}

async function openBuiltIn(wanted) {
    $('machine').hidden = false;
    if (params.get('speed') === 'max') $('speed').value = 'max';
    try {
        const [{ page, scenarios }, exe, map] = await Promise.all([
            boot(),
            siteFile(`programs/${wanted}.EXE`, true),
            siteFile(`programs/${wanted}.map`, false),
        ]);
        const file = scenarioFile(scenarios, wanted, params.get('scenario'));
        offerScenarios(scenarios, wanted, file);
        page.scenarioText = file ? await siteFile(file, false) : '';
        page.use({ name: `${wanted}.EXE`, exe, map, visitors: false });
        page.start(page.scenarioText);
        $('screen').focus();
        // The listing, for the debugger's source lines, once the first screen is drawn (its bytes
        // would otherwise share the link with what that screen waits for).
        page.debugPanel.wanted.then(() => siteFile(`programs/${wanted}.lst`, false))
            .then((text) => page.debugPanel.useListing(text, `${wanted}.lst`), () => {});
    } catch (error) {
        $('status').textContent = `The PC could not start: ${error.message ?? error}`;
        console.error(error);
    }
}

// The visitor's files, chosen or dropped: the .COM or .EXE among them is run, from the page's
// drive, with its map when one came too; the other files go onto the drive.
async function openOwn(files) {
    const program = files.find((f) => /\.(com|exe)$/i.test(f.name));
    const map = files.find((f) => /\.map$/i.test(f.name));
    const listing = files.find((f) => /\.lst$/i.test(f.name));
    const others = files.filter((f) => f !== program && f !== map && f !== listing);
    const notice = $('notice');
    notice.textContent = '';
    if (!program && !others.length) {
        notice.textContent = 'Choose a .COM or .EXE program (and, if you have it, its NASM .map).';
        return;
    }
    if (program && program.size > PROGRAM_MOST) {
        notice.textContent = `${program.name}: ${program.size} bytes, more than the PC's memory (a program has at most ${PROGRAM_MOST})`;
        return;
    }
    for (const text of [map, listing]) {
        if (text && text.size > MAP_MOST) {
            notice.textContent = `${text.name}: ${text.size} bytes; a map or a listing has at most ${MAP_MOST}`;
            return;
        }
    }
    $('machine').hidden = false;
    try {
        const { page } = await boot();
        if (others.length) await page.drivePanel.add(others);
        if (!program) return;  // files for the drive only
        const exe = new Uint8Array(await program.arrayBuffer());
        const mapText = map ? await map.text() : '';
        for (const a of document.querySelectorAll('#chooser [aria-current]')) a.removeAttribute('aria-current');
        $('own').setAttribute('aria-current', 'page');
        offerScenarios({}, '', '');
        page.scenarioText = '';
        showAddress({});
        page.use({ name: program.name, exe, map: mapText, visitors: true });
        page.start('');
        if (listing) page.debugPanel.useListing(await listing.text(), listing.name);
        page.input.focusScreen();
    } catch (error) {
        $('status').textContent = `The PC could not start: ${error.message ?? error}`;
        console.error(error);
    }
}

function wireOwnProgram() {
    $('own-file').addEventListener('change', async (e) => {
        await openOwn([...e.target.files]);
        e.target.value = '';
    });
    // Files dropped anywhere on the page (the drive's panel takes those dropped on it).
    let depth = 0;
    const dropping = (on) => document.body.classList.toggle('dropping', on);
    addEventListener('dragenter', (e) => {
        if (!e.dataTransfer?.types.includes('Files')) return;
        ++depth;
        dropping(true);
    });
    addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; dropping(false); } });
    addEventListener('dragover', (e) => { if (e.dataTransfer?.types.includes('Files')) e.preventDefault(); });
    addEventListener('drop', async (e) => {
        depth = 0;
        dropping(false);
        if (!e.dataTransfer?.files.length) return;
        e.preventDefault();
        await openOwn([...e.dataTransfer.files]);
    });
}

function main() {
    const wanted = (params.get('program') ?? '').toUpperCase();
    for (const a of document.querySelectorAll('#chooser a')) {
        const link = new URLSearchParams();
        link.set('program', a.dataset.program);
        if (params.get('speed')) link.set('speed', params.get('speed'));
        a.href = `?${link}`;
        if (a.dataset.program === wanted) a.setAttribute('aria-current', 'page');
    }
    wireOwnProgram();
    if (PROGRAMS.includes(wanted)) {
        openBuiltIn(wanted);
    } else if (wanted) {
        $('notice').textContent = `There is no program ${wanted} here: choose one of the four, or your own.`;
    }
}

main();
