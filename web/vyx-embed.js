// Upgrades pages written for the plug-in: every <embed> or <object> of type "application/x-VYX"
// (or whose source ends in ".vyx") becomes a <vyx-player> with the same size and parameters, so
// that such pages play unchanged in today's browsers. Add it once to the page:
//
//   <script src="vyx-embed.js"></script>
//
// It loads vyx-player.js from beside itself when the element is not defined yet, upgrades what
// the page holds when it has been parsed, and later additions as they come.
//
// An <embed> keeps all its attributes, in their order (its embed parameters among them), except
// "type" and "pluginspage". An <object> gives "data" as src, its width, height, id, class and
// style, then its <param name value> children in their order; whatever it holds as fallback goes.
// An element has each attribute once, so a parameter given again moves to the end with its new
// value (where its second application took effect), and "skipframes" given again cancels itself,
// as it did in the plug-in.
(() => {
    'use strict';
    if (window.vyxEmbedUpgrade) return;
    const MIME = 'application/x-vyx';
    const script = document.currentScript;
    const base = script ? script.src : location.href;

    if (!customElements.get('vyx-player') && !document.querySelector('script[data-vyx-player]')) {
        const player = document.createElement('script');
        player.src = new URL('vyx-player.js', base).href;
        player.dataset.vyxPlayer = '';
        document.head.append(player);
    }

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
        const player = document.createElement('vyx-player');
        for (const {name, value} of embed.attributes) {
            if (name === 'type' || name === 'pluginspage') continue;
            set(player, name, value);
        }
        embed.replaceWith(player);
        return player;
    }

    function upgradeObject(object) {
        const player = document.createElement('vyx-player');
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
        const objects = [...root.querySelectorAll('object')];
        if (root instanceof Element && root.matches('object')) objects.unshift(root);
        for (const object of objects) {
            if (!object.isConnected) continue;
            const src = object.getAttribute('data') ||
                object.querySelector(':scope > param[name="src" i]')?.getAttribute('value');
            if (isMovie(object.getAttribute('type'), src)) players.push(upgradeObject(object));
        }
        const embeds = [...root.querySelectorAll('embed')];
        if (root instanceof Element && root.matches('embed')) embeds.unshift(root);
        for (const embed of embeds) {
            if (embed.isConnected && isMovie(embed.getAttribute('type'), embed.getAttribute('src')))
                players.push(upgradeEmbed(embed));
        }
        return players;
    }

    window.vyxEmbedUpgrade = upgrade;
    const start = () => {
        upgrade(document);
        new MutationObserver((records) => {
            for (const record of records)
                for (const node of record.addedNodes)
                    if (node instanceof Element && node.isConnected) upgrade(node);
        }).observe(document.documentElement, {childList: true, subtree: true});
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
})();
