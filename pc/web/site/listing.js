// A NASM listing (nasm -l), read for the debugger's source line: which line of the program's
// source made the instruction at CS:IP. The listing gives each line's offset in its section but
// not which section it is in, so the line is found from a label of the map: the label's own line
// in the listing, then the line at the label's listing offset and the distance CS:IP is past it.

// One line of the listing: its number, and for a line that made bytes, their offset and count.
const CODE = /^\s*(\d+)\s+([0-9A-F]{8})\s+(\S+)\s*(?:<\d+>)?\s?(.*)$/;
const OTHER = /^\s*(\d+)\s+(?:<\d+>\s?)?(.*)$/;

export class Listing {
    // `text`: the listing file's text. Throws when it is no NASM listing.
    constructor(text) {
        this.lines = [];
        for (const raw of text.split('\n')) {
            const line = raw.replace(/\r$/, '');
            const code = CODE.exec(line);
            if (code) {
                this.lines.push({ number: Number(code[1]), offset: parseInt(code[2], 16), source: code[4] });
                continue;
            }
            const other = OTHER.exec(line);
            if (other) this.lines.push({ number: Number(other[1]), offset: null, source: other[2] });
        }
        if (!this.lines.some((l) => l.offset !== null)) throw new Error('no NASM listing: no line with an offset and bytes');
    }

    // The line of `label` ("main", "main.poll": a local label after its parent), from `from` on.
    labelLine(label, from = 0) {
        const [parent, ...locals] = label.split('.');
        let at = this.find(parent, from);
        for (const local of locals) {
            if (at < 0) return -1;
            at = this.find(`.${local}`, at + 1);
        }
        return at;
    }

    find(name, from) {
        const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        const defines = new RegExp(`^\\s*${escaped}:`);
        for (let i = from; i < this.lines.length; ++i) if (defines.test(this.lines[i].source)) return i;
        return -1;
    }

    // The source line of the instruction `where` names ("break_trap+7", "main.poll"): { number,
    // source } or null when the listing has no such line.
    sourceOf(where) {
        const match = /^([^+\s]+)(?:\+(\d+))?$/.exec(where ?? '');
        if (!match) return null;
        const at = this.labelLine(match[1]);
        if (at < 0) return null;
        // The label's offset in its section: that of the first line after it that made bytes.
        let base = null;
        for (let i = at; i < this.lines.length && base === null; ++i) base = this.lines[i].offset;
        if (base === null) return null;
        const wanted = base + Number(match[2] ?? 0);
        for (let i = at; i < this.lines.length; ++i) {
            const line = this.lines[i];
            if (line.offset === wanted) return { number: line.number, source: line.source.trim() };
            if (line.offset !== null && line.offset > wanted) break;
        }
        return null;
    }
}
