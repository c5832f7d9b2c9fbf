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
// Script API in the manner of <video>: play(), pause(), paused, error, canvas, currentTime,
// duration, readyState, and the events "loadedmetadata", "durationchange", "play", "playing",
// "waiting", "timeupdate", "progress", "pause", "ended" and "error" (an ErrorEvent whose message
// says what went wrong). As <video>'s too: "controls" (a bar: play/pause, mute, a line of what has
// loaded and played, full screen), "poster", "loop" (handed to the player as "repeat"),
// "preload" (none, metadata, auto) and loading="lazy". It pauses off-screen and in a hidden page
// ("keepplaying" turns that off), takes the focus (Space/Enter play and pause, M mutes, F full
// screen), is an image named by "alt" (or aria-label, or the file name) with its state, and with
// prefers-reduced-motion waits paused on its first picture.
// The samples of the movie's sound as the decoder hands them on fire "vyxsound" with detail
// {time, samples} (an Int16Array, mono at 22,050 Hz). Every paint also fires "vyxpaint" with detail {time, width, height, repaint, start}: time is
// the player's clock in milliseconds since its start (also the property clock), width x height
// the painted picture's size, repaint true for a paint of the element's own (a resize), start
// true for the start picture; with the property paintPixels set, also pixels (the picture's RGBA
// bytes), since the canvas, drawn by the worker, shows a paint a frame later.
// getVideoPlaybackQuality() as <video>'s: the pictures painted and those never on the screen.
//
// A movie's MIDI music plays on the page's first Web MIDI output port, with the plug-in's timing:
// the element asks for MIDI access (navigator.requestMIDIAccess) when the first music arrives;
// "nomidi" turns the music off. Without access or a port the music plays on a General MIDI
// synthesiser in the page (vyx-synth.js beside this script: FluidSynth in an AudioWorklet of the
// page's audio context, with the TimGM6mb sound font), loaded only then; it follows the sound's
// unlocking, "muted" and "volume". Each message played fires "vyxmidi" with detail
// {time, bytes, output} ("midi" or "synth"). The file's meta events (0xFF) are not sent; a
// message the port refuses is dropped.
//
// The player runs in a worker made from this same script: the module, the stream, the player's
// core, the sound decoding and the music's timing. The element's canvas is handed over to the
// worker (transferControlToOffscreen), which draws every picture on it, and the browser commits
// its frames from the worker's thread; where the browser cannot hand a canvas over, the page's
// thread puts the pictures it receives (bitmaps, taken over without a copy) on the canvas. The
// page's thread plays the sound, sends the music and handles input. The player never polls: it is stepped when a timer it asked for expires,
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

    // The module's numbers are not written here: scripts/build-web.sh puts in their values from
    // the C++ headers (web/page_constants.h) as it minifies this script. vyx_step's answers
    // STEP_*; vyx_finish_reason's FINISH_*; vyx_player_state's PLAYER_PLAYING and
    // PLAYER_FINISHED (the states from the one up to the other are playback's); the control
    // word's CONTROL_PAUSED, CONTROL_THRESHOLD_MASK and CONTROL_START_PAUSED; SOUND_RATE, the
    // samples' rate; vyx_midi_next's MIDI_SEND and MIDI_WAIT; MAX_WINDOW_HEIGHT, the plug-in's
    // highest window.
    const MIDI_META = 0xFF;
    // A wait for data or a click is also ended by this timer: a safety net, not a poll.
    const EVENT_WAIT_MS = 250;
    const DEFAULT_WIDTH = 320, DEFAULT_HEIGHT = 240;
    // loading="lazy" fetches a movie once it is this near the viewport.
    const LAZY_MARGIN = '300px';
    const TIMEUPDATE_MS = 250;
    // How long the music waits for the visitor's answer when the browser asks about Web MIDI.
    const MIDI_ANSWER_MS = 1000;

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


    // The worker's side, used only there (workerMain): the module, loaded once for all players,
    // and one Engine per player with the stream, core, sound decoding and music timing.
    let modulePromise = null;
    const wasm = (url) => {
        if (!modulePromise) {
            modulePromise = instantiate(url);
            modulePromise.catch(() => { modulePromise = null; });
        }
        return modulePromise;
    };
    const encoder = new TextEncoder();

    // One embed parameter, handed to a player before its start.
    function writeParam(x, p, name, value) {
        const size = x.vyx_text_size();
        const bytes = new Uint8Array(size);
        const n = encoder.encodeInto(name, bytes.subarray(0, size - 2)).written;
        const v = encoder.encodeInto(value, bytes.subarray(n + 1, size - 1)).written;
        bytes[n] = 0;
        bytes[n + 1 + v] = 0;
        new Uint8Array(x.memory.buffer, x.vyx_text(p), size).set(bytes);
        x.vyx_param(p, 1);
    }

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
            this.described = false;  // the header's facts posted
            this.stalled = false;    // playing, but waiting for the stream's data
            this.loaded = 0;
            this.total = 0;
            this.midi = null;  // {open, timer} once the music has asked for an output
            this.queue = Promise.resolve();
            // The element's own canvas, handed over to the worker (null where the browser cannot
            // hand it over: the pictures go to the element as bitmaps); whether each paint also
            // carries a copy of its pixels (the element's paintPixels).
            this.screen = screens.get(message.canvasId) || null;
            this.copies = Boolean(message.pixels);
            this.start(message);
        }

        // Messages leave in the order they are made; a paint's picture is made into a bitmap
        // first (`fields` may be a promise). A paint's bitmap and pixels are handed over, not copied.
        post(type, fields = {}, transfer = []) {
            if (this.deleted) return;
            const x = this.x, p = this.p;
            const state = {id: this.id, type, control: x && p ? x.vyx_control_word(p) : 0, begun: this.begun};
            this.queue = this.queue.then(() => fields).then((f) => {
                const handed = [...transfer, f.bitmap, f.pixels?.buffer].filter(Boolean);
                if (!this.deleted) self.postMessage({...state, ...f}, handed);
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

        param(name, value) { writeParam(this.x, this.p, name, value); }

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
            this.clear();
            this.post('fail', {message});
        }

        // The canvas shows nothing (the page's background shows through).
        clear() {
            if (this.screen) this.screen.show(null);
            else this.post('clear');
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
            this.total = Number(response.headers.get('content-length')) || 0;
            if (!response.body) {
                this.pending = new Uint8Array(await response.arrayBuffer());
                this.loaded = this.pending.length;
                this.post('progress', {loaded: this.loaded, total: this.total, done: true});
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
                    this.loaded += value.length;
                }
                this.post('progress', {loaded: this.loaded, total: this.total, done: Boolean(done)});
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
                if (!this.described && x.vyx_header_read(p)) {
                    this.described = true;
                    this.post('metadata', {frames: x.vyx_frame_count(p), fps: x.vyx_fps(p)});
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
                        // Playing, and the next picture's data has not arrived: "waiting"
                        // now, "playing" at the next picture.
                        if (this.begun && !this.streamDone && !this.stalled &&
                            x.vyx_control_word(p) !== CONTROL_PAUSED) {
                            this.stalled = true;
                            this.post('event', {name: 'waiting'});
                        }
                        this.waiting = true;
                        this.timer = setTimeout(() => this.run(), EVENT_WAIT_MS);
                        return;
                    case STEP_PAINT:
                        this.paint(false);
                        if (this.stalled) {
                            this.stalled = false;
                            this.post('event', {name: 'playing'});
                        }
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

        // What the plug-in's window shows now: put on the element's canvas here, where the
        // element handed it over, and the paint told to the element; otherwise posted to the
        // element as a bitmap, which its canvas takes over without a copy.
        paint(repaint) {
            const x = this.x, p = this.p;
            const rendered = x.vyx_render(p);
            if (!rendered) {
                this.clear();
                return;
            }
            const w = x.vyx_render_width(p), h = x.vyx_render_height(p);
            const pixels = new Uint8ClampedArray(x.memory.buffer, x.vyx_rgba(p), w * h * 4);
            const fields = {time: this.now(), width: w, height: h, repaint, start: rendered === 1,
                slots: x.vyx_frame_counter(p)};
            if (this.copies) fields.pixels = pixels.slice();
            if (typeof OffscreenCanvas !== 'function') {
                this.post('paint', createImageBitmap(new ImageData(pixels.slice(), w, h))
                    .then((bitmap) => ({...fields, bitmap})));
                return;
            }
            // The picture goes on a canvas of the worker's own, straight from the module's
            // memory, and leaves as that canvas's bitmap: already in the form the page's
            // compositor takes, so that the page's thread does not convert it when it
            // draws the frame (without a GPU that took it 7 ms for 1280 x 960, now 5).
            if (!this.surface || this.surface.width !== w || this.surface.height !== h) {
                this.surface = new OffscreenCanvas(w, h);
                this.surfaceContext = this.surface.getContext('2d', {alpha: false});
            }
            this.surfaceContext.putImageData(new ImageData(pixels, w, h), 0, 0);
            const bitmap = this.surface.transferToImageBitmap();
            if (!this.screen) {
                this.post('paint', {...fields, bitmap});
                return;
            }
            // The picture is on the canvas before the element hears of the paint (Firefox then
            // shows it to a page that reads the canvas in the paint's handler; it makes the
            // message about 12 ms later there).
            this.screen.show(bitmap, !fields.start);
            this.post('paint', {...fields, dropped: this.screen.frames.dropped});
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

    // Counts the movie's pictures that a canvas was given but never showed: each animation frame
    // shows the canvas's latest picture, so a picture replaced by the next one before a frame came
    // was never on the screen. `frame` is the requestAnimationFrame of the thread that commits
    // the canvas's frames (the worker's for a handed-over canvas, whose callbacks run once per
    // frame the browser draws of it; the page's otherwise); without one nothing is counted.
    class FrameCounter {
        constructor(frame) {
            this.frame = frame;
            this.unseen = false;  // the latest picture (of the movie) awaits its frame
            this.asked = false;
            this.dropped = 0;
        }

        given(counted) {
            if (!this.frame) return;
            if (this.unseen) this.dropped++;
            this.unseen = counted;
            if (this.asked) return;
            this.asked = true;
            this.frame(() => {
                this.asked = false;
                this.unseen = false;
            });
        }
    }

    // An element's canvas, handed over to the worker (transferControlToOffscreen): the worker
    // puts each picture on it and the browser commits its frames from the worker's thread, so the
    // page's thread does no work for a picture. It keeps the picture's own size; the element
    // stretches it.
    const screens = new Map();
    class Screen {
        constructor(canvas) {
            this.canvas = canvas;
            this.context = canvas.getContext('bitmaprenderer');
            this.frames = new FrameCounter(typeof requestAnimationFrame === 'function'
                ? (f) => requestAnimationFrame(f) : null);
        }

        // A bitmap (null: nothing, transparent) is taken over without a copy; `counted` for the
        // movie's pictures.
        show(bitmap, counted = false) {
            if (bitmap && (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height)) {
                this.canvas.width = bitmap.width;
                this.canvas.height = bitmap.height;
            }
            this.context.transferFromImageBitmap(bitmap);
            if (bitmap) this.frames.given(counted);
        }

        release() {
            this.context.transferFromImageBitmap(null);
            this.canvas.width = this.canvas.height = 1;
        }
    }

    // preload="metadata": only the movie's first bytes (a range request; of a server that
    // sends the whole file, the first blocks), read by a player of its own that is never
    // started, for the header's facts.
    async function probe(message) {
        const answer = (fields) => self.postMessage({id: message.id, type: 'probed', ...fields});
        try {
            const x = await wasm(message.wasm);
            const abort = new AbortController();
            const response = await fetch(message.url, {signal: abort.signal, headers: {Range: 'bytes=0-4095'}});
            if (!response.ok) throw new Error('HTTP ' + response.status);
            const bytes = new Uint8Array(4096);
            let length = 0;
            if (response.body) {
                const reader = response.body.getReader();
                while (length < bytes.length) {
                    const {done, value} = await reader.read();
                    if (done) break;
                    const n = Math.min(value.length, bytes.length - length);
                    bytes.set(value.subarray(0, n), length);
                    length += n;
                }
                reader.cancel().catch(() => {});
            } else {
                const all = new Uint8Array(await response.arrayBuffer());
                length = Math.min(all.length, bytes.length);
                bytes.set(all.subarray(0, length));
            }
            abort.abort();
            const p = x.vyx_new();
            if (!p) throw new Error('no memory');
            try {
                for (const [name, value] of message.params) writeParam(x, p, name, value);
                const n = Math.min(length, x.vyx_free_space(p), x.vyx_input_size());
                new Uint8Array(x.memory.buffer, x.vyx_input(p), n).set(bytes.subarray(0, n));
                x.vyx_write(p, n);
                x.vyx_end(p);
                x.vyx_decode_next(p);
                if (!x.vyx_header_read(p)) throw new Error('no header');
                answer({width: x.vyx_movie_width(p), height: x.vyx_movie_height(p), lowPass: x.vyx_low_pass(p) !== 0,
                    aspect: x.vyx_aspect(p), frames: x.vyx_frame_count(p), fps: x.vyx_fps(p)});
            } finally {
                x.vyx_delete(p);
            }
        } catch (e) {
            answer({failed: true});  // the whole load, at play(), says what is wrong
        }
    }

    // The worker: the module, and the stream, core, sound decoding and music timing of every
    // player of the page, so that the page's own thread only presents pictures and handles
    // input. One player per element and load, by id; what the element has to do is posted to it.
    function workerMain() {
        const engines = new Map();
        self.onmessage = ({data}) => {
            const engine = engines.get(data.id);
            switch (data.type) {
                case 'canvas':
                    screens.set(data.canvasId, new Screen(data.canvas));
                    break;
                case 'forget':
                    screens.get(data.canvasId)?.release();
                    screens.delete(data.canvasId);
                    break;
                case 'load':
                    engines.set(data.id, new Engine(data.id, data));
                    break;
                case 'pixels':
                    if (engine) engine.copies = data.on;
                    break;
                case 'clear':
                    engine?.clear();
                    break;
                case 'probe':
                    probe(data);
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

    // The player's files: beside this script, or, imported as a module (index.mjs), where the
    // module (or the bundler that copied them) says they are.
    const files = window.vyxPlayerFiles || {};
    const script = document.currentScript;
    const SCRIPT_URL = files.script || (script ? script.src : new URL('vyx-player.js', location.href).href);
    const WASM_URL = files.wasm || new URL('vyx-player.wasm', SCRIPT_URL).href;
    const MPEG_URL = files.mpeg || new URL('vyx-mpeg.wasm', SCRIPT_URL).href;
    const SYNTH_URL = files.synth || new URL('vyx-synth.js', SCRIPT_URL).href;

    // The music's synthesiser (vyx-synth.js), loaded the first time a movie's music has no MIDI
    // output; a failed load is tried again by the next movie.
    let synthLoad = null;
    function loadSynth() {
        synthLoad ||= new Promise((resolve, reject) => {
            if (window.VyxSynth) return resolve(window.VyxSynth);
            const tag = document.createElement('script');
            tag.src = SYNTH_URL;
            tag.onload = () => (window.VyxSynth ? resolve(window.VyxSynth)
                : reject(new Error(`${SYNTH_URL} did not define the synthesiser`)));
            tag.onerror = () => reject(new Error(`Cannot load ${SYNTH_URL}`));
            document.head.append(tag);
        });
        synthLoad.catch(() => { synthLoad = null; });
        return synthLoad;
    }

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
    // Whether the page can hand a canvas over to a worker; a handed-over canvas is forgotten by
    // the worker once its element is gone.
    const HAND_OVER = typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function';
    const handedOver = new FinalizationRegistry(({w, canvasId}) => w.postMessage({type: 'forget', canvasId}));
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
        static get observedAttributes() {
            return ['src', 'width', 'height', 'muted', 'volume', 'alt', 'aria-label', 'poster', 'controls',
                'loading', 'keepplaying'];
        }

        constructor() {
            super();
            const root = this.attachShadow({mode: 'open'});
            this._style = document.createElement('style');
            this._canvas = this._makeCanvas();
            this._errorBox = this._makeErrorBox();
            this._unmute = this._makeUnmute();
            this._poster = this._makePoster();
            this._bar = this._makeControls();
            // The state for screen readers ("playing", "paused").
            this._status = document.createElement('span');
            this._status.className = 'status';
            this._status.setAttribute('role', 'status');
            root.append(this._style, this._canvas, this._poster, this._errorBox, this._unmute, this._bar, this._status);
            // The element's role and name: through its internals where the browser has them
            // (the page's own role and aria-label attributes win), else as attributes of its own.
            try {
                this._internals = this.attachInternals();
                if (!('role' in this._internals)) this._internals = null;
            } catch (e) {
                this._internals = null;
            }
            this._ownAria = {};
            this._deferred = '';   // why nothing loads yet: 'lazy', 'none' (preload) or 'metadata'
            this._wanted = false;  // play() asked for the movie
            this._near = false;    // near the viewport (loading="lazy")
            this._onScreen = true;
            this._autoPaused = false;
            this._resetMedia();
            this.addEventListener('keydown', (e) => this._key(e));
            // With "nostartpict" the canvas stays transparent until the first picture: the page's
            // own background shows, as the browser's painting showed in the plug-in's window.
            // Where the browser can, the canvas is handed over to the worker at the first load
            // (no context of the page's own then); otherwise it takes the worker's bitmaps here.
            this._ctx = HAND_OVER ? null : this._canvas.getContext('bitmaprenderer');
            this._screenWorker = null;  // the worker the canvas was handed to
            this._canvasId = 0;
            this._pixels = false;
            this._painted = 0;
            this._dropped = 0;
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
            this._resizeObserver = new ResizeObserver(() => this._resized());
            this._applySize();
        }

        _makeCanvas() {
            const canvas = document.createElement('canvas');
            canvas.setAttribute('part', 'canvas');
            canvas.addEventListener('click', () => {
                if (this._deferred || this._finished) this._toggle();
                else this._click();
            });
            return canvas;
        }

        // The canvas's id in worker `w`, handed over to it now if it is not yet. A canvas can be
        // handed over once only: after a worker that failed, a new canvas takes its place.
        // 0 where the browser cannot hand one over.
        _screenIn(w) {
            if (!HAND_OVER) return 0;
            if (this._screenWorker === w) return this._canvasId;
            if (this._canvasId) {
                const canvas = this._makeCanvas();
                this._canvas.replaceWith(canvas);
                this._canvas = canvas;
            }
            const offscreen = this._canvas.transferControlToOffscreen();
            this._screenWorker = w;
            this._canvasId = nextId++;
            w.postMessage({type: 'canvas', canvasId: this._canvasId, canvas: offscreen}, [offscreen]);
            handedOver.register(this, {w, canvasId: this._canvasId}, this);
            return this._canvasId;
        }

        // Out of the page: the worker lets the handed-over canvas go (its frames and picture),
        // and the next load hands over a new one.
        _releaseScreen() {
            if (!this._screenWorker) return;
            this._screenWorker.postMessage({type: 'forget', canvasId: this._canvasId});
            handedOver.unregister(this);
            this._screenWorker = null;
        }

        // The canvas shows nothing.
        _clearPicture() {
            if (this._ctx) this._ctx.transferFromImageBitmap(null);
            else if (this._id) worker().postMessage({type: 'clear', id: this._id});
        }

        // Shown in place of the pictures when the movie cannot be played: a broken-movie picture
        // with the message (or the element's "alt" text).
        _makeErrorBox() {
            const box = document.createElement('div');
            box.className = 'error';
            box.setAttribute('part', 'error');
            box.setAttribute('role', 'img');
            box.innerHTML = BROKEN_MOVIE_SVG + '<span></span>';
            return box;
        }

        // While the page's sound is locked (no gesture yet) or the element is muted, a movie with
        // sound shows this small control on its picture.
        _makeUnmute() {
            const unmute = document.createElement('button');
            unmute.className = 'unmute';
            unmute.setAttribute('part', 'unmute');
            unmute.setAttribute('aria-label', 'Unmute');
            unmute.title = 'Unmute';
            unmute.innerHTML = MUTED_SVG;
            unmute.addEventListener('click', (e) => {
                e.stopPropagation();  // never a click on the picture: it does not pause
                unlockAudio(e);
                this.muted = false;
            });
            return unmute;
        }

        // "poster": shown until the first picture of the movie.
        _makePoster() {
            const poster = document.createElement('img');
            poster.className = 'poster';
            poster.setAttribute('part', 'poster');
            poster.alt = '';
            return poster;
        }

        // "controls": play/pause, mute, a line of what has loaded and played, full screen.
        _makeControls() {
            const bar = document.createElement('div');
            bar.className = 'controls';
            bar.setAttribute('part', 'controls');
            bar.innerHTML =
                '<button part="play-button" class="play" aria-label="Play"></button>' +
                '<button part="mute-button" class="mute" aria-label="Mute"></button>' +
                '<div part="progress" class="progress" role="progressbar" aria-label="Played" aria-valuemin="0" ' +
                'aria-valuemax="100" aria-valuenow="0"><div class="loaded"></div><div class="played"></div></div>' +
                '<button part="fullscreen-button" class="fullscreen" aria-label="Full screen">' + FULLSCREEN_SVG +
                '</button>';
            const button = (name, action) => bar.querySelector('.' + name).addEventListener('click', (e) => {
                e.stopPropagation();
                action(e);
            });
            button('play', () => this._toggle());
            button('mute', (e) => {
                unlockAudio(e);
                this.muted = !this.muted;
            });
            button('fullscreen', () => this._toggleFullscreen());
            return bar;
        }

        get canvas() { return this._canvas; }
        // Whether every "vyxpaint" also carries the picture's pixels (detail.pixels): the canvas,
        // handed over to the worker, cannot be read at once by the page.
        get paintPixels() { return this._pixels; }
        set paintPixels(value) {
            this._pixels = Boolean(value);
            if (this._id) worker().postMessage({type: 'pixels', id: this._id, on: this._pixels});
        }
        // As <video>'s: the movie's pictures painted since the load, and those of them that
        // never reached the screen (replaced by the next before an animation frame showed them).
        getVideoPlaybackQuality() {
            return {creationTime: performance.now(), totalVideoFrames: this._painted,
                droppedVideoFrames: this._dropped, corruptedVideoFrames: 0};
        }
        // As <video>'s: the position and length in seconds (from the header's frame count and
        // "fps": a frame takes two display slots; NaN until the header is read; a header may
        // count more frames than the movie holds, so at the end the duration becomes the time
        // played), how far it has loaded (0 nothing, 1 the header, 2 a picture but waiting for
        // data, 3 playing with more to come, 4 all of it).
        get currentTime() { return this._fps ? this._slots / Math.abs(this._fps) : 0; }
        get duration() {
            if (this._endedAt !== null) return this._endedAt;
            return this._frames > 0 && this._fps ? this._frames * 2 / Math.abs(this._fps) : NaN;
        }
        get readyState() {
            if (!this._described) return 0;
            if (!this._pictured) return 1;
            if (this._complete) return 4;
            return this._stalled ? 2 : 3;
        }
        get loop() { return this.hasAttribute('loop'); }
        set loop(value) { this.toggleAttribute('loop', Boolean(value)); }
        get controls() { return this.hasAttribute('controls'); }
        set controls(value) { this.toggleAttribute('controls', Boolean(value)); }
        get poster() { return this.getAttribute('poster') || ''; }
        set poster(value) { this.setAttribute('poster', value); }
        get preload() {
            const v = (this.getAttribute('preload') || 'auto').toLowerCase();
            return v === 'none' || v === 'metadata' ? v : 'auto';
        }
        set preload(value) { this.setAttribute('preload', value); }
        get loading() { return (this.getAttribute('loading') || '').toLowerCase() === 'lazy' ? 'lazy' : 'eager'; }
        set loading(value) { this.setAttribute('loading', value); }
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
            this._midi?.synth?.setVolume(this._gain());
            this._updateControls();
            this._updateOverlay();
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
            this._midi?.synth?.setVolume(this._gain());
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
            return !this._begun && word > 0 &&
                (word & CONTROL_THRESHOLD_MASK) === (CONTROL_START_PAUSED & CONTROL_THRESHOLD_MASK);
        }

        // Resumes a paused movie, starts one that waits for a click, or plays an ended movie
        // again from its start.
        play() {
            this._wanted = true;
            if (this._deferred && this.isConnected) {
                this._autoPaused = false;
                if (this._deferred !== 'lazy') this._begin();
                return Promise.resolve();
            }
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
            if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
            // Whether it can be seen (it pauses where it cannot), and, for loading="lazy",
            // whether it nears the viewport.
            this._near = false;
            this._onScreen = true;
            this._viewObserver = new IntersectionObserver((entries) => {
                this._onScreen = entries[entries.length - 1].isIntersecting;
                this._visibilityChanged();
            });
            this._viewObserver.observe(this);
            this._nearObserver = new IntersectionObserver((entries) => {
                this._near = entries[entries.length - 1].isIntersecting;
                if (this._near && this._deferred === 'lazy') this._begin();
            }, {rootMargin: LAZY_MARGIN});
            this._nearObserver.observe(this);
            this._applySize();
            this._begin();
        }

        disconnectedCallback() {
            audio.players.delete(this);
            this._resizeObserver.disconnect();
            this._viewObserver?.disconnect();
            this._nearObserver?.disconnect();
            this._teardown();
            this._releaseScreen();
        }

        attributeChangedCallback(name, oldValue, value) {
            if (name === 'src') {
                if (this.isConnected && oldValue !== value) this._begin();
            } else if (name === 'loading') {
                if (this.isConnected && (this._deferred === 'lazy' || (this._deferred && value === 'lazy'))) this._begin();
            } else if (name === 'keepplaying') {
                this._visibilityChanged();
            } else if (name === 'poster' || name === 'controls' || name === 'aria-label') {
                this._updateOverlay();
            } else if (name === 'muted') {
                this.muted = value !== null;
            } else if (name === 'volume') {
                this.volume = attributeVolume(value);
            } else if (name === 'alt') {
                if (this._error) this._showError();
                this._updateOverlay();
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
                '.unmute.shown{display:block}' +
                ':host(:focus-visible){outline:2px solid #1a73e8;outline-offset:2px}' +
                ':host(:fullscreen){width:100%!important;height:100%!important;background:#000}' +
                ':host(:fullscreen) canvas{object-fit:contain}' +
                '.poster{display:none;position:absolute;inset:0;width:100%;height:100%;object-fit:contain;' +
                'pointer-events:none}' +
                '.poster.shown{display:block}' +
                '.controls{display:none;position:absolute;left:0;right:0;bottom:0;height:28px;box-sizing:border-box;' +
                'padding:2px 4px;gap:4px;align-items:center;background:rgba(0,0,0,.6)}' +
                '.controls.shown{display:flex}' +
                '.controls button{flex:none;width:24px;height:24px;padding:2px;border:0;border-radius:3px;' +
                'background:transparent;cursor:pointer}' +
                '.controls button:focus-visible{outline:2px solid #8ab4f8}' +
                '.controls svg{display:block;width:20px;height:20px}' +
                '.progress{flex:1;position:relative;height:4px;background:rgba(255,255,255,.25)}' +
                '.progress div{position:absolute;left:0;top:0;bottom:0;width:0}' +
                '.loaded{background:rgba(255,255,255,.45)}.played{background:#fff}' +
                ':host([controls]) .unmute{bottom:32px}' +
                '.status{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);' +
                'white-space:nowrap}';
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
        // Loads now, or waits: for the viewport (loading="lazy"), for play() (preload="none"),
        // or, with only the header's facts fetched, for play() (preload="metadata").
        _begin() {
            this._teardown();
            this._deferred = '';
            const lazy = this.loading === 'lazy' && !this._near;
            if (lazy || (!this._wanted && this.preload !== 'auto')) {
                this._resetMedia();
                this._error = null;
                this._finished = false;
                this._started = false;
                this._pictured = false;
                this._hideError();
                this._deferred = lazy ? 'lazy' : this.preload;
                if (this._deferred === 'metadata') this._probe();
                this._updateOverlay();
                return;
            }
            this._load();
        }

        _resetMedia() {
            this._frames = 0;
            this._fps = 0;
            this._slots = 0;
            this._loaded = 0;
            this._total = 0;
            this._described = false;
            this._complete = false;
            this._stalled = false;
            this._endedAt = null;
            this._lastTimeUpdate = -Infinity;
        }

        _params() {
            const params = [...this.attributes].map((a) => [a.name === 'loop' ? 'repeat' : a.name, a.value]);
            // With reduced motion asked for, the movie waits paused on its first picture.
            if (window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches)
                params.push(['showfirstframe', '']);
            return params;
        }

        _url() {
            const src = this.getAttribute('src') || '';
            try {
                return src ? new URL(src, document.baseURI).href : '';
            } catch (e) {
                return src;
            }
        }

        _probe() {
            const url = this._url();
            if (!url) return;
            const id = this._id = nextId++;
            players.set(id, this);
            worker().postMessage({type: 'probe', id, wasm: WASM_URL, url, params: this._params()});
        }

        _load() {
            const described = this._described && this._id && this._probed;
            this._teardown();
            if (!described) this._resetMedia();
            this._slots = 0;
            this._complete = false;
            this._stalled = false;
            this._endedAt = null;
            this._deferred = '';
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
            this._painted = 0;
            this._dropped = 0;
            this._shown = new FrameCounter((f) => requestAnimationFrame(f));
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
            this._probed = false;
            w.postMessage({type: 'load', id, wasm: WASM_URL, src: this.getAttribute('src') || '', url: this._url(),
                params: this._params(), canvasId: this._screenIn(w), pixels: this._pixels});
            this._updateOverlay();
        }

        _now() { return Math.floor(performance.now() - this._t0) >>> 0; }

        // What the player in the worker asks of the element.
        _message(m) {
            this._control = m.control;
            this._begun = m.begun;
            switch (m.type) {
                case 'started':
                    this._takeStart(m);
                    break;
                case 'paint':
                    this._present(m);
                    break;
                case 'clear':
                    this._ctx?.transferFromImageBitmap(null);
                    break;
                case 'size':
                    this._takeMovieSize(m);
                    break;
                case 'metadata':
                    this._takeMetadata(m);
                    break;
                case 'probed':
                    if (m.failed) break;
                    this._probed = true;
                    this._aspect = m.aspect;
                    this._takeMovieSize(m);
                    this._takeMetadata(m);
                    break;
                case 'progress':
                    this._takeProgress(m);
                    break;
                case 'event':
                    this._takeEvent(m.name);
                    break;
                case 'fail':
                    this._fail(m.message);
                    break;
                case 'sound':
                    this._takeSound(m);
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

        // The player has started: its clock, the window's shape, the sound's output.
        _takeStart(m) {
            this._started = true;
            this._t0 = m.t0 - performance.timeOrigin;  // the player's clock starts now
            this._aspect = m.aspect;
            this._applySize();
            this._resized();
            if (!m.noSound) this._sound = new VyxSound(this._gain());
        }

        _takeProgress(m) {
            this._loaded = m.loaded;
            this._total = m.total;
            if (m.done) this._complete = true;
            this._updateProgress();  // (only the line of what has loaded changes)
            this.dispatchEvent(new ProgressEvent('progress',
                {lengthComputable: m.total > 0, loaded: m.loaded, total: m.total}));
        }

        // A media event of the player: ended, waiting or playing, pause or play.
        _takeEvent(name) {
            if (name === 'ended') {
                this._finished = true;
                if (this._pictured && this._fps && this._slots > 0) {
                    this._endedAt = this.currentTime;
                    this._fire('durationchange');
                }
                this._fire('timeupdate');
                this._end();
                this._updateOverlay();
                return;
            }
            if (name === 'waiting' || name === 'playing') {
                this._stalled = name === 'waiting';
                this._fire(name);
                return;
            }
            if (name === 'pause') this._sound?.pause();
            else this._sound?.resume();
            this._fire(name);
            if (name === 'play') this._fire('playing');
            else this._fire('timeupdate');
            this._updateOverlay();
            // Started or resumed where it cannot be seen: it waits until it can; paused while it
            // came back into view: it goes on.
            if (name === 'play' && this._hidden()) this._autoPause();
            else if (name === 'pause' && this._autoPaused && !this._hidden()) this._visibilityChanged();
        }

        _takeSound(m) {
            if (!this._sound) return;
            this._sound.add(m.samples);
            if (this._sound.taken === m.samples.length) this._updateControls();
            this.dispatchEvent(new CustomEvent('vyxsound', {detail: {time: m.time, samples: m.samples}}));
        }

        // A paint of the player. The canvas, handed over to the worker, has the picture already;
        // otherwise it takes the worker's bitmap over here, without a copy, so that the page's
        // thread spends no time on it. The canvas has the picture's own size and the browser
        // stretches it over the element without smoothing (nearest neighbour), as the plug-in
        // stretched its picture over its window; one to one when the element has the picture's
        // size. It reaches the screen in the next animation frame.
        _present(m) {
            if (this._error) {  // the broken-movie picture stays
                m.bitmap?.close();
                return;
            }
            const w = m.width, h = m.height;
            if (m.bitmap) {
                if (this._canvas.width !== w || this._canvas.height !== h) {
                    this._canvas.width = w;
                    this._canvas.height = h;
                }
                this._ctx.transferFromImageBitmap(m.bitmap);
                this._shown.given(!m.start);
            }
            if (!m.start) {
                this._painted++;
                this._dropped = m.bitmap ? this._shown.dropped : m.dropped;
            }
            if (!m.start && !this._pictured) {
                this._pictured = true;
                this._updateOverlay();
            }
            if (!m.start) {
                this._slots = m.slots;
                // "timeupdate" as <video> fires it: at most four times a second while playing.
                const now = performance.now();
                if (now - this._lastTimeUpdate >= TIMEUPDATE_MS) {
                    this._lastTimeUpdate = now;
                    this._fire('timeupdate');
                    this._updateProgress();
                }
            }
            const detail = {time: this._now(), width: w, height: h, repaint: m.repaint, start: m.start};
            if (m.pixels) detail.pixels = m.pixels;
            this.dispatchEvent(new CustomEvent('vyxpaint', {detail}));
        }

        _takeMetadata(m) {
            this._frames = m.frames;
            this._fps = m.fps;
            if (!this._described) {
                this._described = true;
                this._fire('durationchange');
                this._fire('loadedmetadata');
            }
            this._updateProgress();
        }

        // Space and Enter play and pause, M mutes, F goes full screen (not when a control of the
        // bar has the focus: its own keys work).
        _key(e) {
            if (e.altKey || e.ctrlKey || e.metaKey) return;
            const inner = e.composedPath()[0];
            if (inner !== this && inner instanceof HTMLButtonElement && (e.key === ' ' || e.key === 'Enter')) return;
            switch (e.key) {
                case ' ':
                case 'Enter':
                    this._toggle();
                    break;
                case 'm':
                case 'M':
                    this.muted = !this.muted;
                    break;
                case 'f':
                case 'F':
                    this._toggleFullscreen();
                    break;
                default:
                    return;
            }
            e.preventDefault();
        }

        _toggle() {
            this._autoPaused = false;
            if (this.paused || this._deferred) this.play();
            else this.pause();
        }

        _toggleFullscreen() {
            if (document.fullscreenElement === this) document.exitFullscreen().catch(() => {});
            else if (this.requestFullscreen) this.requestFullscreen().catch(() => {});
        }

        // Off-screen or in a hidden page ("keepplaying" turns this off).
        _hidden() {
            return !this.hasAttribute('keepplaying') && (!this._onScreen || document.visibilityState === 'hidden');
        }

        _autoPause() {
            if (!this._started || this._finished || !this._begun || this._control === CONTROL_PAUSED) return;
            this._autoPaused = true;
            this.pause();
        }

        _visibilityChanged() {
            if (this._hidden()) {
                if (!this.paused) this._autoPause();
            } else if (this._autoPaused && this.paused && this._started && !this._finished) {
                this._autoPaused = false;
                this._click(true);
            }
        }

        // The poster, the control bar and what assistive technology is told: the role (an image;
        // a group when it has controls, whose buttons are then reachable), the name ("alt", else
        // the movie's file name; the page's aria-label wins) and the state.
        _updateOverlay() {
            const poster = this.getAttribute('poster');
            if (poster && this._poster.getAttribute('src') !== poster) this._poster.src = poster;
            this._poster.classList.toggle('shown', Boolean(poster) && !this._pictured && !this._error);
            const controls = this.hasAttribute('controls');
            this._bar.classList.toggle('shown', controls);
            const paused = this.paused || Boolean(this._deferred);
            // (The buttons' symbols are parsed again only when they change: this runs at every
            // block of the stream.)
            const button = (name, label, svg) => {
                const b = this._bar.querySelector(name);
                if (b.getAttribute('aria-label') === label && b.firstChild) return;
                b.setAttribute('aria-label', label);
                b.innerHTML = svg;
            };
            button('.play', paused ? 'Play' : 'Pause', paused ? PLAY_SVG : PAUSE_SVG);
            button('.mute', this._muted ? 'Unmute' : 'Mute', this._muted ? MUTED_SVG : SPEAKER_SVG);
            this._updateProgress();
            const src = this.getAttribute('src') || '';
            const name = this.getAttribute('alt') || decodeURIComponent(src.split(/[?#]/)[0].split('/').pop() || '') ||
                'movie';
            const state = this._error ? 'error' : paused ? 'paused' : 'playing';
            const role = controls ? 'group' : 'img';
            if (this._internals) {
                this._internals.role = role;
                this._internals.ariaLabel = name;
                this._internals.ariaDescription = state;
            } else {
                this._ownAttribute('role', role);
                this._ownAttribute('aria-label', name);
                this._ownAttribute('aria-description', state);
            }
            if (this._status.textContent !== state) this._status.textContent = state;
        }

        // Sets an attribute of the element's own, unless the page set it.
        _ownAttribute(name, value) {
            if (this.hasAttribute(name) && this._ownAria[name] !== this.getAttribute(name)) return;
            this._ownAria[name] = value;
            this.setAttribute(name, value);
        }

        _updateProgress() {
            if (!this.hasAttribute('controls')) return;
            const loaded = this._total ? Math.min(1, this._loaded / this._total) : this._complete ? 1 : 0;
            const duration = this.duration;
            const played = duration > 0 ? Math.min(1, this.currentTime / duration) : 0;
            this._bar.querySelector('.loaded').style.width = `${(loaded * 100).toFixed(1)}%`;
            this._bar.querySelector('.played').style.width = `${(played * 100).toFixed(1)}%`;
            this._bar.querySelector('.progress').setAttribute('aria-valuenow', String(Math.round(played * 100)));
        }

        _resized() {
            if (!(this._aspect > 0)) return;  // (the size is read only then: it lays the page out)
            const w = Math.max(0, Math.round(this.clientWidth));
            const h = Math.max(0, Math.round(this.clientHeight));
            const wanted = Math.min(Math.max(Math.trunc(w / this._aspect), 0), MAX_WINDOW_HEIGHT);
            if (wanted !== h) {
                this._aspectHeight = wanted;
                this._applySize();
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
        // music arrives; without access or a port, the synthesiser of vyx-synth.js on the page's
        // audio context (loaded now, with its sound font, the first time). The worker times the
        // events and this plays them.
        _askMidi() {
            const midi = this._midi = {output: null, synth: null, sent: false};
            const id = this._id;
            // Without an output the movie plays on without its music, and says so once.
            const answer = (open, why) => {
                if (id !== this._id) return;
                if (!open) console.warn(`vyx-player: the music of ${this.src} is not played: ${why}`);
                worker().postMessage({type: 'midi', id, open});
            };
            const synthesise = (why) => {
                const context = audioContext();
                if (!context) return answer(false, `${why}, and this browser has no Web Audio`);
                loadSynth().then((VyxSynth) => VyxSynth.open(context)).then((synth) => {
                    if (id !== this._id || this._midi !== midi) return synth.close();
                    synth.setVolume(this._gain());
                    midi.synth = synth;
                    answer(true);
                }, (e) => answer(false, `${why}, and the synthesiser did not start (${e && e.message})`));
            };
            if (typeof navigator.requestMIDIAccess !== 'function') {
                synthesise('this browser has no Web MIDI');
                return;
            }
            let asked;
            try {
                asked = Promise.resolve(navigator.requestMIDIAccess());
            } catch (e) {
                synthesise(`MIDI access was refused (${e.message})`);
                return;
            }
            // The browser may ask the visitor first: a question not answered within
            // MIDI_ANSWER_MS is taken as no, and the music plays on the synthesiser (an answer
            // that comes later changes nothing).
            let settled = false;
            const once = (then) => (value) => {
                if (settled) return;
                settled = true;
                clearTimeout(waiting);
                then(value);
            };
            const waiting = setTimeout(once(() => synthesise(
                `MIDI access was not answered within ${MIDI_ANSWER_MS / 1000} s`)), MIDI_ANSWER_MS);
            asked.then(once((access) => {
                if (id !== this._id) return;
                const output = access && access.outputs ? access.outputs.values().next().value : null;
                midi.output = output || null;
                if (output) answer(true);
                else synthesise('there is no MIDI output port');
            }), once((e) => synthesise(`MIDI access was refused (${e && e.message})`)));
        }

        // Plays one message on the music's output; "vyxmidi" tells the page {time, bytes, output}
        // ("midi" or "synth"). While the page's sound is still locked or the movie is muted, the
        // synthesiser takes no new notes (they would all sound at once when the sound starts),
        // but every other message, so that a later note has the right instrument.
        _sendMidi(bytes) {
            const midi = this._midi;
            if (!midi) return;
            if (midi.synth) {
                const on = (bytes[0] & 0xF0) === 0x90 && bytes[2] > 0;
                if (on && (audio.context.state !== 'running' || this._gain() === 0)) return;
                midi.synth.send(bytes);
            } else if (midi.output) {
                try {
                    midi.output.send(bytes);
                } catch (e) {
                    // Not a message the port takes (a system-exclusive one without the right to it).
                    return;
                }
            } else {
                return;
            }
            midi.sent = true;
            this.dispatchEvent(new CustomEvent('vyxmidi',
                {detail: {time: this._now(), bytes, output: midi.synth ? 'synth' : 'midi'}}));
        }

        // Stops the music: the notes still sounding are turned off, as the plug-in's output is
        // reset when it closes.
        _stopMidi() {
            const midi = this._midi;
            this._midi = null;
            if (!midi) return;
            if (midi.synth) {
                midi.synth.close();
                return;
            }
            if (!midi.sent) return;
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
            this._updateOverlay();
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
            this._clearPicture();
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
    document.addEventListener('visibilitychange', () => {
        for (const player of audio.players) player._visibilityChanged();
    });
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
    const PLAY_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="#fff"><path d="M7 4l13 8-13 8z"/></svg>';
    const PAUSE_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="#fff"><path d="M6 4h4v16H6zM14 4h4v16h-4z"/></svg>';
    const SPEAKER_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="#fff"><path d="M3 9h4l5-4v14l-5-4H3z"/>' +
        '<path d="M15 8a5 5 0 0 1 0 8M18 5a9 9 0 0 1 0 14" stroke="#fff" stroke-width="2" fill="none"/></svg>';
    const FULLSCREEN_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="#fff" stroke-width="2">' +
        '<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/></svg>';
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
