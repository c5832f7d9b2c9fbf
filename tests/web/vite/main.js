// A bundled page: the package's module entry defines <vyx-player>, whose worker script and
// module Vite has copied under new names; the first picture of a movie is reported to the test
// page that framed this one. Then, asked by that page (after its click here, the gesture that
// lets the sound start), a movie with music: without a MIDI output port (none in a headless
// browser) it plays on the synthesiser, whose scripts and sound font Vite has copied too; the
// first note it plays is reported.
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
            report({music: {ok: m.detail.output === 'synth', outputs: [...outputs]}});
        }
    });
    music.addEventListener('ended', () => {
        if (!done) report({music: {ok: false, error: `the movie ended without a note (outputs ${[...outputs]}; ${warnings.join(' | ')})`}});
        done = true;
    });
    music.addEventListener('error', (m) => report({music: {ok: false, error: m.message}}));
    document.body.append(music);
});
