// The music's synthesiser for pages without a MIDI output: FluidSynth compiled to WebAssembly
// (the npm package js-synthesizer, the engine the native player's --midi-file and recordings
// use) running in an AudioWorklet of the page's audio context, with the General MIDI sound font
// TimGM6mb, the native player's. <vyx-player> loads this script, beside its own, only when a
// movie's music finds no Web MIDI output port; this script then loads the rest from beside
// itself (or, imported as a module, from where window.vyxPlayerFiles says: vyx-player-files.mjs):
//   js-synthesizer.min.js          the synthesiser's page side (window.JSSynth)
//   libfluidsynth-2.4.6.js         FluidSynth, added to the audio context's worklet
//   js-synthesizer.worklet.min.js  the worklet's processor
//   TimGM6mb.sf2                   the sound font, fetched once for the page
//
// window.VyxSynth.open(context) gives a promise of a synthesiser on that context:
//   send(bytes)      plays one MIDI message (channel messages and system exclusive) now
//   setVolume(gain)  the output's gain (0 silences it)
//   close()          silences it and lets it go
(() => {
    'use strict';
    if (window.VyxSynth) return;
    const script = document.currentScript;
    const BASE = script ? script.src : location.href;
    const files = window.vyxPlayerFiles || {};
    const url = (name, given) => given || new URL(name, BASE).href;
    const PAGE_SIDE = url('js-synthesizer.min.js', files.synthPage);
    const ENGINE = url('libfluidsynth-2.4.6.js', files.synthEngine);
    const PROCESSOR = url('js-synthesizer.worklet.min.js', files.synthProcessor);
    const FONT = url('TimGM6mb.sf2', files.soundFont);
    const NATIVE_GAIN = 1.0;

    let pageSide = null;
    function loadPageSide() {
        pageSide ||= new Promise((resolve, reject) => {
            if (window.JSSynth) return resolve(window.JSSynth);
            const tag = document.createElement('script');
            tag.src = PAGE_SIDE;
            tag.onload = () => (window.JSSynth ? resolve(window.JSSynth)
                : reject(new Error(`${PAGE_SIDE} did not define the synthesiser`)));
            tag.onerror = () => reject(new Error(`Cannot load ${PAGE_SIDE}`));
            document.head.append(tag);
        });
        return pageSide;
    }

    // The sound font's bytes, fetched once: every synthesiser of the page gets a copy.
    let font = null;
    function loadFont() {
        font ||= fetch(FONT).then((response) => {
            if (!response.ok) throw new Error(`Cannot load ${FONT} (HTTP ${response.status})`);
            return response.arrayBuffer();
        });
        font.catch(() => { font = null; });  // a later movie tries again
        return font;
    }

    // The worklet's modules, added once per audio context.
    const worklets = new WeakMap();
    function addWorklet(context) {
        let added = worklets.get(context);
        if (!added) {
            added = context.audioWorklet.addModule(ENGINE).then(() => context.audioWorklet.addModule(PROCESSOR));
            added.catch(() => worklets.delete(context));
            worklets.set(context, added);
        }
        return added;
    }

    class Synth {
        constructor(synth, node, gain) {
            this.synth = synth;
            this.node = node;
            this.gain = gain;
        }

        send(bytes) {
            const s = this.synth;
            const status = bytes[0], channel = status & 0x0F;
            const a = bytes[1] & 0x7F, b = bytes[2] & 0x7F;
            switch (status & 0xF0) {
                case 0x80: s.midiNoteOff(channel, a); break;
                case 0x90: s.midiNoteOn(channel, a, b); break;  // velocity 0 is a note off
                case 0xA0: s.midiKeyPressure(channel, a, b); break;
                case 0xB0: s.midiControl(channel, a, b); break;
                case 0xC0: s.midiProgramChange(channel, a); break;
                case 0xD0: s.midiChannelPressure(channel, a); break;
                case 0xE0: s.midiPitchBend(channel, a | b << 7); break;
                case 0xF0:
                    // FluidSynth takes a system-exclusive message without its F0 and F7.
                    if (status === 0xF0) {
                        const end = bytes[bytes.length - 1] === 0xF7 ? bytes.length - 1 : bytes.length;
                        if (end > 1) s.midiSysEx(Uint8Array.from(bytes.subarray ? bytes.subarray(1, end) : bytes.slice(1, end)));
                    } else if (status === 0xFF) {
                        s.midiSystemReset();
                    }
                    break;
            }
        }

        setVolume(gain) {
            this.gain.gain.value = gain;
        }

        close() {
            try {
                this.synth.midiAllSoundsOff();
            } catch (e) {
                // Already closed.
            }
            this.gain.disconnect();
            release(this.synth, this.node);
        }
    }

    // Lets a synthesiser go. Its worklet processor never ends (it renders on, silent, and posts
    // its status to the page every 128 samples, 375 messages a second at 48 kHz), so the node's
    // port is closed as well: otherwise every synthesiser a page ever opened would keep the
    // page's thread busy with those messages.
    function release(synth, node) {
        node.disconnect();
        synth.close();
        node.port.close();
    }

    async function open(context) {
        // Browsers give AudioWorklet to secure pages only (https, or this computer's own).
        if (!context.audioWorklet) throw new Error('no AudioWorklet here (a page over https has it)');
        const fontBytes = loadFont();
        const [JSSynth] = await Promise.all([loadPageSide(), addWorklet(context)]);
        const synth = new JSSynth.AudioWorkletNodeSynthesizer();
        synth.init(context.sampleRate);
        // The native player's gain (js-synthesizer's default is 0.5), so that the music is as
        // loud against the movie's sound as there, and like it a peak limiter just under full
        // scale (-1 dBFS) so that a dense passage does not clip.
        const node = synth.createAudioNode(context, {initialGain: NATIVE_GAIN});
        const limiter = new DynamicsCompressorNode(context,
            {threshold: -1, knee: 0, ratio: 20, attack: 0.001, release: 0.05});
        const gain = context.createGain();
        node.connect(limiter);
        limiter.connect(gain);
        gain.connect(context.destination);
        try {
            await synth.loadSFont(await fontBytes);  // a copy goes to the worklet
        } catch (e) {
            limiter.disconnect();
            gain.disconnect();
            release(synth, node);
            throw e;
        }
        return new Synth(synth, node, gain);
    }

    window.VyxSynth = {open};
})();
