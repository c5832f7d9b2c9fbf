// <vyx-player src="movie.vyx" width="192" height="128" fps="12" repeat>: plays a .vyx movie on a
// canvas with the plug-in's own decoder and player rules, compiled to WebAssembly
// (vyx-player.wasm, found beside this script). A movie whose sound is MPEG audio also loads
// vyx-mpeg.wasm from beside this script, the first time one plays; other movies never load it.
//
// Every attribute is handed to the player as an embed parameter, in the order of the element's
// attributes, exactly as a browser handed an EMBED element's attributes to the plug-in: "fps",
// "skipframes", "nolpf", "nosound", "nomidi", "aspect", "snr", "datarate", "waitdata", "repeat",
// "nostartpict", "showfirstframe", "startpaused"; others are ignored. "width" and "height" give
// the element's size in CSS pixels; the element keeps the movie's aspect ratio (CSS aspect-ratio)
// under a page's "width:100%;height:auto".
//
// Script API in the manner of <video>: play(), pause(), paused, error, canvas, and the events
// "play", "pause", "ended" and "error" (an ErrorEvent whose message says what went wrong).
// The samples of the movie's sound as the decoder hands them on fire "vyxsound" with detail
// {time, samples} (an Int16Array, mono at 22,050 Hz). Every paint also fires "vyxpaint" with detail {time, width, height, repaint, start}: time is
// the player's clock in milliseconds since its start (also the property clock), width x height
// the painted picture's size, repaint true for a paint of the element's own (a resize), start
// true for the start picture.
//
// A movie's MIDI music plays on the page's first Web MIDI output port, with the plug-in's timing:
// the element asks for MIDI access (navigator.requestMIDIAccess) when the first music arrives;
// "nomidi" turns the music off, and without access or a port the movie plays without it. The
// file's meta events (0xFF) are not sent; a message the port refuses is dropped.
//
// The player runs in a worker made from this same script: the module, the stream, the player's
// core, the sound decoding and the music's timing; the page's thread only puts the pictures it
// receives (bitmaps, taken over without a copy) on the canvas, plays the sound, sends the music
// and handles input. The player never polls: it is stepped when a timer it asked for expires,
// when stream data arrives, when the stream ends and when the user clicks.
//
// Sound: every player of the page plays on one audio context, which the page's first gesture
// (a press, a key, a touch anywhere) unlocks for all of them; until then movies play muted and a
// movie with sound shows a small unmute control. "muted" and "volume" (attributes and
// properties) as <video> has them. Errors show a broken-movie picture with the message, or the
// "alt" text, in place of the pictures, and are logged once to the console.
(() => {
    'use strict';
    // This script runs twice: in the page, where it defines the element, and as the players'
    // worker, which the element starts from it.
    const IN_WORKER = typeof document === 'undefined';
    if (!IN_WORKER && customElements.get('vyx-player')) return;

    // vyx_step's answers (web/vyx_web.cpp).
    const STEP_WAIT = 0, STEP_WAIT_EVENT = 1, STEP_PAINT = 2, STEP_PAUSE_SOUND = 3,
          STEP_RESUME_SOUND = 4, STEP_FINISHED = 5;
    // vyx_finish_reason's answers.
    const FINISH_LAST_FRAME = 2, FINISH_NO_MEMORY = 3, FINISH_NOT_A_MOVIE = 4,
          FINISH_SOURCE_ENDED = 5;
    const PLAYER_PLAYING = 6, PLAYER_FINISHED = 12;  // vyx_player_state: Playing .. FrameShown
    const CONTROL_PAUSED = -1;
    const FLAG_NO_START_PICTURE = 1;
    const SOUND_RATE = 22050;
    // vyx_midi_next's answers.
    const MIDI_SEND = 1, MIDI_WAIT = 2;
    const MIDI_META = 0xFF;
    // A wait for data or a click is also ended by this timer: a safety net, not a poll.
    const EVENT_WAIT_MS = 250;
    const MAX_WINDOW_HEIGHT = 32767;
    const DEFAULT_WIDTH = 320, DEFAULT_HEIGHT = 240;

    // A standalone module's exports, once fetched, compiled and initialised. Its system calls
    // for files (linked into the MPEG decoder, never called: it is fed from memory) fail.
    function instantiate(url) {
        const fail = () => 8;  // EBADF
        const imports = {
            env: {emscripten_notify_memory_growth() {}},
            wasi_snapshot_preview1: {
                proc_exit(code) { throw new Error('vyx-player: the decoder stopped (' + code + ')'); },
                fd_close: fail, fd_read: fail, fd_write: fail, fd_seek: fail,
            },
        };
        const fetched = fetch(url).then((r) => {
            if (!r.ok) throw new Error('vyx-player: cannot load ' + url + ' (HTTP ' + r.status + ')');
            return r;
        });
        const compiled = WebAssembly.compileStreaming
            ? fetched.then((r) => WebAssembly.compileStreaming(r)).catch(() =>
                fetch(url).then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)))
            : fetched.then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
        return compiled.then((module) => WebAssembly.instantiate(module, imports))
            .then((instance) => {
                instance.exports._initialize();
                return instance.exports;
            });
    }


    // The worker: the module, and the stream, core, sound decoding and music timing of every
    // player of the page, so that the page's own thread only presents pictures and handles
    // input. One player per element and load, by id; what the element has to do is posted to it.
    function workerMain() {
        const engines = new Map();
        let modulePromise = null;
        const wasm = (url) => {
            if (!modulePromise) {
                modulePromise = instantiate(url);
                modulePromise.catch(() => { modulePromise = null; });
            }
            return modulePromise;
        };
        const encoder = new TextEncoder();

        class Engine {
            constructor(id, message) {
                this.id = id;
                this.src = message.src;
                this.url = message.url;
                this.t0 = 0;  // the player's clock start (on the page's time origin), set when it starts
                this.x = null;
                this.p = 0;
                this.deleted = false;
                this.timer = null;
                this.begun = false;
                this.finished = false;
                this.waiting = false;
                this.pending = null;
                this.offset = 0;
                this.streamDone = false;
                this.ended = false;
                this.reading = false;
                this.reader = null;
                this.abort = null;
                this.sized = false;
                this.midi = null;  // {open, timer} once the music has asked for an output
                this.queue = Promise.resolve();
                this.start(message);
            }

            // Messages leave in the order they are made; a paint's picture is made into a bitmap
            // first (`fields` may be a promise).
            post(type, fields = {}, transfer = []) {
                if (this.deleted) return;
                const x = this.x, p = this.p;
                const state = {id: this.id, type, control: x && p ? x.vyx_control_word(p) : 0, begun: this.begun};
                this.queue = this.queue.then(() => fields).then((f) => {
                    if (!this.deleted) self.postMessage({...state, ...f}, f.bitmap ? [f.bitmap] : transfer);
                }, () => {});
            }

            now() { return Math.floor(performance.timeOrigin + performance.now() - this.t0) >>> 0; }

            async start(message) {
                let x;
                try {
                    x = await wasm(message.wasm);
                } catch (e) {
                    this.fail(e.message);
                    return;
                }
                if (this.deleted) return;
                this.x = x;
                const p = x.vyx_new();
                if (!p) {
                    this.fail('Not enough memory for the movie');
                    return;
                }
                this.p = p;
                for (const [name, value] of message.params) this.param(name, value);
                this.t0 = performance.timeOrigin + performance.now();
                if (!x.vyx_start(p)) {
                    this.fail('Cannot start the player');
                    return;
                }
                this.post('started', {t0: this.t0, aspect: x.vyx_aspect(p), noSound: x.vyx_no_sound(p) !== 0});
                this.paint(true);
                this.fetch();
                this.run();
            }

            param(name, value) {
                const x = this.x, p = this.p;
                const size = x.vyx_text_size();
                const bytes = new Uint8Array(size);
                const n = encoder.encodeInto(name, bytes.subarray(0, size - 2)).written;
                const v = encoder.encodeInto(value, bytes.subarray(n + 1, size - 1)).written;
                bytes[n] = 0;
                bytes[n + 1 + v] = 0;
                new Uint8Array(x.memory.buffer, x.vyx_text(p), size).set(bytes);
                x.vyx_param(p, 1);
            }

            remove() {
                this.deleted = true;
                if (this.timer) clearTimeout(this.timer);
                if (this.midi?.timer) clearTimeout(this.midi.timer);
                if (this.reader) this.reader.cancel().catch(() => {});
                if (this.abort) this.abort.abort();
                if (this.x && this.p) this.x.vyx_delete(this.p);
                this.p = 0;
            }

            fail(message) {
                this.finished = true;
                if (this.timer) clearTimeout(this.timer);
                this.timer = null;
                if (this.x && this.p) this.x.vyx_stop(this.p);
                this.post('fail', {message});
            }

            // The stream: read as it arrives, written into the player's stream buffer as far as
            // it has room; the next block is read when the last one is all taken.
            async fetch() {
                const src = this.src;
                if (!src) {
                    this.fail('No movie: the src attribute is empty');
                    return;
                }
                this.abort = new AbortController();
                let response;
                try {
                    response = await fetch(this.url, {signal: this.abort.signal});
                } catch (e) {
                    if (!this.deleted) this.fail('Cannot load ' + src + ': ' + e.message);
                    return;
                }
                if (this.deleted) return;
                if (!response.ok) {
                    this.fail('Cannot load ' + src + ' (HTTP ' + response.status + ')');
                    return;
                }
                if (!response.body) {
                    this.pending = new Uint8Array(await response.arrayBuffer());
                    this.offset = 0;
                    this.streamDone = true;
                    this.pump();
                    this.wake();
                    return;
                }
                this.reader = response.body.getReader();
                this.read();
            }

            read() {
                this.reader.read().then(({done, value}) => {
                    if (this.deleted) return;
                    if (done) {
                        this.streamDone = true;
                        this.reader = null;
                    } else {
                        this.pending = value;
                        this.offset = 0;
                    }
                    this.pump();
                    this.wake();
                }, (e) => {
                    if (!this.deleted) this.fail('The stream of ' + this.src + ' failed: ' + e.message);
                });
            }

            pump() {
                const x = this.x, p = this.p;
                if (!p || this.finished) return;
                while (this.pending && this.offset < this.pending.length) {
                    const room = Math.min(x.vyx_free_space(p), x.vyx_input_size(),
                        this.pending.length - this.offset);
                    if (room <= 0) return;
                    new Uint8Array(x.memory.buffer, x.vyx_input(p), room)
                        .set(this.pending.subarray(this.offset, this.offset + room));
                    this.offset += x.vyx_write(p, room);
                }
                this.pending = null;
                if (this.streamDone) {
                    if (!this.ended) {
                        this.ended = true;
                        x.vyx_end(p);
                    }
                } else if (this.reader && !this.reading) {
                    this.reading = true;
                    Promise.resolve().then(() => {
                        this.reading = false;
                        if (!this.deleted && this.reader) this.read();
                    });
                }
            }

            // A wait for data or a click ends now.
            wake() {
                if (!this.waiting) return;
                this.waiting = false;
                if (this.timer) clearTimeout(this.timer);
                this.timer = null;
                queueMicrotask(() => this.run());
            }

            click() {
                if (!this.p || this.finished) return;
                this.x.vyx_click(this.p);
                this.wake();
            }

            run() {
                if (this.deleted || !this.p || this.finished) return;
                this.timer = null;
                this.waiting = false;
                const x = this.x, p = this.p;
                for (;;) {
                    this.pump();
                    const now = this.now();
                    const result = x.vyx_step(p, now);
                    const count = x.vyx_sound_count(p);
                    if (count) {
                        const samples = new Int16Array(x.memory.buffer, x.vyx_sound_samples(p), count).slice();
                        x.vyx_sound_take(p);
                        this.post('sound', {time: now, samples}, [samples.buffer]);
                    }
                    while (x.vyx_mpeg_segments(p)) {
                        const bytes = new Uint8Array(x.memory.buffer, x.vyx_mpeg_data(p), x.vyx_mpeg_size(p)).slice();
                        this.post('mpeg', {bytes, streamStart: x.vyx_mpeg_stream_start(p) !== 0}, [bytes.buffer]);
                        x.vyx_mpeg_drop(p);
                    }
                    if (!this.midi?.timer) this.runMidi();
                    if (!this.sized && x.vyx_movie_width(p) > 0) {
                        this.sized = true;
                        this.post('size', {width: x.vyx_movie_width(p), height: x.vyx_movie_height(p),
                            lowPass: x.vyx_low_pass(p) !== 0});
                    }
                    if (!this.begun) {
                        const state = x.vyx_player_state(p);
                        if (state >= PLAYER_PLAYING && state < PLAYER_FINISHED) {
                            this.begun = true;
                            this.post('event', {name: 'play'});
                        }
                    }
                    switch (result) {
                        case STEP_WAIT: {
                            const delay = (x.vyx_until(p) - now) | 0;
                            this.timer = setTimeout(() => this.run(), Math.max(0, delay));
                            return;
                        }
                        case STEP_WAIT_EVENT:
                            // The end of the stream (vyx_end) ends or repeats the movie in the
                            // player itself: this is a wait for data, a click or that end.
                            this.waiting = true;
                            this.timer = setTimeout(() => this.run(), EVENT_WAIT_MS);
                            return;
                        case STEP_PAINT:
                            this.paint(false);
                            break;
                        case STEP_PAUSE_SOUND:
                            this.post('event', {name: 'pause'});
                            break;
                        case STEP_RESUME_SOUND:
                            this.post('event', {name: 'play'});
                            break;
                        case STEP_FINISHED:
                            this.finish();
                            return;
                    }
                }
            }

            // What the plug-in's window shows now, posted to the element as a bitmap, which the
            // element's canvas takes over without a copy.
            paint(repaint) {
                const x = this.x, p = this.p;
                const rendered = x.vyx_render(p);
                if (!rendered) {
                    this.post('clear');
                    return;
                }
                const w = x.vyx_render_width(p), h = x.vyx_render_height(p);
                const pixels = new Uint8ClampedArray(x.memory.buffer, x.vyx_rgba(p), w * h * 4).slice();
                const fields = {time: this.now(), width: w, height: h, repaint, start: rendered === 1};
                this.post('paint', createImageBitmap(new ImageData(pixels, w, h))
                    .then((bitmap) => ({...fields, bitmap})));
            }

            finish() {
                const reason = this.x.vyx_finish_reason(this.p);
                this.finished = true;
                if (reason === FINISH_LAST_FRAME || reason === FINISH_SOURCE_ENDED) {
                    this.post('event', {name: 'ended'});
                } else if (reason === FINISH_NOT_A_MOVIE) {
                    this.post('fail', {message: 'Not a VYX movie: ' + this.src});
                } else if (reason === FINISH_NO_MEMORY) {
                    this.post('fail', {message: 'Not enough memory for the movie ' + this.src});
                }
            }

            // The music: events are timed here and posted as they fall due; the element sends
            // them (Web MIDI is the page's). The first music asks the element for an output.
            runMidi() {
                const x = this.x, p = this.p;
                if (!p) return;
                if (!this.midi) {
                    if (!x.vyx_midi_waiting(p)) return;
                    this.midi = {open: false, timer: null};
                    this.post('midi-wanted');
                    return;
                }
                const midi = this.midi;
                if (!midi.open) return;  // still asking
                midi.timer = null;
                for (;;) {
                    const now = this.now();
                    const next = x.vyx_midi_next(p, now);
                    if (next === MIDI_SEND) {
                        const bytes = new Uint8Array(x.memory.buffer, x.vyx_midi_event(p), x.vyx_midi_length(p)).slice();
                        if (bytes[0] === MIDI_META) continue;
                        this.post('midi', {bytes}, [bytes.buffer]);
                        continue;
                    }
                    if (next === MIDI_WAIT) {
                        midi.timer = setTimeout(() => {
                            if (!this.deleted) this.runMidi();
                        }, Math.max(0, (x.vyx_midi_until(p) - now) | 0));
                    }
                    return;
                }
            }

            midiAnswer(open) {
                if (!this.p || !this.midi) return;
                if (!open) {
                    this.x.vyx_midi_close(this.p);  // no music: its bytes are dropped from now on
                    return;
                }
                this.midi.open = true;
                this.runMidi();
            }
        }

        self.onmessage = ({data}) => {
            const engine = engines.get(data.id);
            switch (data.type) {
                case 'load':
                    engines.set(data.id, new Engine(data.id, data));
                    break;
                case 'click':
                    engine?.click();
                    break;
                case 'midi':
                    engine?.midiAnswer(data.open);
                    break;
                case 'delete':
                    engine?.remove();
                    engines.delete(data.id);
                    break;
            }
        };
    }

    if (IN_WORKER) {
        workerMain();
        return;
    }

    const script = document.currentScript;
    const SCRIPT_URL = script ? script.src : new URL('vyx-player.js', location.href).href;
    const WASM_URL = new URL('vyx-player.wasm', SCRIPT_URL).href;
    const MPEG_URL = new URL('vyx-mpeg.wasm', SCRIPT_URL).href;

    let mpegPromise = null;
    function mpegWasm() {
        if (!mpegPromise) {
            mpegPromise = instantiate(MPEG_URL);
            mpegPromise.catch(() => { mpegPromise = null; });
        }
        return mpegPromise;
    }

    // The players' worker, started at the first load: this very script. A script of the page's
    // own origin is the worker's script itself (as a page's "worker-src 'self'" allows); one from
    // another origin is loaded by a worker made from a small script of its own, since a worker's
    // script must have the page's origin (an opaque origin, as of a file:// page, is no one's
    // own: there the boot script too). Its messages go to the element of their player's id.
    const players = new Map();
    let nextId = 1;
    let theWorker = null;
    function worker() {
        if (theWorker) return theWorker;
        const origin = new URL(SCRIPT_URL).origin;
        if (origin === location.origin && origin !== 'null') {
            theWorker = new Worker(SCRIPT_URL, {name: 'vyx-player'});
        } else {
            const boot = new Blob([`importScripts(${JSON.stringify(SCRIPT_URL)});`], {type: 'text/javascript'});
            theWorker = new Worker(URL.createObjectURL(boot), {name: 'vyx-player'});
        }
        // A worker whose script cannot be loaded (refused by the page's policy, not found) says
        // so by an error event before any message: every movie waiting for it fails with that
        // reason instead of waiting for ever, and the next load tries a new worker.
        const started = theWorker;
        let answered = false;
        started.onmessage = ({data}) => {
            answered = true;
            players.get(data.id)?._message(data);
        };
        started.onerror = (e) => {
            if (answered) return;
            e.preventDefault();
            if (theWorker === started) theWorker = null;
            const why = 'Cannot start the player: ' + (e.message || 'its worker did not load ' + SCRIPT_URL);
            for (const [id, player] of players) {
                players.delete(id);
                player._id = 0;
                player._fail(why);
            }
        };
        return theWorker;
    }

    class VyxPlayer extends HTMLElement {
        static get observedAttributes() { return ['src', 'width', 'height', 'muted', 'volume', 'alt']; }

        constructor() {
            super();
            const root = this.attachShadow({mode: 'open'});
            this._style = document.createElement('style');
            this._canvas = document.createElement('canvas');
            this._canvas.setAttribute('part', 'canvas');
            // Shown in place of the pictures when the movie cannot be played: a broken-movie
            // picture with the message (or the element's "alt" text).
            this._errorBox = document.createElement('div');
            this._errorBox.className = 'error';
            this._errorBox.setAttribute('part', 'error');
            this._errorBox.setAttribute('role', 'img');
            this._errorBox.innerHTML = BROKEN_MOVIE_SVG + '<span></span>';
            // While the page's sound is locked (no gesture yet) or the element is muted, a movie with
            // sound shows this small control on its picture.
            this._unmute = document.createElement('button');
            this._unmute.className = 'unmute';
            this._unmute.setAttribute('part', 'unmute');
            this._unmute.setAttribute('aria-label', 'Unmute');
            this._unmute.title = 'Unmute';
            this._unmute.innerHTML = MUTED_SVG;
            this._unmute.addEventListener('click', (e) => {
                e.stopPropagation();  // never a click on the picture: it does not pause
                unlockAudio(e);
                this.muted = false;
            });
            root.append(this._style, this._canvas, this._errorBox, this._unmute);
            // With "nostartpict" the canvas stays transparent until the first picture: the page's
            // own background shows, as the browser's painting showed in the plug-in's window.
            this._ctx = this._canvas.getContext('bitmaprenderer');
            this._id = 0;
            this._started = false;
            this._control = 0;
            this._error = null;
            this._aspectHeight = 0;
            this._sound = null;
            this._mpeg = null;
            this._midi = null;
            this._muted = this.hasAttribute('muted');
            this._volume = attributeVolume(this.getAttribute('volume'));
            this._canvas.addEventListener('click', () => this._click());
            this._resizeObserver = new ResizeObserver(() => this._resized());
            this._applySize();
        }

        get canvas() { return this._canvas; }
        // The player's clock: milliseconds since it started (0 before).
        get clock() { return this._started ? this._now() : 0; }
        get error() { return this._error; }
        get src() { return this.getAttribute('src') || ''; }
        // As <video>'s: the "muted" attribute gives the starting state, the property the current
        // one; volume is 0 to 1 (the "volume" attribute gives the starting value). Both fire
        // "volumechange" when they change.
        get muted() { return this._muted; }
        set muted(value) {
            value = Boolean(value);
            if (value === this._muted) return;
            this._muted = value;
            this._sound?.setVolume(this._gain());
            this._updateControls();
            this._fire('volumechange');
        }
        get volume() { return this._volume; }
        set volume(value) {
            value = Number(value);
            if (!(value >= 0 && value <= 1))
                throw new DOMException(`The volume ${value} is outside the range 0 to 1.`, 'IndexSizeError');
            if (value === this._volume) return;
            this._volume = value;
            this._sound?.setVolume(this._gain());
            this._fire('volumechange');
        }
        _gain() { return this._muted ? 0 : this._volume; }
        set src(value) { this.setAttribute('src', value); }
        // True while playback is paused or waits for a click ("startpaused"), and once ended.
        get paused() {
            if (!this._started) return !this._begun;
            if (this._finished) return true;
            const word = this._control;
            if (word === CONTROL_PAUSED) return true;
            return !this._begun && word > 0 && (word & 0x0FFFFFFF) === 0x0FFFFFF;
        }

        // Resumes a paused movie, starts one that waits for a click, or plays an ended movie
        // again from its start.
        play() {
            if (this._finished && !this._error && this.isConnected) this._load();
            else if (this.paused && this._started && !this._finished) this._click(true);
            return Promise.resolve();
        }

        pause() {
            if (this._started && !this._finished && this._begun && this._control !== CONTROL_PAUSED)
                this._click(true);
        }

        connectedCallback() {
            audio.players.add(this);
            this._resizeObserver.observe(this);
            this._applySize();
            this._load();
        }

        disconnectedCallback() {
            audio.players.delete(this);
            this._resizeObserver.disconnect();
            this._teardown();
        }

        attributeChangedCallback(name, oldValue, value) {
            if (name === 'src') {
                if (this.isConnected && oldValue !== value) this._load();
            } else if (name === 'muted') {
                this.muted = value !== null;
            } else if (name === 'volume') {
                this.volume = attributeVolume(value);
            } else if (name === 'alt') {
                if (this._error) this._showError();
            } else {
                this._applySize();
            }
        }

        // The element's size: the width and height attributes in CSS pixels (without them the
        // picture's size once known, else 320 x 240); "aspect" makes the height the width divided
        // by it. As :host rules, so that the page's own styles win. The element also has the
        // movie's shape as its aspect ratio (from width and height until the movie's header is
        // read, then from the movie, or from "aspect"), so that a page's "width:100%;height:auto"
        // keeps it. The canvas has the picture's pixels; the browser scales it to the element.
        _applySize() {
            const number = (name) => {
                const v = parseFloat(this.getAttribute(name));
                return Number.isFinite(v) && v >= 0 ? v : null;
            };
            const givenW = number('width'), givenH = number('height');
            let ratio = null;
            if (this._aspect > 0) ratio = [this._aspect, 1];
            else if (this._movieWidth > 0) ratio = [this._movieWidth, this._movieHeight];
            else if (givenW > 0 && givenH > 0) ratio = [givenW, givenH];
            let w = givenW ?? this._intrinsicWidth ?? null;
            let h = givenH ?? this._intrinsicHeight ?? null;
            if (w === null && !ratio) w = DEFAULT_WIDTH;
            if (h === null && !ratio) h = DEFAULT_HEIGHT;
            if (w === null && h === null) w = DEFAULT_WIDTH;
            if (this._aspectHeight > 0) h = this._aspectHeight;
            const css = (v) => (v === null ? 'auto' : `${v}px`);
            this._style.textContent =
                `:host{display:inline-block;position:relative;width:${css(w)};height:${css(h)};` +
                (ratio ? `aspect-ratio:${ratio[0]}/${ratio[1]};` : '') +
                'overflow:hidden;vertical-align:bottom}' +
                'canvas{display:block;width:100%;height:100%;image-rendering:pixelated;cursor:pointer}' +
                '.error{display:none;position:absolute;inset:0;box-sizing:border-box;padding:4px;' +
                'background:#3a3a3a;color:#eee;font:12px/1.3 sans-serif;text-align:center;overflow:hidden;' +
                'flex-direction:column;align-items:center;justify-content:center;gap:4px}' +
                '.error.shown{display:flex}' +
                '.error svg{flex:none;width:32px;height:32px}' +
                '.unmute{display:none;position:absolute;left:4px;bottom:4px;width:28px;height:28px;padding:3px;' +
                'border:0;border-radius:4px;background:rgba(0,0,0,.6);cursor:pointer}' +
                '.unmute svg{width:22px;height:22px;display:block}' +
                '.unmute.shown{display:block}';
        }

        _teardown() {
            if (this._id) {
                worker().postMessage({type: 'delete', id: this._id});
                players.delete(this._id);
            }
            this._id = 0;
            if (this._sound) this._sound.close();
            this._sound = null;
            if (this._mpeg) this._mpeg.close();
            this._mpeg = null;
            this._stopMidi();
            this._updateControls();
        }

        // A new player in the worker for the movie of "src", with every attribute as an embed
        // parameter in its order.
        _load() {
            this._teardown();
            this._error = null;
            this._begun = false;
            this._finished = false;
            this._started = false;
            this._control = 0;
            this._aspectHeight = 0;
            this._aspect = 0;
            this._movieWidth = 0;
            this._movieHeight = 0;
            this._intrinsicWidth = null;
            this._intrinsicHeight = null;
            this._pictured = false;
            this._hideError();
            this._applySize();
            let w;
            try {
                w = worker();
            } catch (e) {
                this._fail('Cannot start the player: ' + e.message);
                return;
            }
            const id = this._id = nextId++;
            players.set(id, this);
            const src = this.getAttribute('src') || '';
            let url = '';
            try {
                url = src ? new URL(src, document.baseURI).href : '';
            } catch (e) {
                url = src;
            }
            w.postMessage({type: 'load', id, wasm: WASM_URL, src, url,
                params: [...this.attributes].map((a) => [a.name, a.value])});
        }

        _now() { return Math.floor(performance.now() - this._t0) >>> 0; }

        // What the player in the worker asks of the element.
        _message(m) {
            this._control = m.control;
            this._begun = m.begun;
            switch (m.type) {
                case 'started':
                    this._started = true;
                    this._t0 = m.t0 - performance.timeOrigin;  // the player's clock starts now
                    this._aspect = m.aspect;
                    this._applySize();
                    this._resized();
                    if (!m.noSound) this._sound = new VyxSound(this._gain());
                    break;
                case 'paint':
                    this._present(m);
                    break;
                case 'clear':
                    this._ctx.transferFromImageBitmap(null);
                    break;
                case 'size':
                    this._takeMovieSize(m);
                    break;
                case 'event':
                    if (m.name === 'ended') {
                        this._finished = true;
                        this._end();
                        break;
                    }
                    if (m.name === 'pause') this._sound?.pause();
                    else this._sound?.resume();
                    this._fire(m.name);
                    break;
                case 'fail':
                    this._fail(m.message);
                    break;
                case 'sound':
                    if (!this._sound) break;
                    this._sound.add(m.samples);
                    if (this._sound.taken === m.samples.length) this._updateControls();
                    this.dispatchEvent(new CustomEvent('vyxsound', {detail: {time: m.time, samples: m.samples}}));
                    break;
                case 'mpeg':
                    this._takeMpeg(m.bytes, m.streamStart);
                    break;
                case 'midi-wanted':
                    this._askMidi();
                    break;
                case 'midi':
                    this._sendMidi(m.bytes);
                    break;
            }
        }

        // Puts a picture from the worker on the canvas: the canvas takes the bitmap over, without
        // a copy, so that the page's thread spends no time on it. The canvas has the picture's own
        // size and the browser stretches it over the element without smoothing (nearest
        // neighbour), as the plug-in stretched its picture over its window; one to one when the
        // element has the picture's size. It reaches the screen in the next animation frame.
        _present(m) {
            if (this._error) {  // the broken-movie picture stays
                m.bitmap.close();
                return;
            }
            const w = m.width, h = m.height;
            if (this._canvas.width !== w || this._canvas.height !== h) {
                this._canvas.width = w;
                this._canvas.height = h;
            }
            this._ctx.transferFromImageBitmap(m.bitmap);
            if (!m.start) this._pictured = true;
            this.dispatchEvent(new CustomEvent('vyxpaint',
                {detail: {time: this._now(), width: w, height: h, repaint: m.repaint, start: m.start}}));
        }

        _resized() {
            const w = Math.max(0, Math.round(this.clientWidth));
            const h = Math.max(0, Math.round(this.clientHeight));
            if (this._aspect > 0) {
                const wanted = Math.min(Math.max(Math.trunc(w / this._aspect), 0), MAX_WINDOW_HEIGHT);
                if (wanted !== h) {
                    this._aspectHeight = wanted;
                    this._applySize();
                }
            }
        }

        // Once the header is read: the element takes the movie's shape, and without width and
        // height attributes the size of the pictures it will show, before the first one is
        // decoded (a slow page paints it late).
        _takeMovieSize(m) {
            this._movieWidth = m.width;
            this._movieHeight = m.height;
            if (!this.hasAttribute('width') && !this.hasAttribute('height')) {
                const scale = m.lowPass ? 2 : 1;
                this._intrinsicWidth = m.width * scale;
                this._intrinsicHeight = m.height * scale;
            }
            this._applySize();
        }

        // MPEG audio: the player hands the stream's bytes on; they are decoded here, with the MPEG
        // module (loaded now if this is the first such movie), into the samples the plug-in's MPEG
        // task queues, and played as the player's own samples are.
        _takeMpeg(bytes, streamStart) {
            if (!this._sound) return;
            if (!this._mpeg) {
                this._mpeg = new MpegSound((samples) => {
                    const first = !this._sound.taken;
                    this._sound.add(samples);
                    if (first) this._updateControls();
                    this.dispatchEvent(new CustomEvent('vyxsound', {detail: {time: this._now(), samples}}));
                });
            }
            this._mpeg.add(bytes, streamStart);
        }

        // The music's output: the page's first Web MIDI output port, asked for when the first
        // music arrives; the worker times the events and this sends them.
        _askMidi() {
            const midi = this._midi = {output: null, sent: false};
            const id = this._id;
            // Without an output the movie plays on without its music, and says so once.
            const answer = (open, why) => {
                if (id !== this._id) return;
                if (!open) console.warn(`vyx-player: the music of ${this.src} is not played: ${why}`);
                worker().postMessage({type: 'midi', id, open});
            };
            if (typeof navigator.requestMIDIAccess !== 'function') {
                answer(false, 'this browser has no Web MIDI');
                return;
            }
            let asked;
            try {
                asked = Promise.resolve(navigator.requestMIDIAccess());
            } catch (e) {
                answer(false, `MIDI access was refused (${e.message})`);
                return;
            }
            asked.then((access) => {
                if (id !== this._id) return;
                const output = access && access.outputs ? access.outputs.values().next().value : null;
                midi.output = output || null;
                answer(Boolean(output), 'there is no MIDI output port');
            }, (e) => answer(false, `MIDI access was refused (${e && e.message})`));
        }

        _sendMidi(bytes) {
            const midi = this._midi;
            if (!midi || !midi.output) return;
            try {
                midi.output.send(bytes);
                midi.sent = true;
            } catch (e) {
                // Not a message the port takes (a system-exclusive one without the right to it).
            }
        }

        // Stops the music: the notes still sounding are turned off, as the plug-in's output is
        // reset when it closes.
        _stopMidi() {
            const midi = this._midi;
            this._midi = null;
            if (!midi || !midi.sent) return;
            for (let channel = 0; channel < 16; channel++) {
                try {
                    midi.output.send([0xB0 | channel, 120, 0]);  // all sound off
                    midi.output.send([0xB0 | channel, 123, 0]);  // all notes off
                } catch (e) {
                    return;
                }
            }
        }

        // The movie has ended: "ended", or an error when it ended before its first picture
        // (a movie cut short, or one whose frames are all missing).
        _end() {
            if (this._pictured) this._fire('ended');
            else this._fail('The movie ends before its first picture: ' + this.src);
        }

        // An error: shown on the element, logged once to the console, and fired as "error".
        _fail(message) {
            this._finished = true;
            const logged = this._error !== null;
            this._error = {message};
            if (!logged) console.error('vyx-player: ' + message);
            this._showError();
            this.dispatchEvent(new ErrorEvent('error', {message}));
        }

        _fire(name) { this.dispatchEvent(new Event(name)); }

        _click(fromScript) {
            if (!fromScript && audio.swallowClick) {
                audio.swallowClick = false;  // the click that unlocked the sound
                return;
            }
            if (!this._id || !this._started || this._finished) return;
            worker().postMessage({type: 'click', id: this._id});
        }

        // The broken-movie picture with the message, or with the element's "alt" text.
        _showError() {
            const text = this.getAttribute('alt') || this._error.message;
            this._errorBox.querySelector('span').textContent = text;
            this._errorBox.setAttribute('aria-label', text);
            this._errorBox.classList.add('shown');
            this._ctx.transferFromImageBitmap(null);
            this._updateControls();
        }

        _hideError() {
            this._errorBox.classList.remove('shown');
        }

        // The unmute control shows while this movie has sound that is not heard: the page's sound
        // is still locked, or the element is muted.
        _updateControls() {
            const show = !this._error && this._sound && this._sound.taken > 0 &&
                (!audio.unlocked || this._muted);
            this._unmute.classList.toggle('shown', Boolean(show));
        }
    }

    // The page's sound: one audio context for every player. Browsers start an audio context
    // only after a gesture on the page (their autoplay rule); the first gesture anywhere unlocks
    // it for every player, and until then movies play muted (their samples are dropped, the
    // pictures keep their pace).
    // The page's sound: one audio context for every player. Browsers start an audio context
    // only after a gesture on the page (their autoplay rule); the first gesture anywhere unlocks
    // it for every player, and until then movies play muted (their samples are dropped, the
    // pictures keep their pace).
    const audio = {context: null, unlocked: false, players: new Set(), swallowClick: false};
    const GESTURES = ['pointerdown', 'mousedown', 'keydown', 'touchend', 'click'];

    function audioContext() {
        if (audio.context) return audio.context;
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return null;
        try {
            audio.context = new Context();
        } catch (e) {
            return null;
        }
        audio.context.onstatechange = () => {
            if (audio.context.state === 'running' && !audio.unlocked) audioUnlocked();
        };
        if (audio.context.state === 'running') audioUnlocked();
        return audio.context;
    }

    function audioUnlocked() {
        audio.unlocked = true;
        for (const type of GESTURES) window.removeEventListener(type, unlockAudio, true);
        for (const player of audio.players) player._updateControls();
    }

    // A gesture on the page: the audio context may start now. When a movie waits for its sound,
    // the click that this press starts unlocks the sound and does nothing else (it does not pause
    // the movie it lands on).
    function unlockAudio(event) {
        if (audio.unlocked || !event.isTrusted) return;
        const context = audioContext();
        if (!context || audio.unlocked) return;
        const waiting = [...audio.players].some((player) => player._sound && player._sound.taken > 0);
        if (waiting && event.type !== 'keydown' && event.type !== 'click') {
            audio.swallowClick = true;
            setTimeout(() => { audio.swallowClick = false; }, 1000);
        }
        context.resume().catch(() => {});
    }
    for (const type of GESTURES) window.addEventListener(type, unlockAudio, true);
    // The click of the unlocking press has reached the players by now (or went elsewhere).
    window.addEventListener('click', () => { audio.swallowClick = false; });

    function attributeVolume(text) {
        if (text === null || text === undefined) return 1;
        const v = parseFloat(text);
        return Number.isFinite(v) ? Math.min(Math.max(v, 0), 1) : 1;
    }

    const BROKEN_MOVIE_SVG = '<svg viewBox="0 0 32 32" aria-hidden="true" fill="none" stroke="#ccc" ' +
        'stroke-width="2"><path d="M3 6h26v20H3z"/><path d="M3 11h26M3 21h26M8 6v5M14 6v5M20 6v5M26 6v5' +
        'M8 21v5M14 21v5M20 21v5M26 21v5"/><path d="M12 11l5 5-4 2 6 3" stroke="#e44"/></svg>';
    const MUTED_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="#fff"><path d="M3 9h4l5-4v14l-5-4H3z"/>' +
        '<path d="M15 9l6 6M21 9l-6 6" stroke="#fff" stroke-width="2"/></svg>';

    // The movie's sound on Web Audio: 16-bit mono samples at 22,050 Hz from the decoder, queued
    // as buffers back to back on the shared audio clock, through the element's own gain (its
    // volume, 0 when muted). Paused, the samples not yet heard are held and queued again at
    // the resume.
    class VyxSound {
        constructor(gain) {
            this.next = 0;
            this.paused = false;
            this.queued = [];  // {source, samples, at}: what is queued and not yet over
            this.held = [];    // samples paused before they were heard
            this.taken = 0;    // samples taken so far
            this.volume = gain;
            this.gain = null;
        }

        setVolume(gain) {
            this.volume = gain;
            if (this.gain) this.gain.gain.value = gain;
        }

        // Takes the samples the decoder has made since the last call and queues them; returns
        // them (null when there were none).
        take(x, p) {
            const count = x.vyx_sound_count(p);
            if (!count) return null;
            const samples = new Int16Array(x.memory.buffer, x.vyx_sound_samples(p), count).slice();
            x.vyx_sound_take(p);
            this.add(samples);
            return samples;
        }

        // Queues samples after those queued before.
        add(samples) {
            this.taken += samples.length;
            if (this.paused) {
                this.held.push(samples);
                return;
            }
            this.play(samples);
        }

        play(samples) {
            const count = samples.length;
            const context = audioContext();
            if (!context || context.state !== 'running' || !count) return;
            if (!this.gain) {
                this.gain = context.createGain();
                this.gain.gain.value = this.volume;
                this.gain.connect(context.destination);
            }
            const buffer = context.createBuffer(1, count, SOUND_RATE);
            const channel = buffer.getChannelData(0);
            for (let i = 0; i < count; i++) channel[i] = samples[i] / 32768;
            const source = context.createBufferSource();
            source.buffer = buffer;
            source.connect(this.gain);
            const at = Math.max(this.next, context.currentTime + 0.02);
            source.start(at);
            this.next = at + count / SOUND_RATE;
            const entry = {source, samples, at};
            this.queued.push(entry);
            source.onended = () => {
                const i = this.queued.indexOf(entry);
                if (i >= 0) this.queued.splice(i, 1);
            };
        }

        pause() {
            if (this.paused) return;
            this.paused = true;
            const now = audio.context ? audio.context.currentTime : 0;
            for (const {source, samples, at} of this.queued) {
                const heard = Math.max(0, Math.round((now - at) * SOUND_RATE));
                if (heard < samples.length) this.held.push(samples.subarray(heard));
                try { source.stop(); } catch (e) { /* already ended */ }
            }
            this.queued = [];
            this.next = 0;
        }

        resume() {
            if (!this.paused) return;
            this.paused = false;
            const held = this.held;
            this.held = [];
            for (const samples of held) this.play(samples);
        }

        close() {
            for (const {source} of this.queued) {
                try { source.stop(); } catch (e) { /* already ended */ }
            }
            this.queued = [];
            this.held = [];
            if (this.gain) this.gain.disconnect();
            this.gain = null;
        }
    }

    // A movie's MPEG audio streams, decoded in the page with the MPEG module as the plug-in's MPEG
    // task decodes them: each stream on a decoder of its own, fed at most 4,096 bytes at a time
    // and drained of every frame it can decode after each feed; a stream that the decoder refuses
    // plays no further. The bytes wait while the module loads; `onSamples` receives each frame's
    // samples (16-bit mono at 22,050 Hz) in order.
    class MpegSound {
        constructor(onSamples) {
            this.onSamples = onSamples;
            this.queue = [];
            this.x = null;
            this.stream = 0;
            this.broken = true;  // no stream has started
            this.closed = false;
            mpegWasm().then((x) => {
                if (this.closed) return;
                this.x = x;
                this.drain();
            }, () => { this.queue = []; });
        }

        add(bytes, streamStart) {
            if (this.closed) return;
            this.queue.push({bytes, streamStart});
            if (this.x) this.drain();
        }

        drain() {
            const x = this.x;
            const size = x.vyxm_input_size();
            while (this.queue.length && !this.closed) {
                const {bytes, streamStart} = this.queue.shift();
                if (streamStart) {
                    if (this.stream) x.vyxm_delete(this.stream);
                    this.stream = x.vyxm_new();
                    this.broken = !this.stream;
                }
                for (let at = 0; at < bytes.length && !this.broken; at += size) {
                    const n = Math.min(size, bytes.length - at);
                    new Uint8Array(x.memory.buffer, x.vyxm_input(this.stream), n).set(bytes.subarray(at, at + n));
                    if (!x.vyxm_feed(this.stream, n)) {
                        this.broken = true;
                        break;
                    }
                    for (;;) {
                        const frame = x.vyxm_decode(this.stream);
                        if (frame === -1) break;
                        if (frame < 0) {
                            this.broken = true;
                            break;
                        }
                        if (frame >= 2) {
                            const at = x.vyxm_frame(this.stream);
                            this.onSamples(new Int16Array(x.memory.buffer.slice(at, at + (frame & ~1))));
                        }
                    }
                }
            }
        }

        close() {
            this.closed = true;
            this.queue = [];
            if (this.x && this.stream) this.x.vyxm_delete(this.stream);
            this.stream = 0;
        }
    }

    customElements.define('vyx-player', VyxPlayer);
})();
