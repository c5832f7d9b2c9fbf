// The toolbar button's popup: how many movies the page shows, and a switch that turns the
// extension off (or on again) for the page's site; the page is reloaded to take the change.
'use strict';
(async () => {
    const api = globalThis.browser ?? globalThis.chrome;
    // The active tab; when the popup is itself opened as a tab, the tab used before it.
    let [tab] = await api.tabs.query({active: true, currentWindow: true});
    const self = await api.tabs.getCurrent();  // none in the toolbar's popup
    if (self) {
        const others = (await api.tabs.query({currentWindow: true})).filter((t) => t.id !== self.id);
        tab = others.sort((a, b) => (b.lastAccessed || 0) - (a.lastAccessed || 0))[0];
    }
    const count = document.getElementById('count');
    const enabled = document.getElementById('enabled');
    if (!tab || !/^(https?|file):/.test(tab.url || '')) {
        count.textContent = 'No movies: this is not a web page.';
        enabled.disabled = true;
        return;
    }
    const status = await api.runtime.sendMessage({type: 'status', tabId: tab.id, url: tab.url});
    count.textContent = status.count === 1 ? '1 movie on this page' : `${status.count} movies on this page`;
    document.getElementById('site').textContent = `Play movies on ${status.site === 'file://' ? 'local files' : status.site}`;
    enabled.checked = status.enabled;
    enabled.addEventListener('change', async () => {
        await api.runtime.sendMessage({type: 'enable', site: status.site, enabled: enabled.checked});
        await api.tabs.reload(tab.id);
    });
})();
