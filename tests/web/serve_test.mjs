// web/serve.mjs against hostile paths: malformed escapes are a 400 and the server keeps serving;
// a path that climbs out of the served folder, into a sibling whose name begins the same way, is
// refused. Run with `node --test tests/web/serve_test.mjs`.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {createServer, insideFolder} from '../../web/serve.mjs';

let site, server, port;

before(async () => {
    site = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-test-'));
    fs.mkdirSync(path.join(site, 'web', 'sub'), {recursive: true});
    fs.mkdirSync(path.join(site, 'web-secret'));
    fs.writeFileSync(path.join(site, 'web', 'index.html'), 'home');
    fs.writeFileSync(path.join(site, 'web', 'sub', 'a.txt'), 'inside');
    fs.writeFileSync(path.join(site, 'web-secret', 's.txt'), 'secret');
    execFileSync('mkfifo', [path.join(site, 'web', 'fifo')]);
    fs.symlinkSync(path.join(site, 'web', 'gone.txt'), path.join(site, 'web', 'dangling.txt'));
    server = createServer([['/', path.join(site, 'web')]]);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = server.address().port;
});

after(() => {
    server.close();
    fs.rmSync(site, {recursive: true, force: true});
});

// A raw GET of `target` exactly as written (no client-side normalisation of the path).
function get(target) {
    return new Promise((resolve, reject) => {
        const request = http.request({host: '127.0.0.1', port, path: target, method: 'GET'},
            (response) => {
                const parts = [];
                response.on('data', (d) => parts.push(d));
                response.on('end', () => resolve({status: response.statusCode,
                    body: Buffer.concat(parts).toString()}));
            });
        request.on('error', reject);
        request.end();
    });
}

test('malformed paths are a 400 and the server goes on serving', async () => {
    for (const target of ['/%', '/%E0%A4%A', '/%zz', '/%00', '/sub/a.txt%00.html', '/%C0%AF']) {
        const {status} = await get(target);
        assert.equal(status, 400, target);
        const next = await get('/sub/a.txt');
        assert.deepEqual(next, {status: 200, body: 'inside'}, `after ${target}`);
    }
});

// A request written on a socket as it is, for request targets no HTTP client sends.
function rawGet(target) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1', () => {
            socket.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
        });
        const parts = [];
        socket.on('data', (d) => parts.push(d));
        socket.on('end', () => resolve(Buffer.concat(parts).toString().split(' ')[1]));
        socket.on('error', reject);
    });
}

test('an absolute request target that is no URL is a 400', async () => {
    for (const target of ['http://[', 'http://x:99999/', 'http://%zz/']) {
        assert.equal(await rawGet(target), '400', target);
        assert.equal((await get('/sub/a.txt')).status, 200, `after ${target}`);
    }
});

test('paths out of the served folder are refused, whole folder names compared', async () => {
    const cases = [
        ['/%2e%2e%2fweb-secret%2fs.txt', 403],
        ['/sub/%2e%2e%2f%2e%2e%2fweb-secret/s.txt', 403],
        ['/%2e%2e%2f', 403],
        ['/sub/%2e%2e%2findex.html', 200],  // climbs, but stays inside
        ['/', 200],
        ['/sub/a.txt', 200],
        ['/missing.txt', 404],
        ['/fifo', 404],  // not a regular file: never opened
        ['/dangling.txt', 404],
        ['/sub/a.txt?rate=1000000', 200],
    ];
    for (const [target, expected] of cases) {
        const {status, body} = await get(target);
        assert.equal(status, expected, target);
        assert.ok(!body.includes('secret'), target);
    }
});

test('insideFolder compares whole folder names', () => {
    const cases = [
        ['/srv/web', '/srv/web', true],
        ['/srv/web/a.txt', '/srv/web', true],
        ['/srv/web/', '/srv/web', true],
        ['/srv/web/a/../b', '/srv/web', true],
        ['/srv/web-secret/s.txt', '/srv/web', false],
        ['/srv/webx', '/srv/web', false],
        ['/srv/web/../web-secret', '/srv/web', false],
        ['/srv', '/srv/web', false],
        ['/anything', '/', true],
    ];
    for (const [file, dir, expected] of cases) assert.equal(insideFolder(file, dir), expected, `${file} in ${dir}`);
});
