// node tools/web_serve.mjs DIR [PORT]: serves the static site in DIR on http://localhost:PORT/
// (8000 by default; 0 picks a free port), as any static web host would: files only, the right
// content types (WebAssembly must be application/wasm to be compiled as it streams in), nothing
// outside DIR. A file with a precompressed copy beside it (FILE.br, FILE.gz, as tools/web_site.mjs
// makes them) is sent as that copy, with its Content-Encoding, to a browser that accepts it.
// Prints "serving http://localhost:PORT/" once it listens. Also imported by the browser tests,
// which start it on a free port.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.woff': 'font/woff',
    '.woff2': 'font/woff2',
    '.txt': 'text/plain; charset=utf-8',
    '.json': 'application/json',
    '.map': 'text/plain; charset=utf-8',
    '.lst': 'text/plain; charset=utf-8',
    '.md': 'text/plain; charset=utf-8',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
};

// The precompressed copies, best first.
const ENCODINGS = [{ name: 'br', suffix: '.br' }, { name: 'gzip', suffix: '.gz' }];

// The codings an Accept-Encoding header accepts (a q of 0 refuses one).
function acceptedEncodings(header = '') {
    const accepted = new Set();
    for (const part of header.split(',')) {
        const [name, ...options] = part.trim().toLowerCase().split(';');
        const q = options.map((o) => o.trim()).find((o) => o.startsWith('q='));
        if (name && !(q && Number(q.slice(2)) === 0)) accepted.add(name);
    }
    return accepted;
}

// Starts the server; resolves to { server, url } once it listens on 127.0.0.1.
export function serve(dir, port = 8000) {
    const root = path.resolve(dir);
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://localhost');
        let file;
        try {
            file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
        } catch {
            response.writeHead(400, { 'content-type': 'text/plain' }).end('a malformed address\n');
            return;
        }
        if (file !== root && !file.startsWith(root + path.sep)) {
            response.writeHead(403).end('outside the site\n');
            return;
        }
        if (url.pathname.endsWith('/')) file = path.join(file, 'index.html');
        const type = types[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
        const accepted = acceptedEncodings(request.headers['accept-encoding']);
        const isFile = (f) => fs.statSync(f, { throwIfNoEntry: false })?.isFile() ?? false;
        if (!isFile(file)) {
            response.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
            return;
        }
        const chosen = ENCODINGS.find((e) => accepted.has(e.name) && isFile(file + e.suffix));
        fs.readFile(chosen ? file + chosen.suffix : file, (error, data) => {
            if (error) {
                response.writeHead(500, { 'content-type': 'text/plain' }).end('unreadable\n');
                return;
            }
            const headers = { 'content-type': type, 'content-length': data.length, 'cache-control': 'no-cache',
                vary: 'accept-encoding' };
            if (chosen) headers['content-encoding'] = chosen.name;
            response.writeHead(200, headers).end(request.method === 'HEAD' ? undefined : data);
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () =>
            resolve({ server, url: `http://localhost:${server.address().port}/` }));
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const [dir, port] = process.argv.slice(2);
    if (!dir) {
        console.error('usage: node tools/web_serve.mjs DIR [PORT]');
        process.exit(2);
    }
    try {
        const { url } = await serve(dir, Number(port ?? 8000));
        console.log(`serving ${url}`);
    } catch (error) {
        console.error(`web_serve: ${error.message}`);
        process.exit(1);
    }
}
