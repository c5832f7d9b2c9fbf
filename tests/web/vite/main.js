// A bundled page: the package's module entry defines <vyx-player>, whose worker script and
// module Vite has copied under new names; the first picture of a movie is reported to the test
// page that framed this one. Then, asked by that page (after its click here, the gesture that
// lets the sound start), a movie with music: without a MIDI output port (none in a headless
// browser) it plays on the synthesiser, whose scripts and sound font Vite has copied too; the
// first note it plays is reported (where the browser plays no sound at all, that the
// synthesiser started and took the other messages).
import {VyxPlayer} from 'vyx-player';
import {upgrade} from 'vyx-player/embed';

const report = (message) => parent.postMessage({vite: message}, '*');
const player = document.createElement('vyx-player');
player.setAttribute('src', new URLSearchParams(location.search).get('movie'));
player.setAttribute('fps', '40');
let reported = false;
player.addEventListener('vyxpaint', (e) => {
    if (e.detail.start || reported) return;
    reported = true;
    report({ok: player instanceof VyxPlayer && typeof upgrade === 'function', width: e.detail.width});
});
player.addEventListener('error', (e) => report({ok: false, error: e.message}));
document.body.append(player);

// Whether this browser plays sound here at all: an audio context of the page's own, started by
// the test page's click (a headless Firefox without a sound device never runs one).
let probe = null;
addEventListener('click', () => {
    probe = new AudioContext();
    probe.resume();
}, {once: true, capture: true});

addEventListener('message', (e) => {
    if (!e.data || !e.data.music) return;
    const warnings = [];
    const warn = console.warn;
    console.warn = (...args) => {
        warnings.push(args.join(' '));
        warn.apply(console, args);
    };
    const music = document.createElement('vyx-player');
    music.setAttribute('src', e.data.music);
    const outputs = new Set();
    let done = false;
    music.addEventListener('vyxmidi', (m) => {
        outputs.add(m.detail.output);
        const note = (m.detail.bytes[0] & 0xF0) === 0x90 && m.detail.bytes[2] > 0;
        if (note && !done) {
            done = true;
            report({music: {ok: m.detail.output === 'synth', note, outputs: [...outputs]}});
        }
    });
    // Without running sound the synthesiser takes no notes, only the other messages.
    music.addEventListener('ended', () => {
        if (!done) {
            report({music: {ok: outputs.has('synth') && probe?.state !== 'running', note: false, running: probe?.state,
                outputs: [...outputs], warnings}});
        }
        done = true;
    });
    music.addEventListener('error', (m) => report({music: {ok: false, error: m.message}}));
    document.body.append(music);
});
