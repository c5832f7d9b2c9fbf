// The rules that turn a page written for the plug-in into one that plays in today's browsers:
// every <embed> or <object> of type "application/x-VYX" (any letter case), or without a type
// whose source ends in ".vyx", becomes a <vyx-player> with the same size and parameters.
// vyx-embed.js (for pages that add it) and the browser extension's content script (for every
// page) both use these rules; they define globalThis.vyxUpgrade = {isMovie, upgrade, watch}.
//
// An <embed> keeps all its attributes, in their order (its embed parameters among them), except
// "type" and "pluginspage". An <object> gives "data" as src, its width, height, id, class and
// style, then its <param name value> children in their order; whatever it holds as fallback goes.
// An element has each attribute once, so a parameter given again moves to the end with its new
// value (where its second application took effect), and "skipframes" given again cancels itself,
// as it did in the plug-in.
(() => {
    'use strict';
    if (globalThis.vyxUpgrade) return;
    const MIME = 'application/x-vyx';

    function isMovie(type, source) {
        if (type) return type.trim().toLowerCase() === MIME;
        if (!source) return false;
        return /\.vyx$/i.test(source.split(/[?#]/)[0]);
    }

    function set(element, name, value) {
        try {
            element.setAttribute(name, value);
        } catch (e) {
            // Not a valid attribute name: the plug-in ignored unknown names all the same.
        }
    }

    function upgradeEmbed(embed) {
        const player = embed.ownerDocument.createElement('vyx-player');
        for (const {name, value} of embed.attributes) {
            if (name === 'type' || name === 'pluginspage') continue;
            set(player, name, value);
        }
        embed.replaceWith(player);
        return player;
    }

    function upgradeObject(object) {
        const player = object.ownerDocument.createElement('vyx-player');
        set(player, 'src', object.getAttribute('data') || '');
        for (const name of ['width', 'height', 'id', 'class', 'style'])
            if (object.hasAttribute(name)) set(player, name, object.getAttribute(name));
        for (const param of object.querySelectorAll(':scope > param')) {
            const name = param.getAttribute('name');
            if (name && !/^(src|data|type)$/i.test(name)) {
                const again = player.hasAttribute(name);
                if (again) player.removeAttribute(name);
                if (!(again && name.toLowerCase() === 'skipframes'))
                    set(player, name, param.getAttribute('value') ?? '');
            } else if (name && /^src$/i.test(name) && !object.hasAttribute('data'))
                set(player, 'src', param.getAttribute('value') || '');
        }
        object.replaceWith(player);
        return player;
    }

    // Upgrades every plug-in element in `root` (a document or element); returns the new players.
    function upgrade(root = document) {
        const players = [];
        const isElement = root.nodeType === 1;
        const objects = [...root.querySelectorAll('object')];
        if (isElement && root.matches('object')) objects.unshift(root);
        for (const object of objects) {
            if (!object.isConnected) continue;
            const src = object.getAttribute('data') ||
                object.querySelector(':scope > param[name="src" i]')?.getAttribute('value');
            if (isMovie(object.getAttribute('type'), src)) players.push(upgradeObject(object));
        }
        const embeds = [...root.querySelectorAll('embed')];
        if (isElement && root.matches('embed')) embeds.unshift(root);
        for (const embed of embeds) {
            if (embed.isConnected && isMovie(embed.getAttribute('type'), embed.getAttribute('src')))
                players.push(upgradeEmbed(embed));
        }
        return players;
    }

    // Upgrades what `doc` holds once it has been parsed (an <object>'s <param> children come
    // after it), then every addition as it comes: elements added by scripts, or written with
    // document.write after that. `onPlayers(players)` hears of each batch of new players.
    function watch(doc = document, onPlayers = () => {}) {
        const report = (players) => {
            if (players.length) onPlayers(players);
        };
        const start = () => {
            report(upgrade(doc));
            new MutationObserver((records) => {
                for (const record of records)
                    for (const node of record.addedNodes)
                        if (node.nodeType === 1 && node.isConnected) report(upgrade(node));
            }).observe(doc.documentElement, {childList: true, subtree: true});
        };
        if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start);
        else start();
    }

    globalThis.vyxUpgrade = Object.freeze({isMovie, upgrade, watch});
})();
