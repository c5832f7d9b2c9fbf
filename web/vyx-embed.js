// Upgrades pages written for the plug-in: every <embed> or <object> of type "application/x-VYX"
// (or whose source ends in ".vyx") becomes a <vyx-player> with the same size and parameters, so
// that such pages play unchanged in today's browsers. Add it once to the page:
//
//   <script src="vyx-embed.js"></script>
//
// It loads vyx-player.js from beside itself when the element is not defined yet, upgrades what
// the page holds when it has been parsed, and later additions as they come. The rules themselves
// are in vyx-upgrade.js (shared with the browser extension), which the web build puts in front of
// this file: the vyx-embed.js a page loads is the two in one.
(() => {
    'use strict';
    if (window.vyxEmbedUpgrade) return;
    const script = document.currentScript;
    const base = script ? script.src : location.href;

    if (!customElements.get('vyx-player') && !document.querySelector('script[data-vyx-player]')) {
        const player = document.createElement('script');
        player.src = new URL('vyx-player.js', base).href;
        player.dataset.vyxPlayer = '';
        document.head.append(player);
    }

    window.vyxEmbedUpgrade = vyxUpgrade.upgrade;
    vyxUpgrade.watch(document);
})();
