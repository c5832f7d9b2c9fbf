// A bundled page: the package's module entry defines <vyx-player>, whose worker script and
// module Vite has copied under new names; the first picture of a movie is reported to the test
// page that framed this one.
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
