// Lets the web player's element class run in this content script's own world. Content scripts
// have no custom element registry (Chromium gives them none), so this world gets a small one of
// its own: vyx-player.js defines its class into it as on a page, and content.js turns each
// <vyx-player> element it made into an instance of that class with vyxHost.adopt(element), then
// calls the element's callbacks as the browser would. The class, its player and its canvas context
// live in this world only: the page sees a <vyx-player> element and its shadow root, never the
// objects behind them.
(() => {
    'use strict';
    if (globalThis.vyxHost) return;
    const NativeHTMLElement = globalThis.HTMLElement;
    const classes = new Map();
    let adopting = null;

    // The base class of the element classes defined here: constructing one turns the element being
    // adopted into an instance of it (a base constructor that returns an object makes it `this`).
    function HostElement() {
        const element = adopting;
        adopting = null;
        if (!element || !new.target) throw new TypeError('Illegal constructor');
        Object.setPrototypeOf(element, new.target.prototype);
        return element;
    }
    HostElement.prototype = NativeHTMLElement.prototype;

    const registry = Object.freeze({
        define(name, constructor) {
            if (classes.has(name)) throw new DOMException(`"${name}" is already defined`, 'NotSupportedError');
            classes.set(name, constructor);
        },
        get: (name) => classes.get(name),
        whenDefined: (name) => Promise.resolve(classes.get(name)),
    });
    for (const [name, value] of [['HTMLElement', HostElement], ['customElements', registry]])
        Object.defineProperty(globalThis, name, {value, configurable: true, writable: true});

    // The web player finds its modules beside its script: here, in the extension.
    const scriptUrl = (globalThis.browser ?? globalThis.chrome).runtime.getURL('vyx-player.js');
    Object.defineProperty(document, 'currentScript', {configurable: true, get: () => ({src: scriptUrl})});

    globalThis.vyxHost = Object.freeze({
        // Makes `element` an instance of the class defined for its tag name; false without one.
        adopt(element) {
            const constructor = classes.get(element.localName);
            if (!constructor) return false;
            adopting = element;
            try {
                new constructor();
            } finally {
                adopting = null;
            }
            return true;
        },
        // Once the player's script has run: the page's document.currentScript again.
        loaded() {
            delete document.currentScript;
        },
    });
})();
