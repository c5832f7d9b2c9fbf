// The browser side of the web player's tests (tests/web/run.mjs serves and starts it): plays every
// case of /data/cases.json in a <vyx-player> and compares what its canvas shows with the
// plug-in's record of the same case, then checks the element's script API. Reports one line per
// check to /log ("PASS name" or "FAIL name: why", "INFO ..." for measurements) and ends with /done.
'use strict';

// How far a paint may fall behind the plug-in's paint on virtual time: the browser's timers fire
// late by a few milliseconds, and the clicks of a case are themselves timers. On a busy machine
// timers fire later still: a probe timer measures how late during each case, and a paint may be
// late by twice that on top (the slot it waits for may have been anchored by a late timer too).
// A paint is never early.
const TOLERANCE_MS = 40;
const SERVER_PIECE_MS = 20;  // how often web/serve.mjs sends a throttled stream's next piece
const CASE_TIMEOUT_MS = 30000;
const MIDI_ANSWER_MS = 1000;  // how long the element waits for an answer about Web MIDI
// The page's clock steps by 1 ms in Firefox (performance.now() is coarsened there), while the
// worker that decides when a MIDI message is due reads a clock of its own: on the page's clock a
// message may then read one step early. Elsewhere the clock is fine and a message is never early.
const EARLY_MS = (() => {
    const steps = [];
    for (let last = performance.now(); steps.length < 21;) {
        const now = performance.now();
        if (now !== last) steps.push(now - last);
        last = now;
    }
    return steps.sort((a, b) => a - b)[10] >= 0.5 ? 1 : 0;
})();
let errors = 0;

// The probe: a timer every 20 ms for the whole run, noting how late it fires. Each case reads the
// worst lateness since it began (its element's loading included).
const PROBE_MS = 20;
const probe = {last: performance.now(), worst: 0};
setInterval(() => {
    const now = performance.now();
    probe.worst = Math.max(probe.worst, now - probe.last - PROBE_MS);
    probe.last = now;
}, PROBE_MS);

// What the element logs to the console as errors.
const consoleErrors = [];
const consoleError = console.error;
console.error = (...args) => {
    consoleErrors.push(args.join(' '));
    consoleError.apply(console, args);
};
const loggedTimes = (message) => consoleErrors.filter((line) => line.includes(message)).length;
const consoleWarnings = [];
const consoleWarn = console.warn;
console.warn = (...args) => {
    consoleWarnings.push(args.join(' '));
    consoleWarn.apply(console, args);
};

// How many audio contexts the page makes and how many sound buffers start on them.
const audioCount = {contexts: 0, starts: 0};
{
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
        constructor(...args) {
            super(...args);
            audioCount.contexts++;
            audioCount.last = this;
        }

        // What is connected to the output from the moment a test sets `tap` goes through it
        // (a recorder) on its way out.
        get destination() {
            return this.tap || super.destination;
        }
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
        audioCount.starts++;
        return start.apply(this, args);
    };
}

// The element's tasks on the page's thread: every message from the players' worker is handled
// in a task of its own (the element's only work besides input); their durations.
const mainTasks = {durations: [], types: []};
{
    const RealWorker = window.Worker;
    window.Worker = class extends RealWorker {
        set onmessage(handler) {
            super.onmessage = (e) => {
                const start = performance.now();
                try {
                    handler(e);
                } finally {
                    mainTasks.durations.push(performance.now() - start);
                    mainTasks.types.push(e.data?.type);
                }
            };
        }
        get onmessage() { return super.onmessage; }
    };
}
// Tasks of the page over 50 ms, as the browser reports them.
const longTasks = [];
try {
    new PerformanceObserver((list) => longTasks.push(...list.getEntries())).observe({type: 'longtask', buffered: false});
} catch (e) {
    // Not reported by this browser.
}

// The broken-movie picture in an element's shadow root: whether it shows, and its text.
function errorPicture(element) {
    const box = element.shadowRoot.querySelector('[part=error]');
    return {shown: getComputedStyle(box).display !== 'none', text: box.textContent,
        label: box.getAttribute('aria-label')};
}
function unmuteShown(element) {
    return getComputedStyle(element.shadowRoot.querySelector('[part=unmute]')).display !== 'none';
}

// A real click (a user gesture) at the centre of an element, made by the test driver.
async function realClick(element) {
    const r = element.getBoundingClientRect();
    await fetch('/click', {method: 'POST', body: JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2})});
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A stand-in for Web MIDI: one output port that keeps every message sent with the player's clock
// at that moment; midi.mode 'denied' refuses access, 'noport' grants it without an output port,
// 'unanswered' never answers (a permission question nobody answers).
const midi = {mode: 'granted', asks: 0, sent: [], player: null};
Object.defineProperty(navigator, 'requestMIDIAccess', {
    configurable: true,
    value() {
        midi.asks++;
        if (midi.mode === 'denied') return Promise.reject(new DOMException('no MIDI here', 'SecurityError'));
        if (midi.mode === 'unanswered') return new Promise(() => {});  // the visitor never answers
        const port = {
            send(data) { midi.sent.push({time: midi.player ? midi.player.clock : -1, bytes: Array.from(data)}); },
        };
        return Promise.resolve({outputs: new Map(midi.mode === 'noport' ? [] : [['port', port]]), inputs: new Map()});
    },
});

// The first millisecond of the player's clock at which the MIDI clock (t + t / 2, in units of
// 2/3 ms) reaches `units`.
function midiTick(units) {
    let t = Math.floor(units * 2 / 3);
    while (t + Math.floor(t / 2) < units) t++;
    while (t > 0 && t - 1 + Math.floor((t - 1) / 2) >= units) t--;
    return t;
}

// The long messages of a record's midi.tsv ("TIME\tHEX BYTES" lines; "short" and "reset" lines
// are other calls) as [time, bytes], without meta events; null when the record has no midi.tsv.
async function nativeMidi(url) {
    const response = await fetch(url + 'midi.tsv');
    if (!response.ok) return null;
    const messages = [];
    for (const line of (await response.text()).split('\n')) {
        const fields = line.split('\t');
        if (fields.length !== 2 || !/^\d+$/.test(fields[0])) continue;
        const bytes = fields[1].split(' ').map((h) => parseInt(h, 16));
        if (bytes[0] !== 0xFF) messages.push([Number(fields[0]), bytes]);
    }
    return messages;
}

async function post(path, text) {
    await fetch(path, {method: 'POST', body: text});
}
async function check(name, ok, why) {
    await post('/log', ok ? `PASS ${name}` : `FAIL ${name}: ${why}`);
}
async function info(text) {
    await post('/log', `INFO ${text}`);
}

// A record's raw picture (blue, green, red, rows from the bottom) as canvas pixels (RGBA, rows
// from the top).
function recordPicture(raw, offset, w, h) {
    const out = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) {
        let i = offset + (h - 1 - y) * w * 3, o = y * w * 4;
        for (let x = 0; x < w; x++, i += 3, o += 4) {
            out[o] = raw[i + 2];
            out[o + 1] = raw[i + 1];
            out[o + 2] = raw[i];
            out[o + 3] = 255;
        }
    }
    return out;
}

async function loadRecord(url) {
    const tsv = await (await fetch(url + 'paints.tsv')).text();
    const raw = new Uint8Array(await (await fetch(url + 'paints.raw')).arrayBuffer());
    const paints = [];
    for (const line of tsv.split('\n')) {
        if (!line) continue;
        const [time, w, h, , , offset] = line.split('\t').map(Number);
        if (w > 0) paints.push({time, width: w, height: h, rgba: recordPicture(raw, offset, w, h)});
    }
    return paints;
}

// What the element's canvas shows, read through a canvas of our own: its pixels and size. The
// canvas handed over to the player's worker shows the frames the worker committed to it.
const scratch = document.createElement('canvas');
const scratchContext = scratch.getContext('2d', {willReadFrequently: true});
function canvasPixels(element) {
    const canvas = element.canvas;
    scratch.width = canvas.width;
    scratch.height = canvas.height;
    scratchContext.clearRect(0, 0, canvas.width, canvas.height);
    scratchContext.drawImage(canvas, 0, 0);
    return {data: scratchContext.getImageData(0, 0, canvas.width, canvas.height).data,
        size: [canvas.width, canvas.height]};
}
const frames = (n) => new Promise((r) => {
    const next = () => (n-- > 0 ? requestAnimationFrame(next) : r());
    next();
});

function samePixels(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
}

// The cases' players play on where they cannot be seen ("keepplaying"): the stage grows below
// the viewport.
// Every paint carries its picture's pixels (paintPixels): the canvas, handed over to the
// player's worker, shows them a frame later and cannot be read in the paint's handler.
function makePlayer(c) {
    const element = document.createElement('vyx-player');
    element.paintPixels = true;
    element.setAttribute('keepplaying', '');
    element.setAttribute('src', c.movieUrl);
    element.setAttribute('width', String(c.shown[0]));
    element.setAttribute('height', String(c.shown[1]));
    for (const [name, value] of c.params) element.setAttribute(name, value ?? '');
    return element;
}

// A page written for the plug-in: the case as an <embed> or an <object> with <param>s, upgraded
// by vyx-embed.js. Returns the <vyx-player> that replaced it, or null.
async function upgradeOld(c) {
    const holder = document.createElement('div');
    const [w, h] = c.shown;
    const quote = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;');
    if (c.embed === 'embed') {
        holder.innerHTML = `<embed type="application/x-VYX" src="${c.movieUrl}" width="${w}" height="${h}" ` +
            c.params.map(([n, v]) => (v === null ? n : `${n}="${quote(v)}"`)).join(' ') +
            ' pluginspage="http://example.invalid/plugin.html">';
    } else {
        holder.innerHTML = `<object type="application/x-VYX" data="${c.movieUrl}" width="${w}" height="${h}">` +
            c.params.map(([n, v]) => `<param name="${n}" value="${quote(v ?? '')}">`).join('') +
            '<p>The plug-in is missing.</p></object>';
    }
    document.getElementById('stage').append(holder);
    await new Promise((r) => setTimeout(r, 0));
    const player = holder.querySelector('vyx-player');
    if (player) player.paintPixels = true;
    const expected = [['src', c.movieUrl], ['width', String(w)], ['height', String(h)],
        ...(c.upgraded || c.params).map(([n, v]) => [n.toLowerCase(), v ?? ''])];
    // (The element adds tabindex="0" of its own, to be focusable.)
    const got = player ? [...player.attributes].filter((a) => a.name !== 'tabindex').map((a) => [a.name, a.value]) : [];
    await check(`${c.name}: the ${c.embed} became a <vyx-player> with its size and parameters in order`,
        holder.children.length === 1 && JSON.stringify(got) === JSON.stringify(expected),
        `got ${holder.innerHTML.slice(0, 200)}`);
    return player;
}

// Plays one case: every paint the player makes (with its pixels), the events with their times,
// and what the canvas shows two animation frames after the end (with the latest picture painted
// by then).
// A case with `until` stops once `wanted` pictures are painted (or well after `until`).
async function play(c, wanted) {
    const element = c.embed ? await upgradeOld(c) : makePlayer(c);
    if (!element) return {paints: [], events: [], why: 'no player', last: new Uint8ClampedArray(0),
        size: [0, 0], probeLateness: 0};
    const paints = [], events = [], sound = [];
    midi.mode = c.midi || 'granted';
    midi.asks = 0;
    midi.sent = [];
    midi.player = element;
    element.addEventListener('vyxsound', (e) => sound.push(e.detail.samples));
    const played = [];
    element.addEventListener('vyxmidi', (e) => played.push(e.detail));
    return new Promise((resolve) => {
        let clicksScheduled = false, over = false;
        const timers = [];
        let latest = null;
        const done = async (why) => {
            if (over) return;
            over = true;
            for (const t of timers) clearTimeout(t);
            clearInterval(watch);
            const music = {asks: midi.asks, sent: midi.sent.slice(), played,
                locked: !audioCount.last || audioCount.last.state !== 'running'};
            const broken = errorPicture(element);
            await frames(2);
            const shown = canvasPixels(element);
            (c.embed ? element.parentElement : element).remove();
            resolve({paints, events, why, last: shown.data, size: shown.size, latest, probeLateness: probe.worst,
                sound, music, broken});
        };
        element.addEventListener('vyxpaint', (e) => {
            if (!clicksScheduled) {
                clicksScheduled = true;
                for (const click of c.clicks || [])
                    timers.push(setTimeout(() => {
                        events.push({name: 'click', time: element.clock});
                        element.canvas.dispatchEvent(new MouseEvent('click'));
                    }, Math.max(0, click - element.clock)));
            }
            latest = e.detail.pixels;
            if (e.detail.repaint || over) return;
            paints.push({...e.detail, rgba: e.detail.pixels});
            if (c.until && paints.filter((p) => !p.start).length >= wanted) done('until');
        });
        for (const name of ['play', 'pause', 'ended', 'error'])
            element.addEventListener(name, (e) => {
                events.push({name, time: element.clock, message: e.message, paused: element.paused});
                if (name === 'error') done(name);
                // The music plays on after the movie's end: the case waits for its last message.
                if (name === 'ended') {
                    const last = c.midiSent && !c.params.some(([n]) => n === 'nomidi') ? c.midiSent.at(-1)[0] : 0;
                    const wait = last ? midiTick(last) + TOLERANCE_MS + 2 * probe.worst - element.clock : 0;
                    if (wait > 0) timers.push(setTimeout(() => done(name), wait));
                    else done(name);
                }
            });
        const watch = setInterval(() => {
            if (c.until && element.clock > c.until + 3000) done('until');
        }, PROBE_MS);
        timers.push(setTimeout(() => done('timeout'), CASE_TIMEOUT_MS));
        if (!element.isConnected) document.getElementById('stage').append(element);
    });
}

function joined(blocks) {
    const all = new Int16Array(blocks.reduce((n, s) => n + s.length, 0));
    let at = 0;
    for (const block of blocks) {
        all.set(block, at);
        at += block.length;
    }
    return all;
}

// Whether the page has fetched the MPEG audio module.
function mpegModuleLoaded() {
    return performance.getEntriesByType('resource').some((e) => e.name.endsWith('/vyx-mpeg.wasm'));
}

async function runCase(c) {
    const record = await loadRecord(c.recordUrl);
    const name = c.name;
    if (c.sound === 'mpeg')
        await check(`${name}: no movie before it loaded the MPEG audio module`, !mpegModuleLoaded(),
            'vyx-mpeg.wasm was fetched');
    const [w, h] = c.shown;
    let native = record.filter((p) => p.width === w && p.height === h);
    // The plug-in's record stops at `until`, maybe inside a display step: the pictures well before.
    if (c.until) native = native.filter((p) => p.time <= c.until - 4 * TOLERANCE_MS);
    probe.worst = 0;
    const result = await play(c, native.length);
    if (c.sound === 'mpeg')
        await check(`${name}: the movie ${c.silent ? 'did not load' : 'loaded'} the MPEG audio module`,
            mpegModuleLoaded() === !c.silent, c.silent ? 'fetched' : 'not fetched');
    await check(`${name}: canvas is ${w}x${h}`, result.size[0] === w && result.size[1] === h,
        `canvas ${result.size.join('x')}`);

    if (c.expect === 'error') {
        await brokenMovieChecks(c, result);
        return;
    }
    if (c.expect) {
        await check(`${name}: ends with ${c.expect}`, result.why === c.expect, `ended by ${result.why}`);
    }
    await pictureChecks(c, result, native);
    if (c.sound === 'mpeg') await mpegSoundChecks(c, result);
    else if (c.sound) await soundSampleChecks(c, result);
    if (c.midi) await musicChecks(c, result);
    await eventOrderChecks(c, result);
}

// A case that is not a movie: the error, no picture, the broken-movie picture, one log line.
async function brokenMovieChecks(c, result) {
    const name = c.name;
    const error = result.events.find((e) => e.name === 'error');
    await check(`${name}: fires error`, error && /Not a VYX movie/.test(error.message),
        error ? `message "${error.message}"` : `no error event (${result.why})`);
    await check(`${name}: no picture painted`, result.paints.every((p) => p.start),
        `${result.paints.length} paints`);
    await check(`${name}: shows the broken-movie picture with the message in place of the start picture`,
        error && result.broken.shown && result.broken.text === error.message &&
            result.last.every((v, i) => i % 4 !== 3 || v === 0),
        `shown ${result.broken.shown}, text "${result.broken.text}"`);
    await check(`${name}: logs the error once`, error && loggedTimes(error.message) === 1,
        `${error ? loggedTimes(error.message) : 0} times`);
}

// The pictures painted against the plug-in's record: as many, the same pixels, never earlier,
// and late by no more than the tolerance.
async function pictureChecks(c, result, native) {
    const name = c.name;
    const web = result.paints.filter((p) => !p.start);
    await check(`${name}: ${native.length} pictures painted`, web.length === native.length && native.length > 0,
        `${web.length} painted, the plug-in ${native.length}`);
    let firstDifferent = -1, worst = 0, worstAt = -1, earliest = 0, earliestAt = -1;
    const lateness = [];
    for (let i = 0; i < Math.min(web.length, native.length); i++) {
        if (firstDifferent < 0 && !samePixels(web[i].rgba, native[i].rgba)) firstDifferent = i;
        const off = web[i].time - native[i].time;
        lateness.push(off);
        if (off > worst) {
            worst = off;
            worstAt = i;
        }
        if (off < earliest) {
            earliest = off;
            earliestAt = i;
        }
    }
    await check(`${name}: every picture equals the plug-in's`, firstDifferent < 0,
        `picture ${firstDifferent} (at ${native[firstDifferent]?.time} ms) differs`);
    // What the visitor sees: the canvas itself, read two frames after the end.
    if (result.why === 'ended') {
        await check(`${name}: the canvas shows the last picture painted`,
            result.latest && samePixels(result.last, result.latest), `size ${result.size.join('x')}`);
    }
    // The page's clock is whole milliseconds, as the plug-in's tick count: 1 ms of rounding.
    await check(`${name}: no picture painted before the plug-in paints it`, earliest >= -1,
        `picture ${earliestAt}: ${web[earliestAt]?.time} ms, the plug-in ${native[earliestAt]?.time} ms`);
    // A throttled stream reaches the page in the test server's pieces, one every
    // SERVER_PIECE_MS (web/serve.mjs), where the plug-in's host delivers its bytes as they are
    // due: a picture whose last bytes wait for the next piece is that much later.
    const allowed = TOLERANCE_MS + 2 * Math.ceil(result.probeLateness) + (c.rate ? SERVER_PIECE_MS : 0);
    lateness.sort((a, b) => a - b);
    await check(`${name}: paints at most ${allowed} ms after the plug-in's (median ` +
        `${lateness[lateness.length >> 1]} ms, worst ${worst} ms; timers up to ` +
        `${Math.ceil(result.probeLateness)} ms late)`, worst <= allowed,
        `picture ${worstAt}: ${web[worstAt]?.time} ms, the plug-in ${native[worstAt]?.time} ms`);
}

// MPEG audio: the samples Web Audio received against what vyxdec decodes.
async function mpegSoundChecks(c, result) {
    const name = c.name;
    const wav = new Uint8Array(await (await fetch(c.recordUrl + 'vyxdec.wav')).arrayBuffer());
    const expected = new Int16Array(wav.buffer.slice(44));
    const got = joined(result.sound);
    let worst = 0, different = 0;
    for (let i = 0; i < Math.min(got.length, expected.length); i++) {
        const d = Math.abs(got[i] - expected[i]);
        worst = Math.max(worst, d);
        if (d) different++;
    }
    await check(`${name}: the ${expected.length} samples vyxdec sound gives reach Web Audio (each within 1, ` +
        'at most 1 % different)',
        (expected.length > 0) === !c.silent && got.length === expected.length && worst <= 1 &&
            different * 100 <= expected.length,
        `${got.length} samples, vyxdec ${expected.length}; ${different} different, by up to ${worst}`);
    await info(`${name}: ${different} of ${expected.length} samples differ from vyxdec's (by at most ${worst})`);
}

// Sound samples: exactly the ones the plug-in queued.
async function soundSampleChecks(c, result) {
    const name = c.name;
    const wav = new Uint8Array(await (await fetch(c.recordUrl + 'sound.wav')).arrayBuffer());
    const expected = new Int16Array(wav.buffer.slice(44));
    const got = joined(result.sound);
    let different = -1;
    for (let i = 0; i < Math.min(got.length, expected.length); i++)
        if (got[i] !== expected[i]) {
            different = i;
            break;
        }
    const nosound = c.params.some(([n]) => n === 'nosound');
    await check(`${name}: the ${expected.length} samples the plug-in queued reach Web Audio`,
        got.length === expected.length && different < 0 && (nosound || expected.length > 0),
        `${got.length} samples, the plug-in ${expected.length}; first difference at ${different}`);
}

// The music: the console, the requests for MIDI access, the messages sent to the MIDI port or
// played on the synthesiser, and their times.
async function musicChecks(c, result) {
    const name = c.name;
    const {asks, sent, played, locked} = result.music;
    const off = c.params.some(([n]) => n === 'nomidi');
    const warned = consoleWarnings.filter((line) => line.includes(c.movieUrl) && /music .* not played/.test(line));
    await check(`${name}: says nothing about the music on the console`, warned.length === 0,
        `${warned.length} warnings: ${warned.join(' | ')}`);
    consoleWarnings.length = 0;
    await check(`${name}: ${off ? 'no' : 'one'} request for MIDI access`, asks === (off ? 0 : 1), `${asks} requests`);
    const native = await nativeMidi(c.recordUrl);
    // No port: access refused, or a question the visitor never answers.
    const refused = c.midi === 'denied' || c.midi === 'unanswered';
    const expected = refused ? [] : native ? native
        : off ? [] : (c.midiSent || []).map(([units, b]) => [midiTick(units), b]);
    const source = native && !refused ? 'the plug-in\'s (midi.tsv)' : 'the timing rule\'s';
    const bytes = (list) => JSON.stringify(list.map((m) => (m.bytes ? Array.from(m.bytes) : m[1])));
    if (native && c.midiSent && !off) {
        const rule = c.midiSent.map(([units, b]) => [midiTick(units), b]);
        await check(`${name}: the plug-in's MIDI messages (midi.tsv, less meta events) follow the timing rule`,
            JSON.stringify(native) === JSON.stringify(rule), `midi.tsv ${JSON.stringify(native)}`);
    }
    await check(`${name}: the ${expected.length} MIDI messages sent are ${source}, meta events and the ` +
        'long system-exclusive event left out', bytes(sent) === bytes(expected), `sent ${bytes(sent)}`);
    // Refused access: the synthesiser plays the music, its note-ons left out while the
    // page's sound is locked (before any gesture). An unanswered question holds the music
    // until the element stops waiting (MIDI_ANSWER_MS) and the synthesiser has loaded; then
    // what is due plays at once, and the rest at its time.
    if (refused && native) {
        const synthesised = native.filter(([, b]) => !(locked && (b[0] & 0xF0) === 0x90 && b[2] > 0));
        const from = c.midi !== 'unanswered' ? 0 : Math.max(MIDI_ANSWER_MS, played.length ? played[0].time : 0);
        const allowed = TOLERANCE_MS + 2 * result.probeLateness;
        await check(`${name}: the synthesiser plays the plug-in's ${synthesised.length} messages` +
            `${locked ? ' less the note-ons (the sound is locked)' : ''}, at their times${from ? ` (from ${from} ms on)` : ''} ` +
            `(never early, at most ${Math.round(allowed)} ms late)`,
            bytes(played) === bytes(synthesised) && played.every((m, i) => m.output === 'synth' &&
                m.time >= Math.max(synthesised[i][0], from) - EARLY_MS &&
                m.time - Math.max(synthesised[i][0], from) <= allowed),
            `played ${JSON.stringify(played.map((m) => [m.time, m.output, Array.from(m.bytes)]))}`);
    } else {
        await check(`${name}: no message on the synthesiser`, played.length === 0 ||
            played.every((m) => m.output === 'midi'), `outputs ${played.map((m) => m.output).join(' ')}`);
    }
    if (expected.length && sent.length === expected.length) {
        const allowed = TOLERANCE_MS + 2 * result.probeLateness;
        let worst = 0, early = 0;
        sent.forEach((m, i) => {
            worst = Math.max(worst, m.time - expected[i][0]);
            if (m.time < expected[i][0] - EARLY_MS) early++;
        });
        await check(`${name}: each MIDI message sent at ${source} time (never early, ` +
            `at most ${Math.round(allowed)} ms late)`, early === 0 && worst <= allowed,
            `${early} early; worst ${worst} ms late; sent at ${sent.map((m) => m.time).join(' ')}, due at ` +
            expected.map(([t]) => t).join(' '));
        await info(`${name}: MIDI messages sent up to ${worst} ms after ${source} times`);
    }
}

// The events of a case that pauses (clicks, startpaused, showfirstframe), in their order.
async function eventOrderChecks(c, result) {
    const name = c.name;
    const names = result.events.filter((e) => e.name !== 'click').map((e) => e.name).join(' ');
    if (c.clicks && c.clicks.length === 2) {
        await check(`${name}: events play pause play ended`, names === 'play pause play ended', names);
    } else if (c.params.some(([n]) => n === 'startpaused' || n === 'showfirstframe')) {
        const expected = c.params.some(([n]) => n === 'showfirstframe') ? 'play pause play ended'
                                                                         : 'play ended';
        await check(`${name}: events ${expected}`, names === expected, names);
    }
}

function waitFor(element, name, ms = 5000) {
    return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), ms);
        element.addEventListener(name, (e) => {
            clearTimeout(timer);
            resolve(e);
        }, {once: true});
    });
}

// The check `name`: play() on `element` fires play.
async function playFires(element, name) {
    const event = waitFor(element, 'play');
    element.play();
    await check(name, await event !== null, 'none');
}

async function apiTests(cases) {
    const movie = cases.find((c) => c.movie === 'k96.vyx').movieUrl;
    const stage = document.getElementById('stage');
    await playPauseTests(movie, stage);
    await startPausedTest(movie, stage);
    await aspectTest(movie, stage);
    await shapeTests(cases, movie, stage);
    await startPictureTests(movie, stage);
    await errorTests(stage);
}

// play(), pause(), paused and their events.
async function playPauseTests(movie, stage) {
    const element = makePlayer({movieUrl: movie, shown: [192, 128], params: [['fps', '20']]});
    const started = waitFor(element, 'play');
    stage.append(element);
    await check('api: play event at the start', await started !== null, 'none');
    await check('api: not paused while playing', element.paused === false, 'paused');
    let event = waitFor(element, 'pause');
    element.pause();
    await check('api: pause() fires pause', await event !== null, 'none');
    await check('api: paused after pause()', element.paused === true, 'not paused');
    event = waitFor(element, 'play');
    await element.play();
    await check('api: play() fires play', await event !== null, 'none');
    await check('api: not paused after play()', element.paused === false, 'paused');
    event = waitFor(element, 'ended', 10000);
    await check('api: ended at the end', await event !== null, 'none');
    await check('api: paused once ended', element.paused === true, 'not paused');
    await playFires(element, 'api: play() after the end plays again');
    element.remove();
}

// "startpaused": paused until play().
async function startPausedTest(movie, stage) {
    const element = makePlayer({movieUrl: movie, shown: [192, 128], params: [['startpaused', '0']]});
    stage.append(element);
    await new Promise((r) => setTimeout(r, 300));
    await check('api: startpaused waits paused', element.paused === true, 'not paused');
    await playFires(element, 'api: play() starts a startpaused movie');
    element.remove();
}

// "aspect": the height becomes the width divided by it.
async function aspectTest(movie, stage) {
    const element = makePlayer({movieUrl: movie, shown: [300, 300], params: [['aspect', '2']]});
    stage.append(element);
    await waitFor(element, 'vyxpaint', 2000);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await check('api: aspect 2 on 300 px makes the height 150', element.clientHeight === 150 &&
        element.canvas.clientHeight === 150, `height ${element.clientHeight}, canvas ${element.canvas.clientHeight}`);
    element.remove();
}

// The element's shape under a page's "width:...;height:auto": the width and height attributes'
// until the header's first bytes arrive (here slowly), then the movie's or the "aspect" one's; without
// width and height the size of the pictures it shows, from the header on.
async function shapeTests(cases, movie, stage) {
    const w160 = cases.find((c) => c.movie === 'w160.vyx').movieUrl;
    const shapes = [
        {what: 'before the header, the width and height attributes\' shape', url: movie + '?rate=20',
         attributes: [200, 100], style: 'width:400px;height:auto', expect: [400, 200], wait: 'time'},
        {what: 'the movie\'s shape (160 x 96)', url: w160, attributes: [300, 300],
         style: 'width:300px;height:auto', expect: [300, 180]},
        {what: 'the shape of "aspect" 4', url: w160, attributes: [300, 300], params: [['aspect', '4']],
         style: 'width:400px;height:auto', expect: [400, 100]},
        {what: 'without width and height, the shown pictures\' size', url: movie, expect: [192, 128]},
        {what: 'without width and height and with nolpf, the movie\'s size', url: movie,
         params: [['nolpf', null]], expect: [96, 64]},
    ];
    for (const shape of shapes) {
        const element = makePlayer({movieUrl: shape.url, shown: shape.attributes || [0, 0], params: shape.params || []});
        if (!shape.attributes) {
            element.removeAttribute('width');
            element.removeAttribute('height');
        }
        if (shape.style) element.style.cssText = shape.style;
        stage.append(element);
        if (shape.wait === 'time') await sleep(300);
        else await new Promise((resolve) => {
            const timer = setTimeout(resolve, 3000);
            element.addEventListener('vyxpaint', (e) => {
                if (!e.detail.start) {
                    clearTimeout(timer);
                    resolve();
                }
            });
        });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = element.getBoundingClientRect();
        const got = [Math.round(r.width), Math.round(r.height)];
        await check(`api: size ${shape.expect.join(' x ')}: ${shape.what}`,
            got[0] === shape.expect[0] && got[1] === shape.expect[1], `${got.join(' x ')}`);
        element.remove();
    }
}

// "nostartpict": nothing painted before the first picture (the page shows through); without
// it the start picture.
async function startPictureTests(movie, stage) {
    for (const nostartpict of [true, false]) {
        const element = makePlayer({movieUrl: movie + '?rate=400', shown: [64, 64],
            params: nostartpict ? [['nostartpict', null]] : []});
        stage.append(element);
        await new Promise((r) => setTimeout(r, 400));
        const pixels = canvasPixels(element).data;
        const transparent = pixels.every((v, i) => i % 4 !== 3 || v === 0);
        await check(`api: ${nostartpict ? 'with' : 'without'} nostartpict the canvas is ` +
            `${nostartpict ? '' : 'not '}transparent before the first picture`,
            transparent === nostartpict, transparent ? 'transparent' : 'painted');
        element.remove();
    }
}

// Errors: the broken-movie picture in place of the start picture, with the message or the
// "alt" text, the message logged once, and "error" (never "ended").
async function errorTests(stage) {
    const cut = '/data/cut.vyx';
    const errorCases = [
        {what: 'a missing file', url: '/data/no-such-movie.vyx', message: /^Cannot load .*no-such-movie\.vyx \(HTTP 404\)$/},
        {what: 'an empty src', url: '', message: /src attribute is empty/},
        {what: 'a movie cut before its first picture', url: cut,
         message: /^The movie ends before its first picture: \/data\/cut\.vyx$/},
        {what: 'a missing file with alt text', url: '/data/no-such-movie.vyx?alt', alt: 'The film could not be shown',
         message: /404/},
    ];
    for (const e of errorCases) {
        const element = makePlayer({movieUrl: e.url, shown: [128, 96], params: e.alt ? [['alt', e.alt]] : []});
        const names = [];
        for (const name of ['play', 'ended', 'error']) element.addEventListener(name, () => names.push(name));
        const fired = waitFor(element, 'error');
        stage.append(element);
        const event = await fired;
        await sleep(50);
        const message = event ? event.message : '';
        await check(`api: ${e.what} fires error "${message}"`, event && e.message.test(message) &&
            !names.includes('ended'), event ? `events ${names.join(' ')}` : 'none');
        const broken = errorPicture(element);
        const text = e.alt || message;
        await check(`api: ${e.what} shows the broken-movie picture with ${e.alt ? 'the alt text' : 'the message'}`,
            broken.shown && broken.text === text && broken.label === text,
            `shown ${broken.shown}, text "${broken.text}"`);
        await check(`api: ${e.what} logs the error once`, loggedTimes(message) === 1,
            `${loggedTimes(message)} times`);
        element.remove();
    }
}

// The page's sound: locked until the first gesture (the browser's autoplay rule), then one audio
// context for every player; muted and volume as <video> has them.
// The element as a page author uses it: <video>'s attributes, properties and events, lazy and
// deferred loading, pausing where it cannot be seen, the keyboard, the accessibility tree and
// reduced motion.
async function postJson(path, value) {
    const response = await fetch(path, {method: 'POST', body: JSON.stringify(value)});
    if (!response.ok) throw new Error(`${path} ${JSON.stringify(value)}: ${await response.text()}`);
    return response.json();
}
const requestsFor = (prefix) => postJson('/requests', {prefix});
const pressKey = (key) => postJson('/key', {key});
async function realClickAt(target) {
    const r = target.getBoundingClientRect();
    await fetch('/click', {method: 'POST', body: JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2})});
}
// Resolves when `test` holds (polled each animation frame), false after `ms`.
async function until(test, ms = 5000) {
    const end = performance.now() + ms;
    while (performance.now() < end) {
        if (test()) return true;
        await new Promise((r) => requestAnimationFrame(r));
    }
    return test();
}
let uniqueUrl = 0;
const freshUrl = (url) => `${url}${url.includes('?') ? '&' : '?'}u=${++uniqueUrl}`;
const POSTER = 'data:image/svg+xml,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="#0f0"/></svg>');

// Full screen: whether `element` went full screen. A browser whose window has not the focus (Firefox
// under its driver) refuses every request: there it is enough that the element asked for it in
// a user gesture (the press or click the driver made).
const fullScreenAsked = [];
{
    const request = Element.prototype.requestFullscreen;
    Element.prototype.requestFullscreen = function (...args) {
        fullScreenAsked.push({element: this, gesture: navigator.userActivation ? navigator.userActivation.isActive : true});
        return request.apply(this, args);
    };
}
async function fullScreen(element) {
    if (await until(() => document.fullscreenElement === element, 2000)) return true;
    return !document.hasFocus() && fullScreenAsked.some((a) => a.element === element && a.gesture);
}
const fullScreenWhy = (element) => `full screen: ${document.fullscreenElement?.tagName}, asked ` +
    `${fullScreenAsked.filter((a) => a.element === element).map((a) => (a.gesture ? 'in a gesture' : 'without one'))}`;

const shadow = (element, selector) => element.shadowRoot.querySelector(selector);
const shown = (node) => getComputedStyle(node).display !== 'none';

// Each group of the author's checks takes {movie, short, stage, add}: add(url, attributes) puts
// a player of the movie at `url` on the stage (without "keepplaying" unless asked for).
async function authorTests(cases) {
    const movie = cases.find((c) => c.movie === 'k96.vyx').movieUrl;  // 90 frames
    const short = cases.find((c) => c.movie === 'r64.vyx').movieUrl;  // ends at its 7th frame
    const stage = document.getElementById('stage');
    const add = (url, attributes) => {
        const element = makePlayer({movieUrl: url, shown: [192, 128], params: attributes});
        if (!attributes.some(([name]) => name === 'keepplaying')) element.removeAttribute('keepplaying');
        stage.append(element);
        return element;
    };
    const author = {movie, short, stage, add};
    await videoPropertyTests(author);
    await slowStreamTest(author);
    await loopTest(author);
    await preloadNoneTests(author);
    await preloadMetadataTests(author);
    const spacer = await lazyLoadingTests(author);
    await offScreenTests(author, spacer);
    await hiddenPageTests(author);
    await keyboardTests(author);
    await controlsTests(author);
    await accessibilityTreeTests(author);
}

// Properties and events as <video>'s: duration from the header (it counts 90 frames, two
// slots each, at 20 slots a second; the movie holds 17 of them), currentTime advancing,
// readyState, the events in their order; at the end the duration is the time played.
async function videoPropertyTests({movie, stage}) {
    const element = makePlayer({movieUrl: movie, shown: [192, 128], params: [['fps', '20']]});
    const seen = [];
    for (const name of ['loadedmetadata', 'play', 'playing', 'timeupdate', 'progress', 'durationchange', 'ended'])
        element.addEventListener(name, () => seen.push(name));
    await check('author: readyState 0 and duration NaN before loading', element.readyState === 0 &&
        Number.isNaN(element.duration), `${element.readyState}, ${element.duration}`);
    stage.append(element);
    await waitFor(element, 'loadedmetadata');
    await check('author: loadedmetadata gives the header\'s duration, 9 s, and readyState 1 or more',
        element.duration === 9 && element.readyState >= 1, `${element.duration}, ${element.readyState}`);
    await waitFor(element, 'timeupdate');
    const early = element.currentTime;
    await sleep(500);
    const later = element.currentTime;
    await check('author: currentTime advances with the pictures (about 0.5 s in 0.5 s)',
        later - early > 0.3 && later - early < 0.7, `${early} then ${later}`);
    await check('author: readyState 4 once the whole movie has arrived', await until(() => element.readyState === 4),
        `${element.readyState}`);
    await waitFor(element, 'ended', 6000);
    // The first of each in this order; the duration changes again just before the end.
    const order = ['loadedmetadata', 'play', 'playing', 'timeupdate'].map((n) => seen.indexOf(n));
    await check('author: events in order loadedmetadata, play, playing, timeupdate, ..., durationchange, ended',
        order.every((at, i) => at >= 0 && (i === 0 || order[i - 1] < at)) &&
        seen.lastIndexOf('durationchange') > order[3] && seen.indexOf('ended') === seen.length - 1,
        [...new Set(seen)].join(' '));
    await check('author: at the end the duration is the time played (34 slots: 1.7 s)',
        element.currentTime === 1.7 && element.duration === 1.7, `${element.currentTime}, ${element.duration}`);
    element.remove();
}

// A stream slower than the movie: "waiting", then "playing" when pictures come again.
async function slowStreamTest({movie, add}) {
    const element = add(freshUrl(movie + '?rate=6000'), [['fps', '60']]);
    const waiting = await waitFor(element, 'waiting', 8000);
    const resumed = waiting && await waitFor(element, 'playing', 8000);
    await check('author: waiting on a slow stream, then playing', waiting !== null && resumed !== null,
        `waiting ${waiting !== null}, playing ${Boolean(resumed)}`);
    element.remove();
}

// loop: the embed parameter "repeat": the short movie plays on past its end.
async function loopTest({short, add}) {
    const element = add(short, [['fps', '20'], ['loop', '']]);
    let ended = false;
    element.addEventListener('ended', () => { ended = true; });
    await waitFor(element, 'play');
    await sleep(1400);  // its 7 frames take 0.7 s
    await check('author: loop repeats the movie (no ended, still playing)', !ended && !element.paused && element.loop,
        `ended ${ended}, paused ${element.paused}`);
    element.remove();
}

// preload="none" and a poster: nothing fetched, the poster shows; play() fetches and plays,
// and the first picture takes the poster's place.
async function preloadNoneTests({movie, add}) {
    const url = freshUrl(movie);
    const element = add(url, [['preload', 'none'], ['poster', POSTER]]);
    await sleep(400);
    await check('author: preload=none fetches nothing before play()', await requestsFor(url) === 0,
        `${await requestsFor(url)} requests`);
    await check('author: the poster shows until the first picture', shown(shadow(element, '[part=poster]')) &&
        element.paused, 'not shown');
    const event = waitFor(element, 'playing');
    element.play();
    await check('author: play() loads and plays a preload=none movie', await event !== null &&
        await requestsFor(url) === 1, 'no playing');
    await check('author: the poster goes at the first picture',
        await until(() => !shown(shadow(element, '[part=poster]'))), 'still shown');
    element.remove();
}

// preload="metadata": the header's facts only, then play() plays.
async function preloadMetadataTests({movie, add}) {
    const element = add(freshUrl(movie), [['preload', 'metadata'], ['fps', '60']]);
    let event = await waitFor(element, 'loadedmetadata');
    await sleep(300);
    await check('author: preload=metadata gives the duration and does not play',
        event !== null && element.duration === 3 && element.paused && element.readyState === 1,
        `duration ${element.duration}, paused ${element.paused}, readyState ${element.readyState}`);
    event = waitFor(element, 'playing');
    element.play();
    await check('author: play() plays a preload=metadata movie', await event !== null, 'no playing');
    element.remove();
}

// loading="lazy" 3,000 px down: no request until it nears the viewport. The 3,000 px spacer
// stays on the stage and is given back: the off-screen checks move it before their movies.
async function lazyLoadingTests({movie, stage, add}) {
    const url = freshUrl(movie);
    const spacer = document.createElement('div');
    spacer.style.height = '3000px';
    stage.append(spacer);
    const element = add(url, [['loading', 'lazy'], ['fps', '60']]);
    await sleep(500);
    await check('author: loading=lazy fetches nothing far below the viewport', await requestsFor(url) === 0,
        `${await requestsFor(url)} requests`);
    const event = waitFor(element, 'playing');
    element.scrollIntoView();
    await check('author: loading=lazy fetches and plays once scrolled to', await event !== null &&
        await requestsFor(url) === 1, 'not played');
    window.scrollTo(0, 0);
    element.remove();
    return spacer;
}

// Off-screen it pauses and keeps its place; back on screen it goes on; "keepplaying" plays on.
// `spacer`: a 3,000 px element on the stage, put before the movies to take them out of view.
async function offScreenTests({movie, stage, add}, spacer) {
    const element = add(movie, [['fps', '40']]);
    const keeping = add(movie, [['fps', '40'], ['keepplaying', '']]);
    await waitFor(element, 'timeupdate');
    stage.insertBefore(spacer, element);  // both go 3,000 px down, out of the viewport
    let event = await waitFor(element, 'pause', 3000);
    const at = element.currentTime;
    await sleep(400);
    await check('author: off-screen it pauses and holds its place', event !== null && element.paused &&
        element.currentTime === at, `paused ${element.paused}, ${at} then ${element.currentTime}`);
    await check('author: keepplaying plays on off-screen', !keeping.paused, 'paused');
    event = waitFor(element, 'play');
    spacer.remove();
    await check('author: back on screen it goes on from where it was', await event !== null && !element.paused &&
        await until(() => element.currentTime > at) && element.currentTime < at + 0.5, `${at} then ${element.currentTime}`);
    keeping.remove();
    element.remove();
}

// A hidden page: the test driver brings another tab to the front, then this one again. The
// movie (3.4 s) pauses where it was and goes on from there. (A hidden page's timers may be
// slowed down to one a second: the waits allow for it.)
async function hiddenPageTests({movie, add}) {
    const element = add(freshUrl(movie), [['fps', '10']]);
    await waitFor(element, 'timeupdate');
    let event = waitFor(element, 'pause', 5000);
    await postJson('/hide', {});
    const hiddenState = document.visibilityState;
    const hiddenAt = await event !== null ? element.currentTime : NaN;
    await sleep(600);
    await check('author: a hidden page (another tab in front) pauses it where it was', hiddenState === 'hidden' &&
        element.paused && element.currentTime === hiddenAt,
        `visibility ${hiddenState}, paused ${element.paused}, ${hiddenAt} then ${element.currentTime}`);
    event = waitFor(element, 'play', 5000);
    await postJson('/show', {});
    await check('author: in front again it goes on from where it was', await event !== null &&
        document.visibilityState === 'visible' && !element.paused && await until(() => element.currentTime > hiddenAt) &&
        element.currentTime < hiddenAt + 0.5, `visibility ${document.visibilityState}, paused ${element.paused}, ` +
        `${hiddenAt} then ${element.currentTime}`);
    element.remove();
}

// The keyboard: focus order (a button, then the movies in document order), the focus ring,
// Space and Enter play and pause, M mutes, F goes full screen.
async function keyboardTests({movie, stage, add}) {
    const before = document.createElement('button');
    before.textContent = 'before';
    stage.append(before);
    const first = add(movie, [['fps', '40']]);
    const second = add(movie, [['fps', '40'], ['tabindex', '-1']]);
    const third = add(movie, [['fps', '40']]);
    await waitFor(third, 'playing');
    before.focus();
    await pressKey('Tab');
    const firstFocused = document.activeElement === first;
    await pressKey('Tab');
    await check('author: Tab reaches the movies in order, not one with tabindex -1', firstFocused &&
        document.activeElement === third && first.tabIndex === 0, `${document.activeElement?.outerHTML}`);
    // (Firefox under its driver never has the window's focus, document.hasFocus() false, and then
    // matches no :focus-visible.)
    if (!document.hasFocus()) await info('author: the focus ring is not checked: the window has not the focus');
    else await check('author: the focused movie shows a focus ring', third.matches(':focus-visible') &&
        getComputedStyle(third).outlineStyle !== 'none',
        `:focus-visible ${third.matches(':focus-visible')}, outline ${getComputedStyle(third).outlineStyle}`);
    for (const key of [' ', 'Enter']) {
        let event = waitFor(third, 'pause');
        await pressKey(key);
        await check(`author: ${JSON.stringify(key)} pauses`, await event !== null && third.paused, 'not paused');
        event = waitFor(third, 'play');
        await pressKey(key);
        await check(`author: ${JSON.stringify(key)} plays`, await event !== null && !third.paused, 'paused');
    }
    await pressKey('m');
    const mutedByKey = third.muted;
    await pressKey('m');
    await check('author: M mutes and unmutes', mutedByKey && !third.muted, `${mutedByKey}, ${third.muted}`);
    await pressKey('f');
    await check('author: F goes full screen', await fullScreen(third), fullScreenWhy(third));
    if (document.fullscreenElement) await document.exitFullscreen();
    for (const e of [before, first, second, third]) e.remove();
}

// The controls, with the mouse: play/pause, mute, the line of what has loaded and played,
// full screen.
async function controlsTests({movie, stage, add}) {
    const element = add(movie, [['fps', '40'], ['controls', '']]);
    await waitFor(element, 'playing');
    await sleep(300);
    await check('author: controls show a bar with its buttons', shown(shadow(element, '[part=controls]')) &&
        !shown(shadow(add(movie, []), '[part=controls]')), 'not shown');
    stage.lastChild.remove();
    let event = waitFor(element, 'pause');
    await realClickAt(shadow(element, '[part=play-button]'));
    await check('author: the play button pauses', await event !== null && element.paused &&
        shadow(element, '[part=play-button]').getAttribute('aria-label') === 'Play', 'not paused');
    event = waitFor(element, 'play');
    await realClickAt(shadow(element, '[part=play-button]'));
    await check('author: the play button plays', await event !== null && !element.paused, 'paused');
    await realClickAt(shadow(element, '[part=mute-button]'));
    await check('author: the mute button mutes', element.muted, 'not muted');
    await sleep(300);
    const width = (name) => parseFloat(shadow(element, '.' + name).style.width);
    await check('author: the line shows all loaded and part played', width('loaded') === 100 &&
        width('played') > 0 && width('played') < 100, `loaded ${width('loaded')}%, played ${width('played')}%`);
    await realClickAt(shadow(element, '[part=fullscreen-button]'));
    await check('author: the full screen button', await fullScreen(element), fullScreenWhy(element));
    if (document.fullscreenElement) await document.exitFullscreen();
    element.remove();
}

// The accessibility tree: an image named by alt, by aria-label, else by the file name, with
// its state; a group with controls, whose buttons are reachable.
// (At 5 frames a second the playing ones play on while the tree is read: 6.8 s.)
async function accessibilityTreeTests({movie, add}) {
    const named = [add(movie, [['alt', 'A spinning test pattern'], ['fps', '5']]),
        add(movie, [['aria-label', 'Labelled movie'], ['alt', 'not this'], ['fps', '40']]),
        add(movie, [['fps', '40'], ['startpaused', '0']]),
        add(movie, [['fps', '5'], ['controls', ''], ['alt', 'With controls']])];
    await waitFor(named[0], 'playing');
    await sleep(200);
    // The tree as the browser's accessibility engine has it: in Chromium DevTools' (role, name
    // and description), in Firefox its accessibility locator's (role and name). The live state is
    // the description where the tree tells it; in Firefox the live region's text.
    const tree = await postJson('/ax', {names: ['A spinning test pattern', 'Labelled movie', 'not this', 'k96.vyx',
        'With controls', 'Pause']});
    const node = (name) => tree.find((n) => n.name === name);
    const describe = (n) => (n ? `${n.role} "${n.name}" (${n.description})` : 'none');
    const state = (n, element) => (n?.description ?? shadow(element, '[role=status]')?.textContent.trim());
    await check('author: alt names the image, its state "playing"',
        node('A spinning test pattern')?.role === 'image' && state(node('A spinning test pattern'), named[0]) === 'playing',
        `${describe(node('A spinning test pattern'))}, ${state(node('A spinning test pattern'), named[0])}`);
    await check('author: aria-label wins over alt', node('Labelled movie')?.role === 'image' && !node('not this'),
        describe(node('Labelled movie')));
    await check('author: without alt the file name names it, state "paused"',
        node('k96.vyx')?.role === 'image' && state(node('k96.vyx'), named[2]) === 'paused',
        `${describe(node('k96.vyx'))}, ${state(node('k96.vyx'), named[2])}`);
    await check('author: with controls a group whose buttons are in the tree',
        node('With controls')?.role === 'group' && tree.some((n) => n.role === 'button' && n.name === 'Pause'),
        describe(node('With controls')));
    for (const e of named) e.remove();
}

// prefers-reduced-motion: the movie waits paused on its first picture. Chromium emulates the
// media feature through DevTools; Firefox's run starts this group in a browser whose preference
// asks for reduced motion.
async function motionTest(cases) {
    const movie = cases.find((c) => c.movie === 'k96.vyx').movieUrl;
    const stage = document.getElementById('stage');
    const emulated = await postJson('/media', {features: [{name: 'prefers-reduced-motion', value: 'reduce'}]});
    if (!matchMedia('(prefers-reduced-motion: reduce)').matches) {
        await check('author: reduced motion asked for', false, `emulated ${emulated}, but the page does not see it`);
        return;
    }
    let event;
    const element = makePlayer({movieUrl: movie, shown: [192, 128], params: [['fps', '40']]});
    let paints = 0;
    element.addEventListener('vyxpaint', (e) => { if (!e.detail.start) paints++; });
    stage.append(element);
    await until(() => paints > 0);
    await sleep(300);
    const pausedAt = paints;
    await sleep(400);
    // The first picture, and again with the play symbol on it.
    await check('author: reduced motion starts paused on the first picture', element.paused && paints <= 2 &&
        paints === pausedAt, `paused ${element.paused}, ${pausedAt} then ${paints} pictures`);
    event = waitFor(element, 'play');
    element.play();
    await check('author: reduced motion: play() plays', await event !== null && !element.paused, 'paused');
    element.remove();
    if (emulated) await postJson('/media', {features: []});
}

// The npm package bundled by Vite (run.mjs builds the project and serves it at /vite/): the
// bundled page plays a movie, then, after a real click in it, music on the synthesiser.
async function viteTest(cases) {
    const movie = cases.find((c) => c.movie === 'k96.vyx').movieUrl;
    const music = cases.find((c) => c.movie === 'music.vyx').movieUrl;
    const frame = document.createElement('iframe');
    frame.style.cssText = 'width:600px;height:300px;border:0';
    const answer = (key, ms) => new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ok: false, error: `no answer in ${ms / 1000} s`}), ms);
        window.addEventListener('message', function listener(e) {
            if (!e.data || !e.data.vite || ('music' in e.data.vite) !== (key === 'music')) return;
            clearTimeout(timer);
            window.removeEventListener('message', listener);
            resolve(key === 'picture' ? e.data.vite : e.data.vite[key]);
        });
    });
    const picture = answer('picture', 10000);
    frame.src = '/vite/index.html?movie=' + encodeURIComponent(movie);
    document.getElementById('stage').append(frame);
    const result = await picture;
    await check('vite: a page bundled by vite build imports the package and plays a movie',
        result.ok && result.width === 192, JSON.stringify(result));
    // A gesture in the frame, away from its movie (which a click would pause), for its sound.
    frame.scrollIntoView();
    const r = frame.getBoundingClientRect();
    await postJson('/click', {x: r.left + r.width - 20, y: r.top + r.height - 20});
    const played = answer('music', 20000);
    frame.contentWindow.postMessage({music}, '*');
    const note = await played;
    await check('vite: the bundled page plays music on the synthesiser (its scripts and sound font bundled)',
        note.ok, JSON.stringify(note));
    if (note.ok && !note.note) await info(`vite: the synthesiser started, but played no note: the browser's sound does not run here (${note.running})`);
    frame.remove();
}

async function soundTests(cases) {
    const url = (movie) => cases.find((c) => c.movie === movie).movieUrl;
    const stage = document.getElementById('stage');
    let element = makePlayer({movieUrl: url('sound-delta.vyx'), shown: [192, 128],
        params: [['muted', null], ['volume', '0.25']]});
    const changes = [];
    element.addEventListener('volumechange', () => changes.push([element.muted, element.volume]));
    stage.append(element);
    await check('api: the muted and volume attributes give the starting state',
        element.muted === true && element.volume === 0.25, `muted ${element.muted}, volume ${element.volume}`);
    element.muted = false;
    element.volume = 0.5;
    element.volume = 0.5;
    let threw = '';
    try {
        element.volume = 1.5;
    } catch (e) {
        threw = e.name;
    }
    element.setAttribute('muted', '');
    await check('api: muted and volume set fire volumechange once per change; a volume above 1 throws IndexSizeError',
        JSON.stringify(changes) === '[[false,0.25],[false,0.5],[true,0.5]]' && threw === 'IndexSizeError' &&
            element.volume === 0.5, `changes ${JSON.stringify(changes)}, threw "${threw}"`);
    element.remove();

    // Two movies with sound before any gesture: both muted, with the unmute control; one click
    // on the first unlocks both, does not pause it, and their sound starts on one context.
    const first = makePlayer({movieUrl: url('sound-delta.vyx'), shown: [192, 128], params: [['fps', '8']]});
    const second = makePlayer({movieUrl: url('sound-nibble.vyx'), shown: [192, 128], params: [['fps', '8']]});
    const heard = Promise.all([waitFor(first, 'vyxsound'), waitFor(second, 'vyxsound')]);
    const pauses = [];
    first.addEventListener('pause', () => pauses.push(first.clock));
    stage.append(first, second);
    await heard;
    await sleep(100);
    const startsBefore = audioCount.starts;
    await check('api: before any gesture both movies with sound are muted and show the unmute control',
        unmuteShown(first) && unmuteShown(second) && startsBefore === 0,
        `controls ${unmuteShown(first)} ${unmuteShown(second)}, ${startsBefore} buffers started`);
    await realClick(first);
    await sleep(400);
    await check('api: one click on the page unlocks the sound of every movie, on one audio context',
        !unmuteShown(first) && !unmuteShown(second) && audioCount.starts > startsBefore && audioCount.contexts === 1,
        `controls ${unmuteShown(first)} ${unmuteShown(second)}, ${audioCount.starts - startsBefore} buffers ` +
            `started, ${audioCount.contexts} contexts`);
    await check('api: the click that unlocks the sound does not pause the movie',
        !first.paused && pauses.length === 0, `paused ${first.paused}, pause at ${pauses.join(' ')}`);
    await realClick(first);
    await sleep(400);
    await check('api: the next click pauses it', first.paused && pauses.length === 1,
        `paused ${first.paused}, ${pauses.length} pause events`);
    // The unmute control of a muted movie unmutes it and does not pause it.
    second.muted = true;
    await check('api: a muted movie with sound shows the unmute control', unmuteShown(second), 'hidden');
    const control = second.shadowRoot.querySelector('[part=unmute]');
    const r = control.getBoundingClientRect();
    await fetch('/click', {method: 'POST', body: JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2})});
    await sleep(100);
    await check('api: the unmute control unmutes without pausing', !second.muted && !second.paused &&
        !unmuteShown(second), `muted ${second.muted}, paused ${second.paused}`);
    first.remove();
    second.remove();
}

// The music of a page without a MIDI port: the synthesiser of vyx-synth.js on the page's audio
// context. Its output is recorded (an AudioWorklet between the synthesiser and the context's
// output, counting frames) while music.vyx plays with MIDI access but no output port; the messages it played
// and when ("vyxmidi") are the plug-in's (midi.tsv); the recorded notes start when the plug-in's
// note-on messages are due, within 20 ms, at the notes' pitches.
const RECORDER = `registerProcessor('test-recorder', class extends AudioWorkletProcessor {
    constructor() { super(); this.block = []; this.at = -1; }
    process(inputs) {
        const input = inputs[0];
        if (this.at < 0) this.at = currentFrame;
        const n = 128, mono = new Float32Array(n);
        for (const channel of input) for (let i = 0; i < n; i++) mono[i] += channel[i] / input.length;
        this.block.push(mono);
        if (this.block.length === 32) {
            this.port.postMessage({frame: this.at, blocks: this.block});
            this.block = [];
            this.at = -1;
        }
        return true;
    }
});`;

// Onsets of a recording: where its loudness (RMS over 2 ms) exceeds 5 % of the loudest and 1.4
// times the most it had from 60 to 10 ms before (a new note, not a beat or a tremolo of those
// sounding), one a 50 ms at most; the onset is where the rise left that level. Times in seconds.
function onsets(samples, rate) {
    const hop = Math.round(rate / 500), near = 5, far = 30;
    const level = [];
    for (let at = 0; at + hop <= samples.length; at += hop) {
        let sum = 0;
        for (let i = at; i < at + hop; i++) sum += samples[i] * samples[i];
        level.push(Math.sqrt(sum / hop));
    }
    const loudest = level.reduce((a, b) => Math.max(a, b), 0);
    const found = [];
    for (let i = far; i < level.length; i++) {
        const before = Math.max(...level.slice(i - far, i - near));
        if (level[i] < 0.05 * loudest || level[i] < 1.4 * before + 0.01 * loudest) continue;
        const t = i * hop / rate;
        if (found.length && t - found.at(-1) < 0.05) continue;
        let j = i;
        while (j > i - far && level[j - 1] > 1.05 * before + 0.005 * loudest) j--;
        found.push(j * hop / rate);
    }
    return found;
}

// The magnitude of `samples` at frequency f (Hann window).
function magnitude(samples, rate, f) {
    let re = 0, im = 0;
    const n = samples.length;
    for (let i = 0; i < n; i++) {
        const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1));
        re += w * samples[i] * Math.cos(2 * Math.PI * f * i / rate);
        im -= w * samples[i] * Math.sin(2 * Math.PI * f * i / rate);
    }
    return Math.hypot(re, im) / n;
}
const noteHz = (key) => 440 * 2 ** ((key - 69) / 12);

async function musicTests(cases) {
    const context = await runningAudioContext();
    if (!context) return;
    const take = await recordSynthesisedMusic(cases, context);
    if (!await synthesisedMessageChecks(take)) return;
    const recording = recordingOnClock(take, context.sampleRate);
    const noteOns = take.native.filter(([, b]) => (b[0] & 0xF0) === 0x90 && b[2] > 0);
    const within = await recordedOnsetChecks(take, recording, noteOns);
    await recordedPitchCheck(recording, noteOns);
    await nativeSynthesiserChecks(cases, context, recording, noteOns, within);
}

// The page's audio context once a gesture has unlocked it; null (and a failed check) if it
// does not run.
async function runningAudioContext() {
    const stage = document.getElementById('stage');
    // A gesture for the page's sound (the sound tests may have given it already).
    const spot = document.createElement('div');
    spot.style.cssText = 'width:20px;height:20px';
    stage.append(spot);
    await realClick(spot);
    spot.remove();
    await sleep(100);
    const context = audioCount.last;
    if (!context || context.state !== 'running') {
        await check('music: the page\'s audio context runs after a gesture', false, context ? context.state : 'none');
        return null;
    }
    return context;
}

// music-no-access played with MIDI access but no output port, its synthesiser's output recorded:
// {native, played, pieces, longBefore}: the plug-in's messages (midi.tsv), those the element
// played ("vyxmidi", with the context's time), the recorder's pieces, and the count of long tasks
// before.
async function recordSynthesisedMusic(cases, context) {
    const c = cases.find((k) => k.name === 'music-no-access');
    const stage = document.getElementById('stage');
    await context.audioWorklet.addModule(URL.createObjectURL(new Blob([RECORDER], {type: 'text/javascript'})));
    const recorder = new AudioWorkletNode(context, 'test-recorder', {numberOfInputs: 1, numberOfOutputs: 1,
        outputChannelCount: [1]});
    recorder.connect(context.destination);
    const tap = context.createGain();
    tap.connect(recorder);
    const pieces = [];
    recorder.port.onmessage = ({data}) => pieces.push(data);
    context.tap = tap;

    const native = await nativeMidi(cases.find((k) => k.name === 'music').recordUrl) || [];
    midi.mode = 'noport';
    consoleWarnings.length = 0;
    const longBefore = longTasks.length;
    const element = makePlayer(c);
    const played = [];
    element.addEventListener('vyxmidi', (e) => played.push({...e.detail, at: context.currentTime}));
    const ended = waitFor(element, 'ended', 15000);
    stage.append(element);
    await ended;
    await sleep(Math.max(0, (native.length ? native.at(-1)[0] : 0) - element.clock) + 400);
    element.remove();
    context.tap = null;
    await sleep(100);
    recorder.disconnect();
    tap.disconnect();
    return {native, played, pieces, longBefore};
}

// The messages the synthesiser played: nothing said or sent to MIDI, no long task, the
// plug-in's messages at its times. False when it played another number of them.
async function synthesisedMessageChecks({native, played, longBefore}) {
    const bytes = (list) => JSON.stringify(list.map((m) => m.bytes ? Array.from(m.bytes) : m[1]));
    await check('music: no output port: nothing on the console about the music, nothing sent to MIDI',
        consoleWarnings.length === 0 && midi.sent.length === 0,
        `${midi.sent.length} sent; ${consoleWarnings.join(' | ')}`);
    // Starting the synthesiser (its scripts, the sound font handed to the worklet) keeps the
    // page's thread free: no task the browser counts as long (50 ms).
    const long = longTasks.slice(longBefore).map((t) => Math.round(t.duration));
    await check('music: no long task on the page\'s thread while the synthesiser starts and plays', long.length === 0,
        `long tasks of ${long.join(' ')} ms`);
    await check(`music: the synthesiser plays the plug-in's ${native.length} MIDI messages (midi.tsv, less meta events)`,
        bytes(played) === bytes(native) && played.every((m) => m.output === 'synth') && native.length > 0,
        `played ${bytes(played)} on ${[...new Set(played.map((m) => m.output))].join(' ')}`);
    if (played.length !== native.length) return false;
    const late = played.map((m, i) => m.time - native[i][0]);
    const allowed = TOLERANCE_MS + 2 * probe.worst;
    await check(`music: each message reaches the synthesiser at the plug-in's time (never early, at most ${Math.round(allowed)} ms late)`,
        late.every((d) => d >= -EARLY_MS && d <= allowed), `late by ${late.join(' ')} ms`);
    await info(`music: messages reached the synthesiser ${late.join(' ')} ms after the plug-in's times`);
    return true;
}

// The recording on the player's clock: the context's time at each message less its clock time.
// {samples, rate, first, shift, heard, clip}: the mono samples from context frame `first`, the
// context's lead over the clock in ms, the onsets heard (clock ms), clip(from, to) the samples
// between two clock times.
function recordingOnClock({pieces, played}, rate) {
    const first = pieces.length ? pieces[0].frame : 0;
    const total = pieces.reduce((n, p) => Math.max(n, p.frame - first + p.blocks.length * 128), 0);
    const samples = new Float32Array(total);
    for (const p of pieces) p.blocks.forEach((b, i) => samples.set(b, p.frame - first + i * 128));
    const shifts = played.map((m) => m.at * 1000 - m.time).sort((a, b) => a - b);
    const shift = shifts[shifts.length >> 1];  // ms of context time ahead of the clock
    const toClock = (seconds) => (first / rate + seconds) * 1000 - shift;
    const heard = onsets(samples, rate).map(toClock);
    const clip = (from, to) => samples.subarray(Math.max(0, Math.round(((from + shift) / 1000) * rate) - first),
        Math.max(0, Math.round(((to + shift) / 1000) * rate) - first));
    return {samples, rate, first, shift, heard, clip};
}

// The recorded notes start at the plug-in's note-ons, within 20 ms plus the page's lateness in
// handing each over. Gives back the test each onset's difference passes (the native comparison's too).
async function recordedOnsetChecks({played}, {samples, rate, heard}, noteOns) {
    // How late the page's timers handed each note-on over (checked above, with the timers'
    // tolerance): the synthesiser itself may add no more than 20 ms.
    const handedLate = played.filter((m) => (m.bytes[0] & 0xF0) === 0x90 && m.bytes[2] > 0)
        .map((m, i) => Math.max(0, m.time - (noteOns[i] ? noteOns[i][0] : m.time)));
    const off = heard.length === noteOns.length ? heard.map((t, i) => t - noteOns[i][0]) : [];
    const within = (d, i) => d >= -20 && d <= 20 + (handedLate[i] || 0);
    await check(`music: the recorded music starts ${noteOns.length} notes, each within 20 ms of the plug-in's note-on ` +
        `(midi.tsv ${noteOns.map(([t]) => t).join(' ')} ms; plus the page's lateness in handing it over: ` +
        `${handedLate.join(' ')} ms)`,
        off.length > 0 && off.every(within),
        `onsets at ${heard.map((t) => t.toFixed(1)).join(' ')} ms of the player's clock`);
    await info(`music: recorded onsets ${off.map((d) => (d >= 0 ? '+' : '') + d.toFixed(1)).join(' ')} ms from the ` +
        `plug-in's note-ons, ${samples.length} frames at ${rate} Hz`);
    return within;
}

// Pitches: while the first note sounds alone its key's frequency stands out of its neighbours'
// (a semitone off each side) and the second's is not there; while both sound, both stand out.
async function recordedPitchCheck({rate, clip}, noteOns) {
    const stands = (part, key) => {
        const m = magnitude(part, rate, noteHz(key));
        return m > 4 * magnitude(part, rate, noteHz(key - 1)) && m > 4 * magnitude(part, rate, noteHz(key + 1));
    };
    if (noteOns.length >= 2) {
        const [k1, k2] = [noteOns[0][1][1], noteOns[1][1][1]];
        const alone = clip(noteOns[0][0] + 30, noteOns[1][0]);
        const both = clip(noteOns[1][0] + 30, noteOns[1][0] + 330);
        const quiet = magnitude(alone, rate, noteHz(k2)) < 0.1 * magnitude(alone, rate, noteHz(k1));
        await check(`music: the recorded notes have the pitches of keys ${k1} and ${k2} ` +
            `(${noteHz(k1).toFixed(1)} and ${noteHz(k2).toFixed(1)} Hz)`,
            stands(alone, k1) && quiet && stands(both, k1) && stands(both, k2),
            `alone: ${stands(alone, k1)}, the second key ${quiet ? 'quiet' : 'heard'}; both: ${stands(both, k1)} ` +
                `${stands(both, k2)}`);
    }
}

// The native player's rendering of the same music (vyxdec video, FluidSynth with the same
// sound font): the same onsets within 20 ms, and alike spectra and levels while both notes
// sound.
async function nativeSynthesiserChecks(cases, context, {rate, heard, clip}, noteOns, within) {
    const nativeUrl = cases.find((k) => k.name === 'music').recordUrl + 'native.webm';
    const decoded = await context.decodeAudioData(await (await fetch(nativeUrl)).arrayBuffer());
    // Mono, as the recorder makes it: the channels' mean.
    const nativeSamples = new Float32Array(decoded.length);
    for (let ch = 0; ch < decoded.numberOfChannels; ch++) {
        const data = decoded.getChannelData(ch);
        for (let i = 0; i < data.length; i++) nativeSamples[i] += data[i] / decoded.numberOfChannels;
    }
    const nativeRate = decoded.sampleRate;
    const nativeHeard = onsets(nativeSamples, nativeRate).map((t) => t * 1000);
    const apart = nativeHeard.length === heard.length ? heard.map((t, i) => t - nativeHeard[i]) : [];
    await check(`music: the recorded onsets are the native synthesiser's within 20 ms (plus the page's lateness)`,
        apart.length > 0 && apart.every(within),
        `browser ${heard.map((t) => t.toFixed(1)).join(' ')} ms, native ${nativeHeard.map((t) => t.toFixed(1)).join(' ')} ms`);
    if (noteOns.length >= 2) {
        // Semitones from C2 to C7, their magnitudes over the 300 ms after the second note-on.
        const spectrum = (part, r) => Array.from({length: 61}, (_, i) => magnitude(part, r, noteHz(36 + i)));
        const from = noteOns[1][0] + 30, to = noteOns[1][0] + 330;
        const ours = spectrum(clip(from, to), rate);
        const theirs = spectrum(nativeSamples.subarray(Math.round(from / 1000 * nativeRate),
            Math.round(to / 1000 * nativeRate)), nativeRate);
        const level = Math.hypot(...ours) / Math.hypot(...theirs);
        await check('music: as loud as the native synthesiser while both notes sound (within 2 dB)',
            Math.abs(20 * Math.log10(level)) <= 2, `${(20 * Math.log10(level)).toFixed(1)} dB`);
        const dot = ours.reduce((sum, v, i) => sum + v * theirs[i], 0);
        const similarity = dot / Math.hypot(...ours) / Math.hypot(...theirs);
        await check('music: the recorded spectrum while both notes sound is the native one\'s (cosine similarity ' +
            'of semitone magnitudes at least 0.95)', similarity >= 0.95, `similarity ${similarity.toFixed(3)}`);
        await info(`music: the recording's semitone spectrum against the native synthesiser's: cosine similarity ` +
            `${similarity.toFixed(3)}, level ${(20 * Math.log10(level)).toFixed(1)} dB; onsets ${apart.map((d) => d.toFixed(1)).join(' ')} ms from the native ones`);
    }
}

// A module of its own for a speed measurement, initialised: its exports.
async function speedModule() {
    const module = await WebAssembly.instantiate(await (await fetch('/vyx-player.wasm')).arrayBuffer(), {
        env: {emscripten_notify_memory_growth() {}},
        wasi_snapshot_preview1: {proc_exit() { throw new Error('exit'); }},
    });
    const x = module.instance.exports;
    x._initialize();
    return x;
}

// The synthesiser cannot start (its worklet's node cannot be made, as when the worklet's
// script did not load): the movie still plays to its end, without music, the element says so
// once on the console and fires no error; the next movie tries the synthesiser again.
async function synthFailureTests(cases) {
    const c = cases.find((k) => k.name === 'music-no-access');
    const stage = document.getElementById('stage');
    midi.mode = 'noport';
    const Real = window.AudioWorkletNode;
    // (`music`: the music plays on after the movie's end; wait for its first message.)
    const play = async (music = false) => {
        const element = makePlayer({...c, params: [['fps', '60']]});
        const seen = {painted: 0, midi: [], errors: 0};
        element.addEventListener('vyxpaint', (e) => { if (!e.detail.start) seen.painted++; });
        element.addEventListener('vyxmidi', (e) => seen.midi.push(e.detail.output));
        element.addEventListener('error', () => seen.errors++);
        const started = performance.now();
        const ended = waitFor(element, 'ended', 15000);
        stage.append(element);
        seen.ended = await ended !== null;
        seen.ms = performance.now() - started;
        if (music && !seen.midi.length) await waitFor(element, 'vyxmidi', 5000);
        element.remove();
        return seen;
    };
    consoleWarnings.length = 0;
    window.AudioWorkletNode = class extends Real {
        constructor(context, name, options) {
            if (name === 'js-synthesizer') throw new DOMException(`no processor '${name}' (the test's)`, 'InvalidStateError');
            super(context, name, options);
        }
    };
    let failed;
    try {
        failed = await play();
    } finally {
        window.AudioWorkletNode = Real;
    }
    const warnings = consoleWarnings.filter((w) => w.includes(c.movieUrl));
    await check('music: when the synthesiser cannot start, the movie plays to its end without music and no error',
        failed.ended && failed.painted > 0 && failed.midi.length === 0 && failed.errors === 0,
        `ended ${failed.ended} after ${failed.ms.toFixed(0)} ms, ${failed.painted} pictures, ${failed.midi.length} ` +
            `messages played, ${failed.errors} errors`);
    await check('music: the failed synthesiser is said once on the console, with its reason',
        warnings.length === 1 && /the synthesiser did not start \(.*no processor 'js-synthesizer'/.test(warnings[0]),
        warnings.join(' | ') || 'nothing said');
    const again = await closedSynthCheck(Real, () => play(true));
    await check('music: the next movie starts the synthesiser again and its music plays on it',
        again.ended && again.midi.length > 0 && again.midi.every((o) => o === 'synth'),
        `ended ${again.ended}, played on ${again.midi.join(' ') || 'nothing'}`);
}

// Runs play() (a movie whose music plays on the synthesiser, its element removed at the end),
// counting the messages each synthesiser's worklet posts to the page, and checks that a closed
// one posts no more: its processor never ends on its own, and 375 messages a second from every
// synthesiser a page ever opened would keep the page's thread busy. Returns what play() did.
async function closedSynthCheck(Real, play) {
    const synths = [];
    window.AudioWorkletNode = class extends Real {
        constructor(context, name, options) {
            super(context, name, options);
            if (name !== 'js-synthesizer') return;
            const synth = {messages: 0};
            this.port.addEventListener('message', () => synth.messages++);
            synths.push(synth);
        }
    };
    let seen;
    try {
        seen = await play();
    } finally {
        window.AudioWorkletNode = Real;
    }
    const messages = () => synths.reduce((n, s) => n + s.messages, 0);
    const playing = messages();
    await sleep(200);
    const closed = messages();
    await sleep(300);
    await check('music: a closed synthesiser posts nothing more to the page',
        synths.length === 1 && playing > 0 && messages() === closed,
        `${synths.length} synthesisers, ${playing} messages while playing, ${messages() - closed} in the 300 ms ` +
            'from 200 ms after it closed');
    return seen;
}

// Decoding speed: the parser and decoder alone (the display conversion included, no
// post-processing), as `vyxdec frames` runs them: pictures per second over the whole movie, the
// best of the passes made in about a second and a half.
// One instance of the module for every pass: the browser compiles its functions quickly first and
// again, optimised, once they have run a while, so a new instance would start slow again.
let decoderInstance = null;
const decoder = () => (decoderInstance ||= speedModule());
async function decodeSpeed(url, duration = 1500) {
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const x = await decoder();
    let best = 0;
    const start = performance.now();
    do {
        const passStart = performance.now();
        let pictures = 0;
        const p = x.vyx_new();
        let offset = 0;
        for (;;) {
            const e = x.vyx_decode_next(p);
            if (e >= 1 && e <= 4) pictures++;
            if (e === 2 || e === 4 || e === 999 || e === 998) break;
            if (e === 0) {
                if (offset >= bytes.length) break;
                const n = Math.min(x.vyx_free_space(p), x.vyx_input_size(), bytes.length - offset);
                new Uint8Array(x.memory.buffer, x.vyx_input(p), n).set(bytes.subarray(offset, offset + n));
                offset += x.vyx_write(p, n);
            }
        }
        x.vyx_delete(p);
        best = Math.max(best, pictures * 1000 / Math.max(performance.now() - passStart, 0.01));
    } while (performance.now() - start < duration);
    return best;
}

// Under DevTools' CPU slow-down: a movie played for a few seconds without width and height
// (so that it takes its shown size from the header), counting the pictures painted and those
// that reached the screen, and timing the element's tasks on the page's thread.
const SLOW_PLAY_MS = 4000;
async function throttledTests() {
    for (const [movie, shown, params] of [['speed320.vyx', [640, 512], []], ['speed640.vyx', [1280, 960], []]]) {
        for (const rate of [4, 8]) await throttledPlay(movie, shown, params, rate);
    }
}

// The yardstick: 100 tasks of a little work under the same slow-down, which tells the
// slow-down's own stretching of short tasks from the work in the page's tasks. Their times, ms.
async function yardstickTasks() {
    const empty = [];
    for (let i = 0; i < 100; i++) {
        await new Promise((r) => setTimeout(() => {
            const start = performance.now();
            let v = 0;
            for (let k = 0; k < 1000; k++) v += k;
            empty.push(performance.now() - start + (v < 0 ? 1 : 0));
            r();
        }, 0));
    }
    return empty;
}

// One movie played under a CPU slow-down of `rate`: what reached the screen and the page's
// tasks, measured; the pictures painted and the size at the first, checked.
async function throttledPlay(movie, shown, params, rate) {
    const stage = document.getElementById('stage');
    await fetch('/throttle', {method: 'POST', body: JSON.stringify({rate})});
    const element = makePlayer({movieUrl: '/data/' + movie, shown, params: [['fps', '30'], ...params]});
    element.removeAttribute('width');
    element.removeAttribute('height');
    element.paintPixels = false;  // the visitor's element: no copies
    let firstSize = null;
    element.addEventListener('vyxpaint', (e) => {
        if (e.detail.start || firstSize) return;
        const r = element.getBoundingClientRect();
        firstSize = [Math.round(r.width), Math.round(r.height)];
    });
    mainTasks.durations = [];
    mainTasks.types = [];
    longTasks.length = 0;
    await fetch('/trace', {method: 'POST', body: JSON.stringify({action: 'start'})});
    const appended = performance.now();
    stage.append(element);
    await sleep(SLOW_PLAY_MS);
    await frames(2);
    // The pictures painted, and those replaced on the canvas before an animation frame showed
    // them: counted where the canvas's frames are committed, in the worker's own animation
    // frames (the canvas is handed over to it), which run once for each frame the browser draws
    // of that canvas, so a picture still the canvas's latest at one of them is on the screen.
    const quality = element.getVideoPlaybackQuality();
    const painted = quality.totalVideoFrames, hidden = quality.droppedVideoFrames, onScreen = painted - hidden;
    element.remove();
    const empty = await yardstickTasks();
    await fetch('/throttle', {method: 'POST', body: JSON.stringify({rate: 1})});
    empty.sort((a, b) => a - b);
    await info(`slow ${rate}x: a task of 1,000 additions takes ${empty[50].toFixed(2)} ms (median), ` +
        `${empty[98].toFixed(1)} ms (99th of 100), ${empty[99].toFixed(1)} ms at worst`);
    const trace = await (await fetch('/trace', {method: 'POST', body: JSON.stringify({action: 'stop'})})).json();
    // What the page's thread did, from the browser's trace: its tasks of 10 ms or more
    // by the clock and by the thread's own processor time (which other processes do not
    // stretch, the slow-down does), and what took the longest ones.
    const over = (key) => trace.tasks.filter((t) => t[key] >= 10).length;
    await info(`slow ${rate}x ${movie}: the page's thread ran ${trace.tasks.length} tasks, ${over('ms')} of ` +
        `10 ms or more (${over('threadMs')} in thread time); the longest: ${trace.longest.slice(0, 3).map((t) =>
            `${t.ms.toFixed(0)} ms (thread ${t.threadMs?.toFixed(0)} ms: ${t.parts.join(', ')})`).join('; ')}`);
    const worst = Math.max(0, ...mainTasks.durations);
    const slowest = mainTasks.durations.map((d, i) => [d, i]).sort((a, b) => b[0] - a[0]).slice(0, 4)
        .map(([d, i]) => `${mainTasks.types[i]} ${d.toFixed(1)} ms (message ${i + 1})`).join(', ');
    const name = `slow ${rate}x ${movie}`;
    const framesMet = painted > 0 && Math.abs(onScreen - painted) <= painted * 0.02;
    const tasksMet = worst < 10 && longTasks.length === 0;
    await info(`${name}: frames on screen ${onScreen} of ${painted} pictures painted (${hidden} never on ` +
        `screen; within 2 %: ${framesMet ? 'yes' : 'no'}); the element's ${mainTasks.durations.length} tasks ` +
        `on the page's thread: worst ${worst.toFixed(1)} ms (${slowest}), ${mainTasks.durations.filter((d) => d >= 10).length} ` +
        `of 10 ms or more; long tasks of the page: ${longTasks.length ? longTasks.map((t) =>
            `${t.duration.toFixed(0)} ms at ${(t.startTime - appended).toFixed(0)} ms`).join(', ') : 'none'} ` +
        `(all under 10 ms: ${tasksMet ? 'yes' : 'no'})`);
    await check(`${name}: pictures were painted`, painted > 0, 'none');
    // The pictures on the screen: at least 95 % of them at 4x and 90 % at 8x, where a loaded
    // machine costs a few (the 2 % is logged above). Figures, with the machine's load at 7 to 11
    // or on two cores: at 4x 113 to 117 of 114 to 117 in eleven runs (at most 2 lost); at 8x 109
    // to 117 of 113 to 117. Before the canvas was handed over to the worker: 108 of 115 at 8x, 41
    // of 107 on a busy machine; before closed synthesisers stopped posting to the page (which
    // then ran 7,000 to 8,800 tasks in these 4 s after the music group, not 850), 23 of 114 once.
    // The element's tasks are logged, not checked: under 10 ms on a quiet machine (at worst
    // 4.5 ms at 8x), but timed by the clock, which a loaded machine stretches (10.2 to 13.2 ms).
    const share = rate === 4 ? 0.95 : 0.9;
    await check(`${name}: at least ${share * 100} % of the pictures painted reached the screen`,
        painted > 0 && onScreen >= painted * share, `${onScreen} of ${painted}`);
    await check(`${name}: the element has the shown size ${shown.join(' x ')} at its first picture`,
        firstSize && firstSize[0] === shown[0] && firstSize[1] === shown[1], `${firstSize}`);
}

// The whole player's work per paint, as the element does it: the stream written into the
// player, the player stepped on virtual time (each wait jumps to its end, no sleeping), every
// paint rendered and put on a canvas of the picture's size. Milliseconds per paint over the
// whole movie, the best of `passes` runs.
async function playerSpeed(url, params, passes = 2) {
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const x = await speedModule();
    const text = new TextEncoder();
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    let best = Infinity, paints = 0;
    for (let pass = 0; pass < passes; pass++) {
        const p = x.vyx_new();
        for (const param of params) {
            const [name, value] = param.split('=');
            const area = new Uint8Array(x.memory.buffer, x.vyx_text(p), x.vyx_text_size());
            area.fill(0);
            const n = text.encodeInto(name, area).written;
            text.encodeInto(value ?? '', area.subarray(n + 1));
            x.vyx_param(p, value === undefined ? 0 : 1);
        }
        x.vyx_start(p);
        let offset = 0, now = 0, ended = false;
        paints = 0;
        const start = performance.now();
        for (let steps = 0; steps < 1e6; steps++) {
            while (offset < bytes.length) {
                const n = Math.min(x.vyx_free_space(p), x.vyx_input_size(), bytes.length - offset);
                if (n <= 0) break;
                new Uint8Array(x.memory.buffer, x.vyx_input(p), n).set(bytes.subarray(offset, offset + n));
                offset += x.vyx_write(p, n);
            }
            if (offset >= bytes.length && !ended) {
                ended = true;
                x.vyx_end(p);
            }
            const result = x.vyx_step(p, now);
            if (result === 0) now = Math.max(now, x.vyx_until(p));
            else if (result === 1) {
                if (ended) break;
            } else if (result === 2) {
                if (x.vyx_render(p) === 2) {
                    const w = x.vyx_render_width(p), h = x.vyx_render_height(p);
                    if (canvas.width !== w || canvas.height !== h) {
                        canvas.width = w;
                        canvas.height = h;
                    }
                    const pixels = new Uint8ClampedArray(x.memory.buffer, x.vyx_rgba(p), w * h * 4);
                    ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), w, h), 0, 0);
                    paints++;
                }
            } else if (result === 5) break;
            if (x.vyx_sound_count(p)) x.vyx_sound_take(p);
        }
        x.vyx_delete(p);
        best = Math.min(best, (performance.now() - start) / Math.max(paints, 1));
    }
    return {ms: best, paints};
}

// Decoding alone over a whole movie against the native decoder, on a machine whose load changes
// from moment to moment: passes for WARM_UP_MS first (the browser compiles the module's hot
// functions again, optimised, while it runs), then DECODE_ROUNDS rounds of DECODE_NATIVE native
// repetitions (decode_bench's, asked of the test server) and, right after them, DECODE_PASSES
// passes here; each round's ratio is the median pass against the median repetition, and the
// figure is the median of the rounds' ratios.
const WARM_UP_MS = 2000;
const DECODE_ROUNDS = 5, DECODE_PASSES = 5, DECODE_NATIVE = 3;
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
async function decodeRatio(movie, n) {
    const url = '/data/' + movie;
    await decodeSpeed(url, WARM_UP_MS);
    const rounds = [];
    for (let round = 0; round < DECODE_ROUNDS; round++) {
        const native = (await (await fetch('/native-decode', {method: 'POST',
            body: JSON.stringify({movie, repetitions: DECODE_NATIVE})})).json())?.decodeMs ?? n.decodeMs;
        const passes = [];
        for (let i = 0; i < DECODE_PASSES; i++) passes.push(1000 / await decodeSpeed(url, 0));
        const browser = median(passes);
        rounds.push({ratio: browser / native, browser, native});
    }
    const middle = [...rounds].sort((a, b) => a.ratio - b.ratio)[rounds.length >> 1];
    return {...middle, ratios: rounds.map((r) => r.ratio)};
}

(async () => {
    try {
        const cases = await (await fetch('/data/cases.json')).json();
        const only = new URLSearchParams(location.search).get('only');
        const group = (name) => !only || only.split(',').includes(name);
        if (group('cases')) for (const c of cases) await runCase(c);
        if (group('api')) await apiTests(cases);
        if (group('sound')) await soundTests(cases);
        if (group('music')) {
            await musicTests(cases);
            await synthFailureTests(cases);
        }
        // After the sound's checks, which need a page without any gesture yet: these press keys.
        if (group('author')) await authorTests(cases);
        if (group('motion')) await motionTest(cases);
        if (group('vite')) await viteTest(cases);
        if (group('slow')) await throttledTests();
        const speeds = group('speed') ? await (await fetch('/data/native-speed.json')).json() : {player: {}, decode: {}};
        // Against the native player, over the 300 pictures of each speed movie.
        for (const [movie, n] of Object.entries(speeds.player)) {
            const decode = await decodeRatio(movie, n);
            const player = await playerSpeed('/data/' + movie, n.params);
            await check(`speed ${movie}: the browser's player paints as many pictures as the native one (${n.paints})`,
                player.paints === n.paints, `${player.paints} paints`);
            await info(`speed ${movie} (${n.pictures} pictures): decoding ${decode.ratio.toFixed(2)}x the native time ` +
                `(the median of ${decode.ratios.length} rounds: ${decode.ratios.map((r) => r.toFixed(2)).join(' ')}; ` +
                `in each, the median of ${DECODE_PASSES} browser passes against that of ${DECODE_NATIVE} native ` +
                `repetitions just before: ${decode.browser.toFixed(3)} against ${decode.native.toFixed(3)} ms a ` +
                `picture in the median round); the whole ` +
                `player (${n.params.join(' ')}, ${n.paints} paints) ${player.ms.toFixed(3)} ms a paint, ` +
                `${n.paintMs.toFixed(3)} natively: ${(player.ms / n.paintMs).toFixed(2)}x`);
        }
        const native = speeds.decode;
        for (const movie of Object.keys(native)) {
            const web = await decodeSpeed('/data/' + movie);
            await info(`decode ${movie}: ${web.toFixed(0)} pictures/s in the browser, ` +
                `${native[movie].toFixed(0)} natively (vyxdec frames): ` +
                `the browser takes ${(native[movie] / web).toFixed(2)}x the native time`);
        }
    } catch (e) {
        errors++;
        await post('/log', `FAIL the test page stopped: ${e}${e && e.stack ? `\n${e.stack}` : ''}`);
    }
    await post('/done', JSON.stringify({errors}));
})();
