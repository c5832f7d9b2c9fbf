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

// mounts: [[prefix, dir], ...], longest prefix first wins.
export function createServer(mounts, {onPost} = {}) {
    const sorted = [...mounts].sort((a, b) => b[0].length - a[0].length);
    return http.createServer((request, response) => {
        const url = new URL(request.url, 'http://localhost');
        if (request.method === 'POST' && onPost) {
            const parts = [];
            request.on('data', (d) => parts.push(d));
            request.on('end', () => {
                // An answer that is a promise is waited for and sent back as JSON.
                const answer = onPost(url.pathname, Buffer.concat(parts));
                if (!answer || typeof answer.then !== 'function') return response.writeHead(204).end();
                answer.then((value) => response.writeHead(200, {'Content-Type': 'application/json'})
                    .end(JSON.stringify(value ?? null)),
                (error) => response.writeHead(500).end(String(error && error.message || error)));
            });
            return;
        }
        const pathname = decodeURIComponent(url.pathname);
        const mount = sorted.find(([prefix]) => pathname === prefix ||
            pathname.startsWith(prefix.endsWith('/') ? prefix : prefix + '/'));
        if (!mount) return response.writeHead(404).end('not found');
        const [prefix, dir] = mount;
        let file = path.join(dir, pathname.slice(prefix.length));
        if (!path.resolve(file).startsWith(path.resolve(dir))) return response.writeHead(403).end();
        fs.stat(file, (error, stat) => {
            if (!error && stat.isDirectory()) {
                file = path.join(file, 'index.html');
                stat = fs.existsSync(file) ? fs.statSync(file) : null;
            }
            if (error || !stat) return response.writeHead(404).end('not found');
            const headers = {
                'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
                'Content-Length': stat.size,
                'Cache-Control': 'no-store',
            };
            response.writeHead(200, headers);
            const rate = Number(url.searchParams.get('rate'));
            if (!(rate > 0)) return fs.createReadStream(file).pipe(response);
            // At most floor(rate * t / 1000) bytes by time t, in pieces every 20 ms.
            const data = fs.readFileSync(file);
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
