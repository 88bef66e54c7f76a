// The page's drive C: (a pc.Drive, kept in the module's memory for as long as the page is open):
// the files a program opens, which the visitor adds (the picker, or dropped on the panel) and
// downloads or removes again. It is bounded (pc.Drive's limits): a file that does not fit is
// refused with the reason, and a program that fills it finds the disk full.

const $ = (id) => document.getElementById(id);

// A file's modification time as DOS packs it into a directory entry (local time).
export function dosStamp(millis) {
    const t = new Date(millis);
    if (!Number.isFinite(t.getTime()) || t.getFullYear() < 1980 || t.getFullYear() > 2107) return { date: 0x21, time: 0 };
    return {
        date: ((t.getFullYear() - 1980) << 9) | ((t.getMonth() + 1) << 5) | t.getDate(),
        time: (t.getHours() << 11) | (t.getMinutes() << 5) | (t.getSeconds() >> 1),
    };
}

// Offers `blob` as a download named `name`.
export function saveFile(name, blob) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// A program that writes all the time changes the drive at every slice: the list follows at most
// this often.
const REFRESH_EVERY_MS = 500;

const kilobytes = (n) => `${(n / 1024).toFixed(n < 10240 ? 1 : 0)} KB`;

export class DrivePanel {
    constructor(page, drive) {
        this.page = page;
        this.drive = drive;
        this.shown = -1;
        this.shownAt = -Infinity;
        $('drive-add').addEventListener('change', async (e) => {
            await this.add([...e.target.files]);
            e.target.value = '';
        });
        const panel = $('drive-panel');
        panel.addEventListener('dragover', (e) => {
            if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
        });
        panel.addEventListener('drop', async (e) => {
            if (!e.dataTransfer?.files.length) return;
            e.preventDefault();
            e.stopPropagation();  // onto the drive, not run as the page's program
            await this.add([...e.dataTransfer.files]);
        });
        this.refresh();
    }

    // The same files on another module's drive.
    useDrive(drive) {
        this.drive = drive;
        this.shown = -1;
        this.refresh();
    }

    // Puts the files on the drive; says in the panel which did not fit and why.
    async add(files) {
        const refused = [];
        for (const file of files) {
            if (file.size > this.drive.limitBytes() - this.drive.usedBytes()) {
                refused.push(`${file.name}: the drive has no room for it`);
                continue;
            }
            const { date, time } = dosStamp(file.lastModified);
            const problem = this.drive.put(file.name, new Uint8Array(await file.arrayBuffer()), date, time);
            if (problem) refused.push(`${file.name}: ${problem}`);
            else this.page.run?.driveChanged(`added ${file.name} to the drive`);
        }
        $('drive-note').textContent = refused.length ? refused.join('; ') : 'The files your program opens. Add some, or download what it wrote.';
        this.refresh();
        this.page.poke();
    }

    // Shows the files again when the drive changed (a program wrote, the visitor added); while a
    // program writes, not more often than REFRESH_EVERY_MS unless `now` says so.
    refresh(now = true) {
        const changes = this.drive.changes();
        if (changes === this.shown) return;
        if (!now && performance.now() - this.shownAt < REFRESH_EVERY_MS) return;
        this.shown = changes;
        this.shownAt = performance.now();
        const rows = [];
        for (const file of this.drive.files()) {
            const tr = document.createElement('tr');
            tr.dataset.path = file.path;
            const name = document.createElement('td');
            name.textContent = file.path.replaceAll('/', '\\') + (file.readOnly ? ' (read-only)' : '');
            const size = document.createElement('td');
            size.textContent = String(file.size);
            const actions = document.createElement('td');
            const download = document.createElement('button');
            download.type = 'button';
            download.className = 'small';
            download.textContent = 'Download';
            download.setAttribute('aria-label', `Download ${file.path}`);
            download.addEventListener('click', () => this.download(file.path));
            const remove = document.createElement('button');
            remove.type = 'button';
            remove.className = 'small';
            remove.textContent = 'Remove';
            remove.setAttribute('aria-label', `Remove ${file.path}`);
            remove.addEventListener('click', () => this.remove(file.path));
            actions.append(download, ' ', remove);
            tr.append(name, size, actions);
            rows.push(tr);
        }
        $('drive').tBodies[0].replaceChildren(...rows);
        $('drive-space').textContent = `${kilobytes(this.drive.usedBytes())} of ${kilobytes(this.drive.limitBytes())} used`;
    }

    download(path) {
        const bytes = this.drive.contents(path);
        if (bytes) saveFile(path.split('/').pop(), new Blob([bytes], { type: 'application/octet-stream' }));
    }

    // Removes the file; the focus goes to the next file's Remove button, or to Add.
    remove(path) {
        const rows = [...$('drive').tBodies[0].rows];
        const at = rows.findIndex((tr) => tr.dataset.path === path);
        if (this.drive.remove(path)) this.page.run?.driveChanged(`removed ${path} from the drive`);
        this.refresh();
        const left = $('drive').tBodies[0].rows;
        const next = left[Math.min(at, left.length - 1)];
        (next ? next.querySelector('button:last-child') : $('drive-add')).focus();
        this.page.poke();
    }
}
