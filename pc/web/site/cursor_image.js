// The blinking cursor as an animated image: one pixel of its colour for 8 frames of 60 Hz, then
// none for 8, over and over (an APNG, whose frame times are exact fractions of a second). The
// browser's compositor plays an animated image on its own, with no script, no style change and
// no frame in between its turns, which is the cheapest way a page has to blink.

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const FRAME_NUMERATOR = 8;     // each frame shows for 8/60 s
const FRAME_DENOMINATOR = 60;

const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

const u32 = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const u16 = (n) => [(n >>> 8) & 0xff, n & 0xff];

function chunk(type, data) {
    const typed = [...type].map((c) => c.charCodeAt(0)).concat(data);
    return [...u32(data.length), ...typed, ...u32(crc32(typed))];
}

// A zlib stream of `bytes` in one stored (uncompressed) block: a few bytes need no compression.
function zlibStored(bytes) {
    let a = 1, b = 0;
    for (const x of bytes) {
        a = (a + x) % 65521;
        b = (b + a) % 65521;
    }
    const n = bytes.length;
    return [0x78, 0x01, 0x01, n & 0xff, n >>> 8, ~n & 0xff, (~n >>> 8) & 0xff, ...bytes, ...u32(((b << 16) | a) >>> 0)];
}

// The fcTL of frame `sequence`: the whole 1x1 image, shown 8/60 s, replacing the frame before.
function frameControl(sequence) {
    return chunk('fcTL', [...u32(sequence), ...u32(1), ...u32(1), ...u32(0), ...u32(0),
        ...u16(FRAME_NUMERATOR), ...u16(FRAME_DENOMINATOR), 0, 0]);
}

// The PNG bytes of the blinking pixel in colour r, g, b (0-255 each).
export function blinkingPixel(r, g, b) {
    const on = [0, r, g, b, 0xff];   // one scan line: no filter, one RGBA pixel
    const off = [0, 0, 0, 0, 0];
    return new Uint8Array([
        ...PNG_SIGNATURE,
        ...chunk('IHDR', [...u32(1), ...u32(1), 8, 6, 0, 0, 0]),
        ...chunk('acTL', [...u32(2), ...u32(0)]),  // two frames, played for ever
        ...frameControl(0),
        ...chunk('IDAT', zlibStored(on)),
        ...frameControl(1),
        ...chunk('fdAT', [...u32(2), ...zlibStored(off)]),
        ...chunk('IEND', []),
    ]);
}

// A CSS url() of the blinking pixel in `colour` (a computed colour, "rgb(r, g, b)"), made once
// for each colour.
const urls = new Map();
export function blinkingPixelUrl(colour) {
    if (!urls.has(colour)) {
        const parts = colour.match(/^rgb\((\d+), (\d+), (\d+)\)$/);
        if (!parts) throw new Error(`the cursor's colour ${colour} is no rgb() colour`);
        const [r, g, b] = parts.slice(1).map(Number);
        const binary = String.fromCharCode(...blinkingPixel(r, g, b));
        urls.set(colour, `url("data:image/png;base64,${btoa(binary)}")`);
    }
    return urls.get(colour);
}
