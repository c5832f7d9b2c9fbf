// A small static web server for the web player: serves folders over HTTP with the right types
// (application/wasm for the module), and can deliver files slowly, like a network.
//
//   node web/serve.mjs [--port N] [--host H] DIR [/prefix=DIR ...]
//
// A request with ?rate=BYTES (bytes per second) is sent in pieces at that rate. Also usable as a
// module: createServer(mounts, {onPost}) returns an http.Server; onPost(pathname, body)
// may return a promise, whose value is the answer (as JSON).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.vyx': 'application/x-VYX',
    '.json': 'application/json',
    '.css': 'text/css',
    '.png': 'image/png',
    '.txt': 'text/plain; charset=utf-8',
    '.tsv': 'text/plain; charset=utf-8',
};

// Whether `file` lies in `dir` (or is `dir`): whole folder names are compared, so that a
// sibling folder whose name starts with the same letters ("web-secret" beside "web") is outside.
export function insideFolder(file, dir) {
    const root = path.resolve(dir);
    const resolved = path.resolve(file);
    return resolved === root || resolved.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

// A POST goes to `onPost` with its path and body; an answer that is a promise is waited for and
// sent back as JSON.
function answerPost(url, request, response, onPost) {
    const parts = [];
    request.on('data', (d) => parts.push(d));
    request.on('end', () => {
        const answer = onPost(url.pathname, Buffer.concat(parts));
        if (!answer || typeof answer.then !== 'function') return response.writeHead(204).end();
        answer.then((value) => response.writeHead(200, {'Content-Type': 'application/json'})
            .end(JSON.stringify(value ?? null)),
        (error) => response.writeHead(500).end(String(error && error.message || error)));
    });
}

// The file a GET asks for under the mounts, or the error status and text to answer with.
function fileOf(url, sorted) {
    // A path that does not decode (a stray or cut %-escape) or holds a NUL byte is the client's
    // fault: a 400, and the server goes on.
    let pathname;
    try {
        pathname = decodeURIComponent(url.pathname);
    } catch {
        return {status: 400, text: 'bad request: malformed path'};
    }
    if (pathname.includes('\0')) return {status: 400, text: 'bad request: malformed path'};
    const mount = sorted.find(([prefix]) => pathname === prefix ||
        pathname.startsWith(prefix.endsWith('/') ? prefix : prefix + '/'));
    if (!mount) return {status: 404, text: 'not found'};
    const [prefix, dir] = mount;
    const file = path.join(dir, pathname.slice(prefix.length));
    if (!insideFolder(file, dir)) return {status: 403, text: 'forbidden'};
    return {file};
}

// A file as fast as it can be read. A file that cannot be read after all (gone, or no
// permission) ends the response (cut short when it has begun), never the server.
function sendFile(file, headers, response) {
    const stream = fs.createReadStream(file);
    stream.on('error', () => {
        if (!response.headersSent) response.writeHead(404).end('not found');
        else response.destroy();
    });
    stream.once('open', () => {
        response.writeHead(200, headers);
        stream.pipe(response);
    });
}

// A file at `rate` bytes a second: at most floor(rate * t / 1000) bytes by time t, in pieces
// every 20 ms.
function sendThrottled(file, rate, headers, request, response) {
    let data;
    try {
        data = fs.readFileSync(file);
    } catch {
        return response.writeHead(404).end('not found');
    }
    response.writeHead(200, {...headers, 'Content-Length': data.length});
    const start = Date.now();
    let sent = 0;
    const tick = () => {
        const due = Math.min(data.length, Math.floor(rate * (Date.now() - start) / 1000));
        if (due > sent) {
            response.write(data.subarray(sent, due));
            sent = due;
        }
        if (sent >= data.length) return response.end();
        setTimeout(tick, 20);
    };
    request.on('close', () => { sent = data.length; });
    tick();
}

// mounts: [[prefix, dir], ...], longest prefix first wins.
export function createServer(mounts, {onPost} = {}) {
    const sorted = [...mounts].sort((a, b) => b[0].length - a[0].length);
    return http.createServer((request, response) => {
        let url;
        try {
            url = new URL(request.url, 'http://localhost');
        } catch {  // an absolute request target that is no URL ("http://[")
            return response.writeHead(400).end('bad request: malformed URL');
        }
        if (request.method === 'POST' && onPost) return answerPost(url, request, response, onPost);
        const found = fileOf(url, sorted);
        if (!found.file) return response.writeHead(found.status).end(found.text);
        let file = found.file;
        fs.stat(file, (error, stat) => {
            if (!error && stat.isDirectory()) {
                file = path.join(file, 'index.html');
                stat = fs.existsSync(file) ? fs.statSync(file) : null;
            }
            // Only regular files: a FIFO or a device would keep the response waiting.
            if (error || !stat || !stat.isFile()) return response.writeHead(404).end('not found');
            const headers = {
                'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
                'Content-Length': stat.size,
                'Cache-Control': 'no-store',
            };
            const rate = Number(url.searchParams.get('rate'));
            if (rate > 0) sendThrottled(file, rate, headers, request, response);
            else sendFile(file, headers, response);
        });
    });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
    const args = process.argv.slice(2);
    let port = 8080, host = '127.0.0.1';
    const mounts = [];
    for (let i = 0; i < args.length; i++) {
        if (args[i] === '--port') port = Number(args[++i]);
        else if (args[i] === '--host') host = args[++i];
        else if (args[i].includes('=')) mounts.push(args[i].split('=', 2));
        else mounts.push(['/', args[i]]);
    }
    if (!mounts.length) {
        console.error('usage: node web/serve.mjs [--port N] [--host H] DIR [/prefix=DIR ...]');
        process.exit(2);
    }
    createServer(mounts).listen(port, host, () => {
        console.log(`Serving ${mounts.map(([p, d]) => `${p} -> ${d}`).join(', ')} at http://${host}:${port}/`);
    });
}
