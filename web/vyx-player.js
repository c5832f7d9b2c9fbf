// <vyx-player src="movie.vyx" width="192" height="128" fps="12" repeat>: plays a .vyx movie on a
// canvas with the plug-in's own decoder and player rules, compiled to WebAssembly
// (vyx-player.wasm, found beside this script). A movie whose sound is MPEG audio also loads
// vyx-mpeg.wasm from beside this script, the first time one plays; other movies never load it.
//
// Every attribute is handed to the player as an embed parameter, in the order of the element's
// attributes, exactly as a browser handed an EMBED element's attributes to the plug-in: "fps",
// "skipframes", "nolpf", "nosound", "nomidi", "aspect", "snr", "datarate", "waitdata", "repeat",
// "nostartpict", "showfirstframe", "startpaused"; others are ignored. "width" and "height" give
// the element's size in CSS pixels, which is also the canvas's size in pixels.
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
// The player never polls: it runs on the page's event loop, stepped when a timer it asked for
// expires, when stream data arrives, when the stream ends and when the user clicks.
(() => {
    'use strict';
    if (customElements.get('vyx-player')) return;

    const script = document.currentScript;
    const WASM_URL = new URL('vyx-player.wasm', script ? script.src : location.href).href;
    const MPEG_URL = new URL('vyx-mpeg.wasm', script ? script.src : location.href).href;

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

    let modulePromise = null;
    function wasm() {
        if (!modulePromise) {
            modulePromise = instantiate(WASM_URL);
            modulePromise.catch(() => { modulePromise = null; });
        }
        return modulePromise;
    }

    let mpegPromise = null;
    function mpegWasm() {
        if (!mpegPromise) {
            mpegPromise = instantiate(MPEG_URL);
            mpegPromise.catch(() => { mpegPromise = null; });
        }
        return mpegPromise;
    }

    const encoder = new TextEncoder();

    class VyxPlayer extends HTMLElement {
        static get observedAttributes() { return ['src', 'width', 'height']; }

        constructor() {
            super();
            const root = this.attachShadow({mode: 'open'});
            this._style = document.createElement('style');
            this._canvas = document.createElement('canvas');
            this._canvas.setAttribute('part', 'canvas');
            root.append(this._style, this._canvas);
            // With "nostartpict" the canvas stays transparent until the first picture: the page's
            // own background shows, as the browser's painting showed in the plug-in's window.
            this._ctx = this._canvas.getContext('2d');
            this._picture = document.createElement('canvas');  // the picture at its own size
            this._pictureCtx = this._picture.getContext('2d');
            this._generation = 0;
            this._x = null;
            this._p = 0;
            this._error = null;
            this._aspectHeight = 0;
            this._sound = null;
            this._mpeg = null;
            this._midi = null;
            this._canvas.addEventListener('click', () => this._click());
            this._resizeObserver = new ResizeObserver(() => this._resized());
            this._applySize();
        }

        get canvas() { return this._canvas; }
        // The player's clock: milliseconds since it started (0 before).
        get clock() { return this._p ? this._now() : 0; }
        get error() { return this._error; }
        get src() { return this.getAttribute('src') || ''; }
        set src(value) { this.setAttribute('src', value); }
        // True while playback is paused or waits for a click ("startpaused"), and once ended.
        get paused() {
            if (!this._x || !this._p) return !this._begun;
            if (this._finished) return true;
            const word = this._x.vyx_control_word(this._p);
            if (word === CONTROL_PAUSED) return true;
            return !this._begun && word > 0 && (word & 0x0FFFFFFF) === 0x0FFFFFF;
        }

        // Resumes a paused movie, starts one that waits for a click, or plays an ended movie
        // again from its start.
        play() {
            this._unlockSound();
            if (this._finished && !this._error && this.isConnected) this._load();
            else if (this.paused && this._p && !this._finished) this._click(true);
            return Promise.resolve();
        }

        pause() {
            if (this._p && !this._finished && this._begun &&
                this._x.vyx_control_word(this._p) !== CONTROL_PAUSED)
                this._click(true);
        }

        connectedCallback() {
            this._resizeObserver.observe(this);
            this._applySize();
            this._load();
        }

        disconnectedCallback() {
            this._resizeObserver.disconnect();
            this._generation++;
            this._teardown();
        }

        attributeChangedCallback(name, oldValue, value) {
            if (name === 'src') {
                if (this.isConnected && oldValue !== value) this._load();
            } else {
                this._applySize();
            }
        }

        // The element's size: the width and height attributes in CSS pixels (without them the
        // picture's size once known, else 320 x 240); "aspect" makes the height the width divided
        // by it. As :host rules, so that the page's own styles win.
        _applySize() {
            const number = (name) => {
                const v = parseFloat(this.getAttribute(name));
                return Number.isFinite(v) && v >= 0 ? v : null;
            };
            const w = number('width') ?? this._intrinsicWidth ?? DEFAULT_WIDTH;
            let h = number('height') ?? this._intrinsicHeight ?? DEFAULT_HEIGHT;
            if (this._aspectHeight > 0) h = this._aspectHeight;
            this._style.textContent =
                `:host{display:inline-block;position:relative;width:${w}px;height:${h}px;` +
                'overflow:hidden;vertical-align:bottom}' +
                'canvas{display:block;width:100%;height:100%;image-rendering:pixelated;cursor:pointer}';
        }

        _resized() {
            const w = Math.max(0, Math.round(this.clientWidth));
            const h = Math.max(0, Math.round(this.clientHeight));
            if (this._x && this._p) {
                const aspect = this._x.vyx_aspect(this._p);
                if (aspect > 0) {
                    const wanted = Math.min(Math.max(Math.trunc(w / aspect), 0), MAX_WINDOW_HEIGHT);
                    if (wanted !== h) {
                        this._aspectHeight = wanted;
                        this._applySize();
                        return;  // the observer comes back with the new size
                    }
                }
            }
            if (this._canvas.width !== w || this._canvas.height !== h) {
                this._canvas.width = w;
                this._canvas.height = h;
            }
            this._paint(true);
        }

        _teardown() {
            if (this._timer) clearTimeout(this._timer);
            this._timer = null;
            if (this._reader) this._reader.cancel().catch(() => {});
            if (this._abort) this._abort.abort();
            this._reader = null;
            this._abort = null;
            if (this._x && this._p) this._x.vyx_delete(this._p);
            this._p = 0;
            if (this._sound) this._sound.close();
            this._sound = null;
            if (this._mpeg) this._mpeg.close();
            this._mpeg = null;
            this._stopMidi();
        }

        async _load() {
            const generation = ++this._generation;
            this._teardown();
            this._error = null;
            this._begun = false;
            this._finished = false;
            this._waiting = false;
            this._pending = null;
            this._streamDone = false;
            this._ended = false;
            this._reading = false;
            this._aspectHeight = 0;
            let x;
            try {
                x = await wasm();
            } catch (e) {
                if (generation === this._generation) this._fail(e.message);
                return;
            }
            if (generation !== this._generation) return;
            this._x = x;
            const p = x.vyx_new();
            if (!p) {
                this._fail('Not enough memory for the movie');
                return;
            }
            this._p = p;
            for (const attribute of this.attributes) this._param(attribute.name, attribute.value);
            if (!x.vyx_start(p)) {
                this._fail('Cannot start the player');
                return;
            }
            this._t0 = performance.now();
            this._applySize();
            this._resized();
            if (!x.vyx_no_sound(p)) this._sound = new VyxSound();
            this._fetch(generation);
            this._run(generation);
        }

        _param(name, value) {
            const x = this._x, p = this._p;
            const size = x.vyx_text_size();
            const bytes = new Uint8Array(size);
            const n = encoder.encodeInto(name, bytes.subarray(0, size - 2)).written;
            const v = encoder.encodeInto(value, bytes.subarray(n + 1, size - 1)).written;
            bytes[n] = 0;
            bytes[n + 1 + v] = 0;
            new Uint8Array(x.memory.buffer, x.vyx_text(p), size).set(bytes);
            x.vyx_param(p, 1);
        }

        _now() { return Math.floor(performance.now() - this._t0) >>> 0; }

        // The stream: read as it arrives, written into the player's stream buffer as far as it
        // has room; the next block is read when the last one is all taken.
        async _fetch(generation) {
            const src = this.getAttribute('src');
            if (!src) {
                this._streamFailed(generation, 'No movie: the src attribute is empty');
                return;
            }
            this._abort = new AbortController();
            let response;
            try {
                response = await fetch(new URL(src, document.baseURI).href, {signal: this._abort.signal});
            } catch (e) {
                this._streamFailed(generation, 'Cannot load ' + src + ': ' + e.message);
                return;
            }
            if (generation !== this._generation) return;
            if (!response.ok) {
                this._streamFailed(generation, 'Cannot load ' + src + ' (HTTP ' + response.status + ')');
                return;
            }
            if (!response.body) {
                this._pending = new Uint8Array(await response.arrayBuffer());
                this._offset = 0;
                this._streamDone = true;
                this._pump();
                this._wake();
                return;
            }
            this._reader = response.body.getReader();
            this._read(generation);
        }

        _read(generation) {
            this._reader.read().then(({done, value}) => {
                if (generation !== this._generation) return;
                if (done) {
                    this._streamDone = true;
                    this._reader = null;
                } else {
                    this._pending = value;
                    this._offset = 0;
                }
                this._pump();
                this._wake();
            }, (e) => {
                if (generation === this._generation)
                    this._streamFailed(generation, 'The stream of ' + this.src + ' failed: ' + e.message);
            });
        }

        _pump() {
            const x = this._x, p = this._p;
            if (!p) return;
            while (this._pending && this._offset < this._pending.length) {
                const room = Math.min(x.vyx_free_space(p), x.vyx_input_size(),
                    this._pending.length - this._offset);
                if (room <= 0) return;
                new Uint8Array(x.memory.buffer, x.vyx_input(p), room)
                    .set(this._pending.subarray(this._offset, this._offset + room));
                this._offset += x.vyx_write(p, room);
            }
            this._pending = null;
            if (this._streamDone) {
                if (!this._ended) {
                    this._ended = true;
                    x.vyx_end(p);
                }
            } else if (this._reader && !this._reading) {
                this._reading = true;
                const generation = this._generation;
                Promise.resolve().then(() => {
                    this._reading = false;
                    if (generation === this._generation && this._reader) this._read(generation);
                });
            }
        }

        _streamFailed(generation, message) {
            if (generation !== this._generation) return;
            if (this._p) this._x.vyx_stop(this._p);
            this._fail(message);
        }

        // A wait for data or a click ends now.
        _wake() {
            if (!this._waiting) return;
            this._waiting = false;
            if (this._timer) clearTimeout(this._timer);
            this._timer = null;
            const generation = this._generation;
            queueMicrotask(() => this._run(generation));
        }

        _run(generation) {
            if (generation !== this._generation || !this._p) return;
            this._timer = null;
            this._waiting = false;
            const x = this._x, p = this._p;
            for (;;) {
                this._pump();
                const now = this._now();
                const result = x.vyx_step(p, now);
                if (this._sound) {
                    const samples = this._sound.take(x, p);
                    if (samples) this.dispatchEvent(new CustomEvent('vyxsound', {detail: {time: now, samples}}));
                    if (x.vyx_mpeg_segments(p)) this._takeMpeg();
                }
                if (!this._midi?.timer) this._runMidi();
                if (!this._begun) {
                    const state = x.vyx_player_state(p);
                    if (state >= PLAYER_PLAYING && state < PLAYER_FINISHED) {
                        this._begun = true;
                        this._fire('play');
                    }
                }
                switch (result) {
                    case STEP_WAIT: {
                        const delay = (x.vyx_until(p) - now) | 0;
                        this._timer = setTimeout(() => this._run(generation), Math.max(0, delay));
                        return;
                    }
                    case STEP_WAIT_EVENT:
                        // The end of the stream (vyx_end) ends or repeats the movie in the
                        // player itself: this is a wait for data, a click or that end.
                        this._waiting = true;
                        this._timer = setTimeout(() => this._run(generation), EVENT_WAIT_MS);
                        return;
                    case STEP_PAINT:
                        this._paint(false);
                        if (generation !== this._generation) return;
                        break;
                    case STEP_PAUSE_SOUND:
                        this._sound?.pause();
                        this._fire('pause');
                        break;
                    case STEP_RESUME_SOUND:
                        this._sound?.resume();
                        this._fire('play');
                        break;
                    case STEP_FINISHED:
                        this._finish();
                        return;
                }
            }
        }

        // MPEG audio: the player hands the stream's bytes on; they are decoded here, with the MPEG
        // module (loaded now if this is the first such movie), into the samples the plug-in's MPEG
        // task queues, and played as the player's own samples are.
        _takeMpeg() {
            const x = this._x, p = this._p;
            if (!this._mpeg) {
                this._mpeg = new MpegSound((samples) => {
                    this._sound.add(samples);
                    this.dispatchEvent(new CustomEvent('vyxsound', {detail: {time: this._now(), samples}}));
                });
            }
            while (x.vyx_mpeg_segments(p)) {
                const bytes = new Uint8Array(x.memory.buffer, x.vyx_mpeg_data(p), x.vyx_mpeg_size(p)).slice();
                this._mpeg.add(bytes, x.vyx_mpeg_stream_start(p) !== 0);
                x.vyx_mpeg_drop(p);
            }
        }

        // The music: events are sent as they fall due, on a timer set for the next one.
        _runMidi() {
            const x = this._x, p = this._p;
            if (!p) return;
            if (!this._midi) {
                if (!x.vyx_midi_waiting(p)) return;
                this._askMidi();
                return;
            }
            const midi = this._midi;
            if (!midi.output) return;  // still asking
            midi.timer = null;
            for (;;) {
                const now = this._now();
                const next = x.vyx_midi_next(p, now);
                if (next === MIDI_SEND) {
                    const bytes = new Uint8Array(x.memory.buffer, x.vyx_midi_event(p), x.vyx_midi_length(p)).slice();
                    if (bytes[0] === MIDI_META) continue;
                    try {
                        midi.output.send(bytes);
                        midi.sent = true;
                    } catch (e) {
                        // Not a message the port takes (a system-exclusive one without the right to it).
                    }
                    continue;
                }
                if (next === MIDI_WAIT) {
                    const generation = this._generation;
                    midi.timer = setTimeout(() => {
                        if (generation === this._generation) this._runMidi();
                    }, Math.max(0, (x.vyx_midi_until(p) - now) | 0));
                }
                return;
            }
        }

        _askMidi() {
            const x = this._x, p = this._p;
            const midi = this._midi = {output: null, timer: null, sent: false};
            const generation = this._generation;
            const none = () => {
                if (generation !== this._generation) return;
                x.vyx_midi_close(p);  // no music: its bytes are dropped from now on
            };
            if (typeof navigator.requestMIDIAccess !== 'function') {
                none();
                return;
            }
            let asked;
            try {
                asked = Promise.resolve(navigator.requestMIDIAccess());
            } catch (e) {
                none();
                return;
            }
            asked.then((access) => {
                if (generation !== this._generation) return;
                const output = access && access.outputs ? access.outputs.values().next().value : null;
                if (!output) {
                    none();
                    return;
                }
                midi.output = output;
                this._runMidi();
            }, none);
        }

        // Stops the music: the notes still sounding are turned off, as the plug-in's output is
        // reset when it closes.
        _stopMidi() {
            const midi = this._midi;
            this._midi = null;
            if (!midi) return;
            if (midi.timer) clearTimeout(midi.timer);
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

        _finish() {
            const x = this._x, p = this._p;
            this._finished = true;
            const reason = x.vyx_finish_reason(p);
            if (reason === FINISH_LAST_FRAME || reason === FINISH_SOURCE_ENDED) {
                this._fire('ended');
            } else if (reason === FINISH_NOT_A_MOVIE) {
                this._fail('Not a VYX movie: ' + this.src);
            } else if (reason === FINISH_NO_MEMORY) {
                this._fail('Not enough memory for the movie ' + this.src);
            }
        }

        _fail(message) {
            this._finished = true;
            this._error = {message};
            this.dispatchEvent(new ErrorEvent('error', {message}));
        }

        _fire(name) { this.dispatchEvent(new Event(name)); }

        _click(fromScript) {
            if (!fromScript) this._unlockSound();
            if (!this._p || this._finished) return;
            this._x.vyx_click(this._p);
            this._wake();
        }

        _unlockSound() { this._sound?.unlock(); }

        // Paints what the plug-in's window shows now, stretched over the canvas with
        // nearest-neighbour scaling; one to one when the canvas has the picture's size.
        _paint(repaint) {
            const x = this._x, p = this._p;
            const cw = this._canvas.width, ch = this._canvas.height;
            if (!x || !p) return;
            const rendered = x.vyx_render(p);
            if (!rendered) {
                this._ctx.clearRect(0, 0, cw, ch);
                return;
            }
            const w = x.vyx_render_width(p), h = x.vyx_render_height(p);
            if (!this._intrinsicWidth && rendered === 2 && !this.hasAttribute('width') &&
                !this.hasAttribute('height')) {
                this._intrinsicWidth = w;
                this._intrinsicHeight = h;
                this._applySize();
            }
            const pixels = new Uint8ClampedArray(x.memory.buffer, x.vyx_rgba(p), w * h * 4);
            const image = new ImageData(new Uint8ClampedArray(pixels), w, h);
            if (cw === w && ch === h) {
                this._ctx.putImageData(image, 0, 0);
            } else if (cw > 0 && ch > 0) {
                if (this._picture.width !== w || this._picture.height !== h) {
                    this._picture.width = w;
                    this._picture.height = h;
                }
                this._pictureCtx.putImageData(image, 0, 0);
                this._ctx.imageSmoothingEnabled = false;
                this._ctx.drawImage(this._picture, 0, 0, w, h, 0, 0, cw, ch);
            }
            this.dispatchEvent(new CustomEvent('vyxpaint',
                {detail: {time: this._now(), width: w, height: h, repaint, start: rendered === 1}}));
        }
    }

    // The movie's sound on Web Audio: 16-bit mono samples at 22,050 Hz from the decoder, queued
    // as buffers back to back on the audio clock. Browsers start an AudioContext only after a
    // user gesture; until then the samples are dropped (the pictures keep their pace).
    class VyxSound {
        constructor() {
            this.context = null;
            this.next = 0;
            this.paused = false;
            this.sources = [];
            this.taken = 0;  // samples taken so far
        }

        // Makes (or resumes) the audio context, once the movie has sound: at its first samples,
        // and again at a click when the browser's autoplay rule kept it suspended.
        unlock() {
            if (!this.taken) return;
            const Context = window.AudioContext || window.webkitAudioContext;
            if (!Context) return;
            if (!this.context) {
                try {
                    this.context = new Context();
                } catch (e) {
                    return;
                }
            }
            if (this.context.state === 'suspended' && !this.paused) this.context.resume().catch(() => {});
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
            const count = samples.length;
            if (!this.taken) {
                this.taken = count;
                this.unlock();
            } else {
                this.taken += count;
            }
            this.play(samples);
        }

        play(samples) {
            const count = samples.length;
            const context = this.context;
            if (!context || context.state !== 'running') return;
            const buffer = context.createBuffer(1, count, SOUND_RATE);
            const channel = buffer.getChannelData(0);
            for (let i = 0; i < count; i++) channel[i] = samples[i] / 32768;
            const source = context.createBufferSource();
            source.buffer = buffer;
            source.connect(context.destination);
            const at = Math.max(this.next, context.currentTime + 0.02);
            source.start(at);
            this.next = at + count / SOUND_RATE;
            this.sources.push(source);
            source.onended = () => {
                const i = this.sources.indexOf(source);
                if (i >= 0) this.sources.splice(i, 1);
            };
        }

        pause() {
            this.paused = true;
            if (this.context && this.context.state === 'running') this.context.suspend().catch(() => {});
        }

        resume() {
            this.paused = false;
            if (this.context && this.context.state === 'suspended') this.context.resume().catch(() => {});
        }

        close() {
            for (const source of this.sources) {
                try { source.stop(); } catch (e) { /* already ended */ }
            }
            this.sources = [];
            if (this.context) this.context.close().catch(() => {});
            this.context = null;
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
