// The content script: in every frame of every page (unless the extension is off for the page's
// site), upgrades the plug-in's <embed> and <object> elements to <vyx-player> elements by the
// rules of vyx-upgrade.js, when the page has been parsed and as elements are added later, and
// plays each with the web player's element class, which runs here, in the extension's own world
// (host-element.js): the page never gets hold of the player's objects, and no code of the page's
// runs here. The movie is fetched from the page's own URL as the page would fetch it (its origin,
// its cookies), so a page can show nothing it could not read itself.
(() => {
    'use strict';
    const api = globalThis.browser ?? globalThis.chrome;
    vyxHost.loaded();
    if (globalThis.vyxContentStarted) return;
    globalThis.vyxContentStarted = true;

    const OBSERVED = ['src', 'width', 'height'];
    const connected = new Map();  // each player made here -> whether it was in the page last time

    let counted = -1;
    function report() {
        let count = 0;
        for (const element of connected.keys()) if (element.isConnected) count++;
        if (count === counted) return;
        counted = count;
        api.runtime.sendMessage({type: 'count', count}).catch(() => {});
    }

    // The browser calls a custom element's callbacks as it enters or leaves the document and as
    // its observed attributes change; for the players made here, these observers do.
    const attributes = new MutationObserver((records) => {
        for (const record of records) {
            const element = record.target;
            const value = element.getAttribute(record.attributeName);
            if (value !== record.oldValue)
                element.attributeChangedCallback(record.attributeName, record.oldValue, value);
        }
    });
    const placement = new MutationObserver(() => {
        for (const [element, was] of connected) {
            const is = element.isConnected;
            if (is === was) continue;
            connected.set(element, is);
            if (is) element.connectedCallback();
            else element.disconnectedCallback();
        }
        report();
    });

    function play(players) {
        for (const element of players) {
            if (connected.has(element) || !vyxHost.adopt(element)) continue;
            attributes.observe(element, {attributes: true, attributeOldValue: true, attributeFilter: OBSERVED});
            connected.set(element, element.isConnected);
            if (element.isConnected) element.connectedCallback();
        }
        report();
    }

    async function start() {
        let enabled = true;
        try {
            enabled = (await api.runtime.sendMessage({type: 'page'}))?.enabled !== false;
        } catch (e) {
            // No answer from the extension's background: play, as by default.
        }
        if (!enabled) return;
        placement.observe(document, {childList: true, subtree: true});
        vyxUpgrade.watch(document, play);
    }
    start();
})();
