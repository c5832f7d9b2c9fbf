// The web player's browser tests. Makes the test movies with the native tools, records what the
// plug-in paints for each case with `vyxplay --headless --record`, serves build/web/, the test
// page and the records, runs the page in headless Chromium and prints what it reports.
//
//   node tests/web/run.mjs [--build DIR] [--web DIR] [--out DIR] [--chromium PATH] [--only GROUP]
//                          [--browser chromium|firefox|chromium,firefox]
//
// The page posts one line per check to /log and the summary to /done; the exit status is 0 when
// every check passed. Cases: tests/web/cases.mjs.
import {execFileSync, spawn, spawnSync} from 'node:child_process';
import zlib from 'node:zlib';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {createServer} from '../../web/serve.mjs';
import {CASES, MIDI_TRACK, MOVIES} from './cases.mjs';
import {DevTools} from './devtools.mjs';
import {Firefox} from './firefox.mjs';
import {TRACE_CATEGORIES, pageTasks} from './trace.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
// --only GROUP runs one group of the page's checks: cases, api, author, motion, vite, sound, music,
// slow or speed.
// --browser firefox runs the page in headless Firefox (firefox-esr) instead, driven by
// puppeteer-core over WebDriver BiDi (firefox.mjs): by default the cases (pictures, events, old
// pages, sound samples), the author group (keyboard, mouse, accessibility tree, hidden page), the
// reduced-motion check (in a second Firefox started with the preference, as BiDi emulates no
// media features) and the Vite project. --browser chromium,firefox runs Chromium, then Firefox,
// on the same movies and records (made once); Firefox's lines say "firefox:" after PASS, FAIL or
// INFO. --only takes a comma-separated list of groups (for every browser).
const options = {build: 'build', web: 'build/web', out: 'build/web-test', chromium: '', only: '', browser: 'chromium'};
for (let i = 2; i < process.argv.length; i++) {
    const a = process.argv[i];
    if (a.startsWith('--') && a.slice(2) in options) options[a.slice(2)] = process.argv[++i];
    else {
        console.error('usage: node tests/web/run.mjs [--build DIR] [--web DIR] [--out DIR] [--chromium PATH] ' +
            '[--only GROUP] [--browser chromium|firefox|chromium,firefox]');
        process.exit(2);
    }
}
const BROWSERS = options.browser.split(',');
if (!BROWSERS.every((b) => b === 'chromium' || b === 'firefox')) {
    console.error(`web tests: --browser ${options.browser}: chromium, firefox or both, comma-separated`);
    process.exit(2);
}
const FIREFOX_GROUPS = 'cases,author,motion,vite';
const bin = path.resolve(root, options.build, 'bin');
const web = path.resolve(root, options.web);
const out = path.resolve(root, options.out);
const TIMEOUT_MS = 300000;

// Runs a program; `status` is the exit status it must give (vyxplay gives 1 for a stream that is
// not a movie).
function run(program, args, status = 0) {
    try {
        execFileSync(path.join(bin, program), args, {stdio: ['ignore', 'ignore', 'inherit'],
            env: {...process.env, SDL_AUDIODRIVER: 'dummy'}});
        if (status !== 0) throw new Error(`${program} ${args.join(' ')}: exit status 0, not ${status}`);
    } catch (e) {
        if (e.status !== status) throw e;
    }
}

// The movies and the plug-in's records.
fs.rmSync(out, {recursive: true, force: true});
fs.mkdirSync(out, {recursive: true});
// A copy of a movie with a sound chunk of `tag` before every base chunk and one at the end:
// pseudo-random coded bytes, the first sample chunk with the 4-byte prefix of repetition factor
// `factor`; speech chunks cut its 18-byte frames anywhere.
function withSound(movie, tag, factor, bytesPerChunk, start) {
    const HEADER = 782;
    let seed = tag * 7919 + factor;
    const random = () => {
        seed = (seed * 1103515245 + 12345) >>> 0;
        return seed >>> 16 & 0xff;
    };
    let first = true;
    const soundChunk = () => {
        const prefix = !first ? [] : start || (tag !== 6 ? [0, 0, factor & 0xff, factor >> 8 & 0xff] : []);
        first = false;
        const length = prefix.length + bytesPerChunk;
        const chunk = Buffer.alloc(4 + length);
        chunk.writeUInt32LE((tag << 24 | length) >>> 0, 0);
        Buffer.from(prefix).copy(chunk, 4);
        for (let i = 4 + prefix.length; i < chunk.length; i++) chunk[i] = random();
        return chunk;
    };
    const parts = [movie.subarray(0, HEADER)];
    for (let at = HEADER; at + 4 <= movie.length;) {
        const header = movie.readUInt32LE(at);
        const end = Math.min(movie.length, at + 4 + (header & 0xffffff));
        if (header >>> 24 === 0x80) parts.push(soundChunk());
        parts.push(movie.subarray(at, end));
        at = end;
    }
    parts.push(soundChunk());
    return Buffer.concat(parts);
}

// A mono 16-bit WAV of `seconds` at 22,050 Hz: two tones, one of them swelling, and a little
// pseudo-random noise.
function toneWav(seconds) {
    const rate = 22050, count = Math.round(seconds * rate);
    const wav = Buffer.alloc(44 + count * 2);
    wav.write('RIFF', 0);
    wav.writeUInt32LE(36 + count * 2, 4);
    wav.write('WAVEfmt ', 8);
    wav.writeUInt32LE(16, 16);
    wav.writeUInt16LE(1, 20);
    wav.writeUInt16LE(1, 22);
    wav.writeUInt32LE(rate, 24);
    wav.writeUInt32LE(rate * 2, 28);
    wav.writeUInt16LE(2, 32);
    wav.writeUInt16LE(16, 34);
    wav.write('data', 36);
    wav.writeUInt32LE(count * 2, 40);
    let seed = 1;
    for (let i = 0; i < count; i++) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        const v = 8000 * Math.sin(2 * Math.PI * 440 * i / rate) +
            4000 * Math.sin(2 * Math.PI * 1250 * i / rate) * Math.sin(i / 3000) + ((seed >>> 16) % 1000 - 500);
        wav.writeInt16LE(Math.round(v), 44 + i * 2);
    }
    return wav;
}

// A copy of a movie with MIDI_TRACK (after a file's header chunk) cut into three MIDI chunks, one
// before each of its first three frame chunks; the cuts fall inside events.
function withMusic(movie) {
    const HEADER = 782;
    const number = (n) => {
        const bytes = [n & 0x7F];
        for (n >>>= 7; n > 0; n >>>= 7) bytes.unshift(0x80 | (n & 0x7F));
        return bytes;
    };
    const events = MIDI_TRACK.flatMap(([delta, bytes]) => [...number(delta), ...bytes]);
    const track = Buffer.from([...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
        ...Buffer.from('MTrk'), 0, 0, events.length >> 8, events.length & 0xFF, ...events]);
    const cuts = [27, 60, track.length];  // between a delta time and its event; inside an event
    const parts = [movie.subarray(0, HEADER)];
    let from = 0;
    for (let at = HEADER; at + 4 <= movie.length;) {
        const header = movie.readUInt32LE(at);
        const end = Math.min(movie.length, at + 4 + (header & 0xffffff));
        if (header >>> 24 === 0x80 && cuts.length) {
            const to = cuts.shift();
            const chunk = Buffer.alloc(4 + to - from);
            chunk.writeUInt32LE((0x07 << 24 | (to - from)) >>> 0, 0);
            track.copy(chunk, 4, from, to);
            parts.push(chunk);
            from = to;
        }
        parts.push(movie.subarray(at, end));
        at = end;
    }
    return Buffer.concat(parts);
}

for (const movie of MOVIES) {
    const file = path.join(out, movie.name);
    if (movie.midi) {
        fs.writeFileSync(file, withMusic(fs.readFileSync(path.join(out, movie.midi))));
        continue;
    }
    if (movie.mpeg) {
        const wav = path.join(out, movie.name + '.wav');
        fs.writeFileSync(wav, toneWav(8));
        run('vyxmux', [path.join(out, movie.mpeg), '--sound', wav, '--sound-coding', 'mpeg', '-o', file]);
        continue;
    }
    if (movie.sound) {
        const [base, tag, factor, bytes] = movie.sound;
        fs.writeFileSync(file, withSound(fs.readFileSync(path.join(out, base)), tag, factor, bytes, movie.start));
        continue;
    }
    if (movie.cut) {
        const [base, bytes] = movie.cut;
        fs.writeFileSync(file, fs.readFileSync(path.join(out, base)).subarray(0, bytes));
        continue;
    }
    if (movie.text !== undefined) {
        fs.writeFileSync(file, movie.text);
        continue;
    }
    const frames = fs.mkdtempSync(path.join(os.tmpdir(), 'vyx-web-frames-'));
    try {
        run('vyxframes', ['-o', frames, '--width', String(movie.width), '--height', String(movie.height),
            '--frames', String(movie.frames)]);
        run('tavpack', ['-q', '--width', String(movie.width), '--height', String(movie.height),
            ...(movie.tavpack || []), ...(movie.loops ? ['--keep-order'] : []), '-o', file,
            ...Array(movie.loops || 1).fill(frames)]);
        if (movie.frameCount) {
            const bytes = fs.readFileSync(file);
            bytes.writeInt32LE(movie.frameCount, 10);  // after the header word, width and height
            fs.writeFileSync(file, bytes);
        }
    } finally {
        fs.rmSync(frames, {recursive: true, force: true});
    }
}
const manifest = [];
for (const c of CASES) {
    const record = path.join(out, 'records', c.name);
    const args = ['--headless', '--record', record];
    args.push('--size', `${c.shown[0]}x${c.shown[1]}`);
    for (const click of c.clicks || []) args.push('--click', String(click));
    if (c.until) args.push('--until', String(c.until));
    if (c.rate) args.push('--rate', String(c.rate));
    args.push(path.join(out, c.movie), ...c.params.map(([n, v]) => (v === null ? n : `${n}=${v}`)));
    run('vyxplay', args, c.expect === 'error' ? 1 : 0);
    // What the native decoder makes of the movie's MPEG audio.
    if (c.sound === 'mpeg') run('vyxdec', ['sound', path.join(out, c.movie), path.join(record, 'vyxdec.wav')]);
    // What the native player's FluidSynth makes of the movie's music, on a 5 ms slot grid (the
    // file starts less than 5 ms after the plug-in did), for the synthesiser's comparison.
    if (c.name === 'music') {
        run('vyxdec', ['video', path.join(out, c.movie), path.join(record, 'native.webm'), '-q', '--rate', '200',
            '--size', '16x16', ...c.params.map(([n, v]) => (v === null ? n : `${n}=${v}`))]);
    }
    manifest.push({...c, movieUrl: `/data/${c.movie}${c.rate ? `?rate=${c.rate}` : ''}`,
        recordUrl: `/data/records/${c.name}/`});
}
fs.writeFileSync(path.join(out, 'cases.json'), JSON.stringify(manifest, null, 1));

// The native decoder's speed on the same movies, for the page's comparison: the processor time
// (user + system) of 20 runs of `vyxdec frames` less that of 20 runs of `vyxdec info` (the
// program's start and the file's reading), so that a busy machine counts less.
function cpuSeconds(args, runs = 20) {
    const script = `TIMEFORMAT='%U %S'; time (for i in $(seq ${runs}); do "$0" "$@" >/dev/null 2>&1; done)`;
    const result = spawnSync('bash', ['-c', script, path.join(bin, 'vyxdec'), ...args], {encoding: 'utf8'});
    const [user, system] = result.stderr.trim().split(/\s+/).slice(-2).map(Number);
    return user + system;
}
const nativeSpeed = {};
for (const movie of ['big.vyx', 'w160.vyx']) {
    const file = path.join(out, movie);
    const summary = spawnSync(path.join(bin, 'vyxdec'), ['frames', file, '--raw', '/dev/null'],
        {encoding: 'utf8'}).stderr;
    const pictures = Number(/(\d+) pictures/.exec(summary)?.[1] || 0);
    const seconds = cpuSeconds(['frames', file, '--raw', '/dev/null']) - cpuSeconds(['info', file]);
    if (seconds > 0) nativeSpeed[movie] = pictures * 20 / seconds;
}
// The native player's whole work on the speed movies, as vyxplay --headless runs it on virtual
// time (decoding, post-processing, and the headless window's copy of every paint): processor
// time per paint, less that of a run on a movie with no picture (the program's start).
const SPEED_PARAMS = ['fps=30'];
// The native decoder on a speed movie as the page times its own: the whole movie decoded again
// and again in one process (decode_bench's BM_DecodeFile), DECODE_REPETITIONS repetitions of
// about 0.2 s each; the median of their wall-clock times per picture, and its spread (the
// quartiles). The page asks for these again between its own passes (/native-decode). Without the benchmark program (a build without benchmarks): the processor
// time of three runs of `vyxdec frames` less three of `vyxdec info`.
const DECODE_REPETITIONS = 6;
function nativeDecode(file, pictures, repetitions = DECODE_REPETITIONS) {
    const bench = path.join(bin, 'decode_bench');
    if (fs.existsSync(bench)) {
        const result = spawnSync(bench, ['--benchmark_filter=BM_DecodeFile', '--benchmark_min_time=0.2',
            `--benchmark_repetitions=${repetitions}`, '--benchmark_format=json'],
        {encoding: 'utf8', env: {...process.env, VYX_BENCH_MOVIE: file}});
        const runs = result.status === 0 ? JSON.parse(result.stdout).benchmarks
            .filter((b) => b.run_type === 'iteration' && !b.error_occurred) : [];
        if (runs.length) {
            // Milliseconds per iteration (the unit is ms): one whole movie.
            const perPicture = runs.map((b) => b.real_time / pictures).sort((a, b) => a - b);
            const at = (q) => perPicture[Math.round(q * (perPicture.length - 1))];
            return {decodeMs: at(0.5), decodeQuartiles: [at(0.25), at(0.75)],
                decodeHow: `decode_bench, median of ${perPicture.length}`, decodeRuns: perPicture};
        }
    }
    const decodeSeconds = (cpuSeconds(['frames', file, '--raw', '/dev/null'], 3) -
        cpuSeconds(['info', file], 3)) / 3;
    return {decodeMs: decodeSeconds * 1000 / pictures, decodeQuartiles: null, decodeHow: 'vyxdec frames, processor time'};
}
const nativePlayer = {};
function vyxplayCpu(args, runs) {
    const script = `TIMEFORMAT='%U %S'; time (for i in $(seq ${runs}); do "$0" "$@" >/dev/null 2>&1; done)`;
    const result = spawnSync('bash', ['-c', script, path.join(bin, 'vyxplay'), '--headless', ...args],
        {encoding: 'utf8', env: {...process.env, SDL_AUDIODRIVER: 'dummy'}});
    const [user, system] = result.stderr.trim().split(/\s+/).slice(-2).map(Number);
    return (user + system) / runs;
}
for (const movie of ['speed320.vyx', 'speed640.vyx']) {
    const file = path.join(out, movie);
    const record = path.join(out, 'records', 'speed-' + movie);
    // The paints counted in a record whose pictures go nowhere (paints.raw to /dev/null: they
    // would take gigabytes).
    fs.mkdirSync(record, {recursive: true});
    fs.symlinkSync('/dev/null', path.join(record, 'paints.raw'));
    run('vyxplay', ['--headless', '--record', record, file, ...SPEED_PARAMS]);
    const paints = fs.readFileSync(path.join(record, 'paints.tsv'), 'utf8').split('\n')
        .filter((line) => line && Number(line.split('\t')[1]) > 64).length;
    fs.rmSync(record, {recursive: true, force: true});
    const pictures = Number(/(\d+) pictures/.exec(spawnSync(path.join(bin, 'vyxdec'),
        ['frames', file, '--raw', '/dev/null'], {encoding: 'utf8'}).stderr)?.[1] || 0);
    const seconds = vyxplayCpu([file, ...SPEED_PARAMS], 1) - vyxplayCpu([path.join(out, 'cut.vyx')], 1);
    nativePlayer[movie] = {pictures, ...nativeDecode(file, pictures), paints,
        paintMs: seconds * 1000 / paints, params: SPEED_PARAMS};
}
fs.writeFileSync(path.join(out, 'native-speed.json'), JSON.stringify({decode: nativeSpeed, player: nativePlayer}));

// The npm package in a Vite project: the test's project (tests/web/vite/, Vite from npm) with the
// package installed from build/web's tarball, built by `vite build` and served at /vite/. The
// project stays in build/web-vite so that Vite is downloaded once.
let viteDist = null;
if (BROWSERS.some((b) => {
    const groups = options.only || (b === 'firefox' ? FIREFOX_GROUPS : '');
    return !groups || groups.split(',').includes('vite');
})) {
    const tarball = fs.readdirSync(web).find((name) => /^vyx-player-.*\.tgz$/.test(name));
    if (!tarball) {
        console.error(`web tests: no vyx-player-*.tgz in ${web} (scripts/build-web.sh makes it)`);
        process.exit(1);
    }
    const project = path.resolve(root, options.build, 'web-vite');
    fs.mkdirSync(project, {recursive: true});
    for (const name of fs.readdirSync(path.join(here, 'vite'))) fs.copyFileSync(path.join(here, 'vite', name), path.join(project, name));
    const description = JSON.parse(fs.readFileSync(path.join(project, 'package.json'), 'utf8'));
    description.dependencies = {'vyx-player': 'file:' + path.join(web, tarball)};
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify(description, null, 2));
    // The package afresh from this build's tarball (npm would keep an installed copy of the same
    // name and version).
    fs.rmSync(path.join(project, 'node_modules', 'vyx-player'), {recursive: true, force: true});
    fs.rmSync(path.join(project, 'package-lock.json'), {force: true});
    const npm = (args) => execFileSync('npm', args, {cwd: project, stdio: ['ignore', 'ignore', 'inherit']});
    npm(['install', '--no-audit', '--no-fund', '--loglevel=error']);
    npm(['exec', '--', 'vite', 'build', '--base', '/vite/', '--logLevel', 'warn', '--emptyOutDir']);
    viteDist = path.join(project, 'dist');
}

// Serve and run.
// The browsers' programs: --chromium PATH, else the first found of the usual names.
const executables = {};
for (const name of BROWSERS) {
    const candidates = options.chromium && (name === 'chromium' || BROWSERS.length === 1) ? [options.chromium] :
        name === 'firefox' ? ['firefox-esr', 'firefox'] : ['chromium', 'chromium-browser', 'google-chrome'];
    for (const candidate of candidates) {
        try {
            executables[name] = execFileSync('sh', ['-c', `command -v "$0"`, candidate], {encoding: 'utf8'}).trim();
            break;
        } catch (e) {
            // Not this one.
        }
    }
    if (!executables[name]) {
        console.error(`web tests: no ${name} found (WITH_WEB=1 scripts/install-deps.sh installs it)`);
        process.exit(1);
    }
}

// browser: Chromium's process; driver: what gives real input and the rest (DevTools in Chromium,
// firefox.mjs in Firefox); session: the page's run now under way (below).
let failures = 0, checks = 0, browser = null, driver = null, session = null, finished = false;

// The size a page loads: the element and its module, compressed as a server would.
const SIZE_LIMIT = 60000;
const gzipped = ['vyx-player.js', 'vyx-player.wasm'].map((name) =>
    zlib.gzipSync(fs.readFileSync(path.join(web, name)), {level: 9}).length);
const total = gzipped[0] + gzipped[1];
checks++;
if (total > SIZE_LIMIT) failures++;
console.log(`${total <= SIZE_LIMIT ? 'PASS' : 'FAIL'} size: vyx-player.js ${gzipped[0]} + ` +
    `vyx-player.wasm ${gzipped[1]} = ${total} bytes gzipped (at most ${SIZE_LIMIT})`);
{
    const synth = ['vyx-synth.js', 'js-synthesizer.min.js', 'js-synthesizer.worklet.min.js', 'libfluidsynth-2.4.6.js'];
    const code = synth.reduce((n, name) => n + zlib.gzipSync(fs.readFileSync(path.join(web, name)), {level: 9}).length, 0);
    console.log(`INFO size: the music's synthesiser ${code} bytes gzipped and its sound font TimGM6mb.sf2 ` +
        `${fs.statSync(path.join(web, 'TimGM6mb.sf2')).size} bytes, loaded only for music without a MIDI port`);
}
const mpegModule = path.join(web, 'vyx-mpeg.wasm');
if (fs.existsSync(mpegModule))
    console.log(`INFO size: vyx-mpeg.wasm ${zlib.gzipSync(fs.readFileSync(mpegModule), {level: 9}).length} ` +
        'bytes gzipped, loaded only for a movie with MPEG audio');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vyx-web-chromium-'));
function finish(code) {
    if (finished) return;
    finished = true;
    server.close();
    stopBrowser().then(() => setTimeout(() => {
        fs.rmSync(profile, {recursive: true, force: true});
        process.exit(code);
    }, 500));
}
const server = createServer([['/', web], ['/test', here], ['/data', out], ...(viteDist ? [['/vite', viteDist]] : [])], {
    onPost(pathname, body) {
        const text = body.toString();
        if (pathname === '/log') {
            for (const line of text.split('\n')) {
                if (line.startsWith('FAIL')) failures++;
                if (line.startsWith('PASS') || line.startsWith('FAIL')) checks++;
                console.log(session.browser === 'firefox' && BROWSERS.length > 1 ? line.replace(/^(PASS|FAIL|INFO) /, '$1 firefox: ') : line);
            }
        } else if (pathname === '/done') {
            const summary = JSON.parse(text);
            failures += summary.errors || 0;
            if (sessions.length) {
                startNext();
                return undefined;
            }
            console.log(`web tests: ${checks} checks, ${failures} failed`);
            finish(failures || !checks ? 1 : 0);
        } else if (pathname === '/click') {
            // A real click where the page asks for it: a user gesture, which a page's own events are not.
            const {x, y} = JSON.parse(text);
            return driver.click(x, y).then(() => true);
        } else if (pathname === '/requests') {
            // How many requests the server has had whose URL starts so (the player's worker
            // fetches out of the page's sight).
            const {prefix} = JSON.parse(text);
            return Promise.resolve(requests.filter((url) => url.startsWith(prefix)).length);
        } else if (pathname === '/key') {
            // A real key press (a user gesture) on what has the focus.
            return driver.key(JSON.parse(text).key).then(() => true);
        } else if (pathname === '/ax') {
            // The accessibility tree's nodes of the given names, as the browser's accessibility
            // engine has them: [{name, role, description}] (description null where the driver
            // cannot tell it: Firefox).
            return driver.ax(JSON.parse(text).names);
        } else if (pathname === '/hide' || pathname === '/show') {
            // The page hidden for real (another tab in front of it), then in front again.
            return (pathname === '/hide' ? driver.hide() : driver.show()).then(() => true);
        } else if (pathname === '/media') {
            // Media features emulated on the page (prefers-reduced-motion): true when done; in
            // Firefox false, its session having been started with the preference instead.
            if (session.browser === 'firefox') return Promise.resolve(false);
            return driver.page('Emulation.setEmulatedMedia', {features: JSON.parse(text).features}).then(() => true);
        } else if (pathname === '/trace') {
            // The browser's trace of the page's thread: {action: 'start'}, then {action: 'stop'}
            // answers with its tasks (tests/web/trace.mjs).
            const {action} = JSON.parse(text);
            if (action === 'start') return driver.startTrace(TRACE_CATEGORIES).then(() => true);
            return driver.endTrace().then(pageTasks);
        } else if (pathname === '/native-decode') {
            // The native decoder's figures for a speed movie again, now: the page times its own
            // passes between two of these, so that both see the machine as busy as it is then.
            const {movie, repetitions} = JSON.parse(text);
            const n = nativePlayer[movie];
            return Promise.resolve(n ? nativeDecode(path.join(out, movie), n.pictures, repetitions) : null);
        } else if (pathname === '/throttle') {
            // DevTools' CPU slow-down of the page (1: none).
            const {rate} = JSON.parse(text);
            return driver.page('Emulation.setCPUThrottlingRate', {rate}).then(() => true);
        }
        return undefined;
    },
});
const pageUrl = (only) => `http://127.0.0.1:${server.address().port}/test/test.html` +
    (only ? `?only=${encodeURIComponent(only)}` : '');

// The page's runs, one after the other: in Chromium every group (or --only's); in Firefox its
// groups, the reduced-motion check in a Firefox of its own whose preference asks for reduced
// motion (WebDriver BiDi emulates no media features).
const FIREFOX_PREFS = {
    // Timers of a page that works a lot are not slowed down (the pictures' timing is under test).
    'dom.timeout.enable_budget_timer_throttling': false,
    // Firefox asks the user whether a page may use Web MIDI (a site permission add-on), a question
    // nobody answers here: the tests' Firefox has no Web MIDI, so the music plays on the
    // synthesiser, as in a browser without it.
    'dom.webmidi.enabled': false,
};
const sessions = [];
for (const name of BROWSERS) {
    if (name === 'chromium') {
        sessions.push({browser: name, only: options.only});
        continue;
    }
    const groups = (options.only || FIREFOX_GROUPS).split(',');
    const others = groups.filter((g) => g !== 'motion');
    if (others.length) sessions.push({browser: name, only: others.join(','), prefs: FIREFOX_PREFS});
    if (groups.includes('motion')) sessions.push({browser: name, only: 'motion', prefs: {...FIREFOX_PREFS, 'ui.prefersReducedMotion': 1}});
}

async function stopBrowser() {
    if (browser && browser.exitCode === null) browser.kill('SIGTERM');
    browser = null;
    const previous = driver;
    driver = null;
    if (previous instanceof Firefox) await previous.close();
}

// Each run has TIMEOUT_MS to report.
let timeout = null;
async function startNext() {
    await stopBrowser();
    session = sessions.shift();
    requests.length = 0;  // each page counts its own requests (their URLs repeat from page to page)
    clearTimeout(timeout);
    timeout = setTimeout(() => {
        console.error(`web tests: no report from ${session.browser} after ${TIMEOUT_MS / 1000} s`);
        finish(1);
    }, TIMEOUT_MS);
    timeout.unref();
    const url = pageUrl(session.only);
    if (session.browser === 'firefox') {
        try {
            driver = await Firefox.launch(executables.firefox, url, session.prefs, (code) => {
                if (finished) return;
                console.error(`web tests: firefox ended (${code}) before the page reported`);
                finish(1);
            });
        } catch (e) {
            console.error(`web tests: firefox did not start: ${e.message}`);
            finish(1);
        }
        return;
    }
    const flags = ['--headless=new', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
        '--remote-debugging-pipe', '--disable-background-timer-throttling',
        '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
        '--mute-audio', `--user-data-dir=${profile}`, '--window-size=1280,1024'];
    if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
    // The browser's own autoplay rule holds: sound starts only after a gesture, which the page
    // asks for at /click when it tests that.
    const child = browser = spawn(executables.chromium, [...flags, url], {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    driver = new DevTools(browser);
    let errors = '';
    child.stderr.on('data', (d) => { errors = (errors + d).slice(-4000); });
    child.on('exit', (code) => {
        if (finished || child !== browser) return;
        console.error(`web tests: chromium ended (${code}) before the page reported\n${errors}`);
        finish(1);
    });
}
const requests = [];
server.on('request', (request) => { if (request.method === 'GET') requests.push(request.url); });
server.listen(0, '127.0.0.1', () => startNext());
