// Where the player's files are when it is imported as a module: beside this module, found through
// import.meta.url, so that a bundler (Vite, webpack, Rollup) copies them with the page and gives
// their new names here. The element's script reads them when it has no <script> element of its own;
// so does the music's synthesiser (vyx-synth.js), whose files a bundler renames too, none of them
// beside another any more.
globalThis.vyxPlayerFiles ??= {
    script: new URL('./vyx-player.js', import.meta.url).href,
    wasm: new URL('./vyx-player.wasm', import.meta.url).href,
    mpeg: new URL('./vyx-mpeg.wasm', import.meta.url).href,
    synth: new URL('./vyx-synth.js', import.meta.url).href,
    synthPage: new URL('./js-synthesizer.min.js', import.meta.url).href,
    synthEngine: new URL('./libfluidsynth-2.4.6.js', import.meta.url).href,
    synthProcessor: new URL('./js-synthesizer.worklet.min.js', import.meta.url).href,
    soundFont: new URL('./TimGM6mb.sf2', import.meta.url).href,
};
