// The browser extension's tests: pages written for the plug-in, served locally, opened in headless
// Chromium (the extension loaded unpacked) and Firefox (a temporary add-on, over WebDriver BiDi),
// driven by puppeteer-core. Every picture a page shows must be one the plug-in paints under
// `vyxplay --headless --record` for the same movie and parameters, all of them, in the same order.
//
//   node tests/extension/run.mjs [--build DIR] [--web DIR] [--extension DIR] [--out DIR] [--browsers LIST]
//
// LIST is "chromium,firefox" (the default) or one of them. The exit status is 0 when every check
// passed. Prints one line per check, "PASS ..." or "FAIL ...: why".
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

import {createServer} from '../../web/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const options = {build: 'build', web: 'build/web', extension: 'build/extension', out: 'build/extension-test',
    browsers: 'chromium,firefox'};
for (let i = 2; i < process.argv.length; i++) {
    const a = process.argv[i];
    if (a.startsWith('--') && a.slice(2) in options && i + 1 < process.argv.length) options[a.slice(2)] = process.argv[++i];
    else {
        console.error('usage: node tests/extension/run.mjs [--build DIR] [--web DIR] [--extension DIR] [--out DIR] ' +
            '[--browsers chromium,firefox]');
        process.exit(2);
    }
}
const bin = path.resolve(root, options.build, 'bin');
const out = path.resolve(root, options.out);
const CASE_TIMEOUT_MS = 20000;
// How much shorter or longer than the plug-in's a page may take from its first picture to its
// last. A lost or misread "fps" changes it by 300 ms at least in these cases (10 pictures, 10 per
// second by default).
const SPAN_EARLY_MS = 100, SPAN_LATE_MS = 200;
// A fixed moz-extension:// host for the add-on, so that the test can open its pages.
const FIREFOX_ID = 'vyx-movies@vyx.invalid', FIREFOX_UUID = '5d0c6a52-7d3f-4f43-9b6e-7a1c2b0e9f11';

function run(program, args) {
    execFileSync(path.join(bin, program), args, {stdio: ['ignore', 'ignore', 'inherit'],
        env: {...process.env, SDL_AUDIODRIVER: 'dummy'}});
}

// The movie: 96 x 64, I frames, about 1.5 s.
fs.rmSync(out, {recursive: true, force: true});
fs.mkdirSync(out, {recursive: true});
const frames = fs.mkdtempSync(path.join(os.tmpdir(), 'vyx-extension-frames-'));
try {
    run('vyxframes', ['-o', frames, '--width', '96', '--height', '64', '--frames', '30']);
    run('tavpack', ['-q', '--width', '96', '--height', '64', '-o', path.join(out, 'm.vyx'), frames]);
} finally {
    fs.rmSync(frames, {recursive: true, force: true});
}

// The pages, written the old way. `params` are the movie's embed parameters on the page, in order
// ([name, value], null for a name alone), `shown` the size of the pictures the player paints.
const param = ([n, v]) => (v === null ? n : `${n}="${v}"`);
const CASES = [
    {name: 'embed with parameters', page: 'embed.html', shown: [192, 128], params: [['fps', '20']],
     html: '<embed type="application/x-VYX" src="m.vyx" width="192" height="128" fps="20" ' +
        'pluginspage="http://example.invalid/plugin.html">'},
    {name: 'object with param children', page: 'object.html', shown: [96, 64], params: [['nolpf', null], ['fps', '15']],
     html: '<object type="application/x-vyx" data="m.vyx" width="96" height="64">' +
        '<param name="nolpf" value=""><param name="fps" value="15"><p>The plug-in is missing.</p></object>'},
    {name: 'embed in an iframe', page: 'iframe.html', frame: 'frame.html', shown: [192, 128], params: [['snr', '0']],
     html: '<iframe src="frame.html" width="260" height="180"></iframe>',
     frameHtml: '<embed src="m.vyx" width="192" height="128" snr="0">'},
    {name: 'embed written by document.write', page: 'write.html', shown: [192, 128], params: [['fps', '25']],
     html: '<script>document.write(\'<embed type="application/x-VYX" src="m.vyx" width="192" height="128" ' +
        'fps="25">\');</script>'},
    {name: 'object added after load', page: 'later.html', shown: [192, 128], params: [['fps', '20'], ['snr', '300']],
     html: `<script>
addEventListener('load', () => setTimeout(() => {
    const object = document.createElement('object');
    object.type = 'application/x-VYX';
    object.data = 'm.vyx';
    object.width = '192';
    object.height = '128';
    for (const [name, value] of [['fps', '20'], ['snr', '300']]) {
        const p = document.createElement('param');
        p.name = name;
        p.value = value;
        object.append(p);
    }
    document.body.append(object);
}, 300));
</script>`},
    // A movie of another site (localhost here) that grants the page no access: the extension
    // reads it no more than the page could, so it stays unplayed and the element says why.
    {name: 'movie of another site without CORS', page: 'foreign.html', shown: [192, 128], params: [],
     expect: 'error', html: '<script>document.write(\'<embed type="application/x-VYX" width="192" height="128" ' +
        'src="http://localhost:\' + location.port + \'/data/m.vyx">\');</script>'},
    // A movie that needs the page's cookie (the server refuses it without): the page sets it.
    {name: 'embed of a movie that needs the page\'s cookie', page: 'cookie.html', shown: [192, 128],
     params: [['fps', '20']], html: '<script>document.cookie = "vyx=1; path=/";</script>' +
        '<embed type="application/x-VYX" src="/private/m.vyx" width="192" height="128" fps="20">'},
    // A page with its own player (vyx-player.js, without the upgrade script) and an old embed: the
    // page's element class and the extension's meet on one element, which plays once.
    {name: 'page with its own vyx-player.js', page: 'own.html', shown: [192, 128], params: [['fps', '20']],
     html: '<script src="/web/vyx-player.js"></script>' +
        '<embed type="application/x-VYX" src="m.vyx" width="192" height="128" fps="20">'},
    {name: 'direct .vyx URL', direct: '/data/m.vyx', shown: [192, 128], params: []},
    // The cookie the case before set.
    {name: 'direct .vyx URL that needs the site\'s cookie', direct: '/private/m.vyx', shown: [192, 128],
     params: []},
    {name: 'response of type application/x-vyx', direct: '/typed/movie', shown: [192, 128], params: [],
     typed: true},
];
for (const c of CASES) {
    const page = (body) => `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${c.name}</title></head>\n` +
        `<body>\n<p>A page written for the plug-in.</p>\n${body}\n</body></html>\n`;
    if (c.html) fs.writeFileSync(path.join(out, c.page), page(c.html));
    if (c.frameHtml) fs.writeFileSync(path.join(out, c.frame), page(c.frameHtml));
    const record = path.join(out, 'records', c.page || c.direct.replace(/\W/g, '_'));
    run('vyxplay', ['--headless', '--record', record, '--size', `${c.shown[0]}x${c.shown[1]}`,
        path.join(out, 'm.vyx'), ...c.params.map(([n, v]) => (v === null ? n : `${n}=${v}`))]);
    ({pictures: c.native, times: c.nativeTimes} = nativePictures(record, c.shown));
}

// The distinct pictures of a record at the shown size, in order, as "WxH:hash" of their RGBA
// pixels (rows from the top), the hash the pages use, and the times they were first painted.
function nativePictures(record, [w, h]) {
    const raw = fs.readFileSync(path.join(record, 'paints.raw'));
    const pictures = [], times = [];
    for (const line of fs.readFileSync(path.join(record, 'paints.tsv'), 'utf8').split('\n')) {
        const [time, pw, ph, , , offset] = line.split('\t').map(Number);
        if (pw !== w || ph !== h) continue;
        const rgba = new Uint8Array(w * h * 4);
        for (let y = 0; y < h; y++)
            for (let x = 0; x < w; x++) {
                const i = offset + ((h - 1 - y) * w + x) * 3, o = (y * w + x) * 4;
                rgba[o] = raw[i + 2];
                rgba[o + 1] = raw[i + 1];
                rgba[o + 2] = raw[i];
                rgba[o + 3] = 255;
            }
        const key = `${w}x${h}:${hash(rgba)}`;
        if (pictures.at(-1) !== key) {
            pictures.push(key);
            times.push(time);
        }
    }
    return {pictures, times};
}

function hash(data) {
    let h = 0x811c9dc5;
    for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 0x01000193);
    return (h >>> 0).toString(16);
}

// Runs in the page's own world (and every frame's) before its scripts: keeps the distinct
// pictures every <vyx-player> canvas shows, read at each of its paints and at every animation
// frame (the player's worker draws on the canvas, handed over to it, and the page sees each
// picture a frame or so after its paint), and its events. Pictures shown before the first
// paint of the movie (the start picture, or nothing yet) are not the movie's. It listens on the
// window, which a frame keeps from its first empty document to the one it loads.
function harness(hash) {
    const t = window.vyxTest = {pictures: [], times: [], starts: 0, ended: 0, errors: []};
    const players = new Map();  // element -> {playing: a picture of the movie painted, before: keys}
    const read = (element, state) => {
        const canvas = element.shadowRoot && element.shadowRoot.querySelector('canvas');
        if (!canvas) {
            t.errors.push('no canvas in the shadow root');
            return;
        }
        // The player's canvas is not a 2D one: its pixels are read through a canvas of the
        // harness's.
        const scratch = document.createElement('canvas');
        scratch.width = canvas.width;
        scratch.height = canvas.height;
        const context = scratch.getContext('2d', {willReadFrequently: true});
        context.drawImage(canvas, 0, 0);
        const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
        // (Nothing yet: the canvas is transparent until the worker's first frame reaches it.)
        if (data.every((v, i) => i % 4 !== 3 || v === 0)) return;
        const key = `${canvas.width}x${canvas.height}:${hash(data)}`;
        if (!state.playing) state.before.add(key);
        else if (!state.before.has(key) && t.pictures.at(-1) !== key) {
            t.pictures.push(key);
            t.times.push(performance.now());
        }
    };
    const frame = () => {
        for (const [element, state] of players) read(element, state);
        requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.addEventListener('vyxpaint', (e) => {
        if (e.target.localName !== 'vyx-player') return;
        let start = false;
        try {
            start = Boolean(e.detail && e.detail.start);
        } catch (error) {
            // Firefox keeps the details of an event made by the extension from the page.
        }
        if (start) t.starts++;
        if (!players.has(e.target)) players.set(e.target, {playing: false, before: new Set()});
        const state = players.get(e.target);
        if (!start) state.playing = true;
        read(e.target, state);
    }, true);
    // (Counted two frames later: by then the canvas shows the last picture.)
    window.addEventListener('ended', (e) => {
        if (e.target.localName === 'vyx-player') requestAnimationFrame(() => requestAnimationFrame(() => t.ended++));
    }, true);
    window.addEventListener('error', (e) => {
        if (e.target.localName !== 'vyx-player') return;
        let message = 'error';
        try {
            message = e.message || message;
        } catch (error) {
            // as above
        }
        t.errors.push(message);
    }, true);
}

const HARNESS = `(${harness})(${hash})`;

let checks = 0, failures = 0;
function check(name, ok, why) {
    checks++;
    if (!ok) failures++;
    console.log(ok ? `PASS ${name}` : `FAIL ${name}: ${why}`);
}

// The server: the pages and the movie; the movie again under /private/, only with the cookie
// "vyx=1" (the cookie pages set it), and under a name without ".vyx", served as application/x-VYX.
const files = createServer([['/data', out], ['/web', path.resolve(root, options.web)]]);
const server = http.createServer((request, response) => {
    if (request.url.startsWith('/private/')) {
        if (!/(^|;\s*)vyx=1(;|$)/.test(request.headers.cookie || '')) return response.writeHead(403).end('no cookie');
        request.url = '/data/' + request.url.slice('/private/'.length);
    } else if (request.url.startsWith('/typed/')) {
        const movie = fs.readFileSync(path.join(out, 'm.vyx'));
        response.writeHead(200, {'Content-Type': 'application/x-VYX', 'Content-Length': movie.length});
        return response.end(movie);
    }
    files.emit('request', request, response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const port = server.address().port;
const origin = `http://127.0.0.1:${port}`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `probe()` gives a true value (polled), or `ms`; returns the last value.
async function until(probe, ms = CASE_TIMEOUT_MS) {
    const end = Date.now() + ms;
    for (;;) {
        let value = null;
        try {
            value = await probe();
        } catch (e) {
            // a page or frame still loading
        }
        if (value || Date.now() > end) return value;
        await sleep(100);
    }
}

function frameOf(page, c) {
    return c.frame ? page.frames().find((f) => f.url().endsWith('/' + c.frame)) : page.mainFrame();
}

// Firefox runs no preloaded script in an extension page: there the harness comes once the page
// is up, and the player, once it has ended, plays the movie again from its start for it.
async function replayWithoutPreload(page) {
    const ready = await until(() => page.evaluate(() => location.protocol.endsWith('-extension:') &&
        document.querySelector('vyx-player') !== null && document.readyState === 'complete'), 10000);
    if (!ready || await page.evaluate(() => Boolean(window.vyxTest))) return;
    await page.evaluate(HARNESS);
    await until(() => page.evaluate(() => {
        const player = document.querySelector('vyx-player');
        return player.clock > 0 && player.paused;
    }));
    await page.evaluate(() => document.querySelector('vyx-player').play());
}

async function playCase(browser, label, c, extensionUrl) {
    const at = Date.now();
    const page = await browser.newPage();
    // VYX_TEST_CONSOLE=1: the browser's console messages and the page's errors, to see why a
    // case fails.
    if (process.env.VYX_TEST_CONSOLE) {
        page.on('console', (m) => console.log(`CONSOLE ${label}: ${c.name}: ${m.type()}: ${m.text()}`));
        page.on('pageerror', (e) => console.log(`CONSOLE ${label}: ${c.name}: pageerror: ${e.message}`));
    }
    try {
        await page.evaluateOnNewDocument(HARNESS);
        const url = c.direct ? origin + c.direct : `${origin}/data/${c.page}`;
        // Firefox's WebDriver BiDi loses sight of a navigation that ends in an extension page: the
        // harness's state tells when the page is there.
        await page.goto(url, {waitUntil: 'load', timeout: c.direct ? 3000 : 10000}).catch(() => {});
        if (c.direct) await replayWithoutPreload(page);
        const snapshot = () => frameOf(page, c)?.evaluate(() => window.vyxTest &&
            {...window.vyxTest, href: location.href, players: document.querySelectorAll('vyx-player').length});
        const state = await until(async () => {
            const t = await snapshot();
            return t && (t.ended || t.errors.length) ? t : null;
        }, c.expect === 'error' ? 3000 : CASE_TIMEOUT_MS) || await snapshot().catch(() => null);
        const name = `${label}: ${c.name}`;
        if (c.direct)
            check(`${name}: opens in the player page`, state && state.href.startsWith(extensionUrl + 'player.html#'),
                `at ${state ? state.href : await page.evaluate(() => location.href).catch(() => page.url())}`);
        if (!state) return check(`${name}: plays`, false, 'no player reported');
        if (c.expect === 'error') {
            const native = new Set(c.native);
            // Chromium hands a page no error event made in an extension's world: Firefox's page
            // hears of the failure, Chromium's sees only that nothing plays.
            return check(`${name}: fails and shows none of the movie's pictures`,
                state.errors.length === (label === 'firefox' ? 1 : 0) && !state.ended &&
                    !state.pictures.some((p) => native.has(p)),
                `errors: ${state.errors.join('; ')}; ${state.ended} ended; ${state.pictures.length} pictures`);
        }
        check(`${name}: plays once to its end without error`, state.ended === 1 && !state.errors.length &&
            state.players === 1,
            `${state.ended} ended, errors: ${state.errors.join('; ')}`);
        // The start picture, when the event's details do not reach the page, comes first (in
        // Firefox also at the canvas's size before the header's: what comes before the movie's
        // first picture is left out).
        const skip = Math.max(0, state.pictures.indexOf(c.native[0]));
        const shown = state.pictures.slice(skip), times = state.times.slice(skip);
        const same = JSON.stringify(shown) === JSON.stringify(c.native);
        let differs = 0;
        while (differs < shown.length && shown[differs] === c.native[differs]) differs++;
        check(`${name}: shows the plug-in's ${c.native.length} pictures`, same && c.native.length > 2,
            `${shown.length} pictures shown, the first different one is number ${differs}`);
        // The pace, which "fps" sets: the time from the first picture to the last, at most
        // SPAN_EARLY_MS shorter than the plug-in's (a first picture late on a timer that the
        // next ones do not wait for) and SPAN_LATE_MS longer (a busy machine's late timers).
        if (same) {
            const span = Math.round(times.at(-1) - times[0]);
            const nativeSpan = c.nativeTimes.at(-1) - c.nativeTimes[0];
            check(`${name}: shows them over the plug-in's ${nativeSpan} ms`,
                span >= nativeSpan - SPAN_EARLY_MS && span <= nativeSpan + SPAN_LATE_MS, `over ${span} ms`);
        }
    } finally {
        if (process.env.VYX_TEST_TIMES) console.log(`INFO ${label}: ${c.name}: ${Date.now() - at} ms`);
        await page.close().catch(() => {});
    }
}

// A page of the extension's in a new tab. Firefox's WebDriver BiDi navigates to none, but an
// extension page (the player page, where a ".vyx" URL leads) may go to another.
async function extensionPage(browser, extensionUrl, name) {
    const page = await browser.newPage();
    try {
        await page.goto(extensionUrl + name, {waitUntil: 'load'});
    } catch (e) {
        await page.goto(`${origin}/data/m.vyx`, {timeout: 3000}).catch(() => {});
        await until(() => page.evaluate(() => location.protocol.endsWith('-extension:')), 5000);
        await page.evaluate((url) => location.assign(url), extensionUrl + name);
        await until(() => page.evaluate((url) => location.href === url && document.readyState === 'complete',
            extensionUrl + name), 5000);
    }
    return page;
}

// The popup, opened as a tab after the page: it counts the page's movies and turns the extension
// off for the page's site ("localhost" here, the other cases being at 127.0.0.1); the page,
// reloaded, keeps its plug-in elements, and another site still plays.
async function offCase(browser, label, extensionUrl) {
    const name = `${label}: extension off for a site`;
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(HARNESS);
    await page.goto(`http://localhost:${port}/data/embed.html`, {waitUntil: 'load'});
    await until(() => page.evaluate(() => window.vyxTest.pictures.length > 0));
    const popup = await extensionPage(browser, extensionUrl, 'popup.html');
    const count = await until(() => popup.evaluate(() => {
        const text = document.getElementById('count').textContent;
        return text.includes('movie') ? text : null;
    }), 5000);
    check(`${name}: the popup counts the page's movie`, count === '1 movie on this page', `popup says "${count}"`);
    const badge = await popup.evaluate(async (url) => {
        const api = globalThis.browser ?? globalThis.chrome;
        const tab = (await api.tabs.query({})).find((t) => t.url === url);
        return tab ? api.action.getBadgeText({tabId: tab.id}) : 'no tab';
    }, `http://localhost:${port}/data/embed.html`);
    check(`${name}: the toolbar button's badge counts it`, badge === '1', `badge "${badge}"`);
    const reloaded = page.waitForNavigation({waitUntil: 'load'}).catch(() => null);
    await popup.click('#enabled');
    await reloaded;
    await sleep(1000);
    const after = await page.evaluate(() => ({players: document.querySelectorAll('vyx-player').length,
        embeds: document.querySelectorAll('embed').length}));
    check(`${name}: the reloaded page keeps its <embed>`, after.players === 0 && after.embeds === 1,
        JSON.stringify(after));
    await popup.close();
    await page.close();
    await playCase(browser, label, {...CASES[0], name: 'another site still plays'}, extensionUrl);
}

// The first of `names` on PATH (its full path); fails naming them without one.
function program(names) {
    for (const name of names) {
        try {
            const found = execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
            if (found) return found;
        } catch (e) {
            // not this one
        }
    }
    throw new Error(`none of ${names.join(', ')} found (WITH_WEB=1 scripts/install-deps.sh installs them)`);
}

async function chromiumRun() {
    const executablePath = program(['chromium', 'chromium-browser', 'google-chrome']);
    const extension = path.resolve(root, options.extension, 'chromium');
    const args = ['--disable-gpu', '--mute-audio', '--autoplay-policy=no-user-gesture-required',
        '--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    args.push(`--load-extension=${extension}`, `--disable-extensions-except=${extension}`);
    const browser = await puppeteer.launch({executablePath, headless: true, pipe: true, enableExtensions: true, args});
    try {
        const worker = await browser.waitForTarget((t) => t.type() === 'service_worker' &&
            t.url().startsWith('chrome-extension://'), {timeout: 10000});
        const extensionUrl = new URL('/', worker.url()).href;
        return await runAll(browser, 'chromium', extensionUrl);
    } finally {
        await browser.close();
    }
}

async function firefoxRun() {
    const extension = path.resolve(root, options.extension, 'firefox');
    const browser = await puppeteer.launch({browser: 'firefox', executablePath: program(['firefox-esr', 'firefox']), headless: true,
        extraPrefsFirefox: {
            'extensions.webextensions.uuids': JSON.stringify({[FIREFOX_ID]: FIREFOX_UUID}),
            'media.autoplay.default': 0,
            'media.volume_scale': '0.0',
        }});
    try {
        await browser.installExtension(extension);
        await sleep(500);  // the background script's rules
        return await runAll(browser, 'firefox', `moz-extension://${FIREFOX_UUID}/`);
    } finally {
        await browser.close();
    }
}

async function runAll(browser, label, extensionUrl) {
    for (const c of CASES) await playCase(browser, label, c, extensionUrl);
    await offCase(browser, label, extensionUrl);
}

const started = Date.now();
for (const browser of options.browsers.split(',')) {
    const at = Date.now();
    try {
        if (browser === 'chromium') await chromiumRun();
        else if (browser === 'firefox') await firefoxRun();
        else check(`browser ${browser}`, false, 'not one of chromium, firefox');
    } catch (e) {
        check(`${browser}: the run`, false, e && e.stack || e);
    }
    console.log(`INFO ${browser}: ${((Date.now() - at) / 1000).toFixed(1)} s`);
}
server.close();
console.log(`extension tests: ${checks} checks, ${failures} failed (${((Date.now() - started) / 1000).toFixed(1)} s)`);
process.exit(failures || !checks ? 1 : 0);
