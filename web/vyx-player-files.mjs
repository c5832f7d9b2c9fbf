// Where the player's files are when it is imported as a module: beside this module, found through
// import.meta.url, so that a bundler (Vite, webpack, Rollup) copies them with the page and gives
// their new names here. The element's script reads them when it has no <script> element of its own.
globalThis.vyxPlayerFiles ??= {
    script: new URL('./vyx-player.js', import.meta.url).href,
    wasm: new URL('./vyx-player.wasm', import.meta.url).href,
    mpeg: new URL('./vyx-mpeg.wasm', import.meta.url).href,
};
