// The player page: shows the movie whose URL follows the "#" (a ".vyx" URL the browser was sent
// to), at its own size, as the plug-in showed a movie opened on its own.
'use strict';
(() => {
    const url = location.hash.slice(1);  // as the rule put it there, a whole URL
    const message = document.getElementById('message');
    let movie = null;
    try {
        movie = new URL(url);
    } catch (e) {
        // shown below
    }
    // Only a navigation opens a movie here: inside another page's frame the page stays empty.
    if (window.top !== window) return;
    if (!movie || !/^(https?|file):$/.test(movie.protocol)) {
        message.textContent = `Not a movie address: ${url}`;
        message.hidden = false;
        return;
    }
    document.title = decodeURIComponent(movie.pathname.split('/').pop()) || movie.href;
    const player = document.createElement('vyx-player');
    player.setAttribute('src', movie.href);
    player.addEventListener('error', (e) => {
        message.textContent = e.message;
        message.hidden = false;
    });
    document.body.append(player);
})();
