// The extension's background: whether the extension is on for a site (the sites it is off for are
// kept in the extension's storage), how many movies each tab shows (on the toolbar button's
// badge), and the rule that opens a ".vyx" URL, or a response of type application/x-vyx, in the
// player page instead of downloading it.
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
const PLAYER = api.runtime.getURL('player.html');
const BY_NAME = 1, BY_TYPE = 2;

// The site a page belongs to: its host name ("file://" for local files).
function siteOf(url) {
    try {
        const u = new URL(url);
        return u.protocol === 'file:' ? 'file://' : u.hostname;
    } catch (e) {
        return '';
    }
}

async function offSites() {
    return (await api.storage.local.get({offSites: []})).offSites;
}

// Movies per tab: {tabId: {frameId: count}}, kept in session storage as the background may be
// stopped between events.
async function counts() {
    return (await api.storage.session.get({counts: {}})).counts;
}

// The counts are read and written back whole: one change at a time, as frames report together.
let changes = Promise.resolve();
function serially(change) {
    const done = changes.then(change);
    changes = done.catch(() => {});
    return done;
}

function setCount(tabId, frameId, count, reset) {
    return serially(() => writeCount(tabId, frameId, count, reset));
}

async function writeCount(tabId, frameId, count, reset) {
    const all = await counts();
    const tab = reset ? {} : all[tabId] || {};
    if (count) tab[frameId] = count;
    else delete tab[frameId];
    all[tabId] = tab;
    await api.storage.session.set({counts: all});
    const total = Object.values(tab).reduce((a, b) => a + b, 0);
    await api.action.setBadgeText({tabId, text: total ? String(total) : ''});
    return total;
}

// A navigation to a ".vyx" URL (the path's end, in any letter case) goes to the player page with
// the URL after its "#"; with the browser's support for matching response headers, so does any
// response of type application/x-vyx. Not on the sites the extension is off for.
async function updateRules() {
    const off = (await offSites()).filter((site) => site && site !== 'file://');
    const redirect = {type: 'redirect', redirect: {regexSubstitution: `${PLAYER}#\\0`}};
    const condition = (more) => ({resourceTypes: ['main_frame'], isUrlFilterCaseSensitive: false,
        ...(off.length ? {excludedRequestDomains: off} : {}), ...more});
    const byName = {id: BY_NAME, priority: 2, action: redirect,
        condition: condition({regexFilter: '^https?://[^?#]*\\.vyx([?#].*)?$'})};
    const byType = {id: BY_TYPE, priority: 1, action: redirect, condition: condition({
        regexFilter: '^https?://.*$',
        responseHeaders: [{header: 'content-type', values: ['application/x-vyx', 'application/x-vyx;*']}]})};
    const removeRuleIds = [BY_NAME, BY_TYPE];
    try {
        await api.declarativeNetRequest.updateDynamicRules({removeRuleIds, addRules: [byName, byType]});
    } catch (e) {
        // A browser without response header conditions: by name only.
        await api.declarativeNetRequest.updateDynamicRules({removeRuleIds, addRules: [byName]});
    }
}

// Firefox's rules match no response headers, but its blocking web requests (a permission that
// only its manifest asks for) see the type of a page's response before it is shown.
if (api.webRequest?.onHeadersReceived && api.runtime.getManifest().permissions.includes('webRequestBlocking')) {
    api.webRequest.onHeadersReceived.addListener(async (details) => {
        const type = details.responseHeaders?.find((h) => h.name.toLowerCase() === 'content-type');
        if (!type || type.value.split(';')[0].trim().toLowerCase() !== 'application/x-vyx') return {};
        if ((await offSites()).includes(siteOf(details.url))) return {};
        return {redirectUrl: `${PLAYER}#${details.url}`};
    }, {urls: ['http://*/*', 'https://*/*'], types: ['main_frame']}, ['blocking', 'responseHeaders']);
}

api.runtime.onInstalled.addListener(() => { updateRules(); });
api.runtime.onStartup.addListener(() => { updateRules(); });

api.tabs.onRemoved.addListener((tabId) => serially(async () => {
    const all = await counts();
    delete all[tabId];
    await api.storage.session.set({counts: all});
}));

api.runtime.onMessage.addListener((message, sender, reply) => {
    const answer = (async () => {
        const tabId = sender.tab?.id;
        switch (message?.type) {
        case 'page': {  // from a content script as it starts: is the extension on for its tab's site?
            if (tabId !== undefined && sender.frameId === 0) await setCount(tabId, 0, 0, true);
            const site = siteOf(sender.tab?.url || sender.url);
            return {enabled: !(await offSites()).includes(site)};
        }
        case 'count':  // from a content script: how many players its frame shows
            if (tabId !== undefined) await setCount(tabId, sender.frameId ?? 0, message.count, false);
            return {};
        case 'status': {  // from the popup: the tab's movies and site
            const tab = (await counts())[message.tabId] || {};
            const site = siteOf(message.url);
            return {count: Object.values(tab).reduce((a, b) => a + b, 0), site,
                enabled: !(await offSites()).includes(site)};
        }
        case 'enable': {  // from the popup: turn the extension on or off for a site
            const off = new Set(await offSites());
            if (message.enabled) off.delete(message.site);
            else off.add(message.site);
            await api.storage.local.set({offSites: [...off]});
            await updateRules();
            return {};
        }
        }
        return {};
    })();
    answer.then(reply, (e) => reply({error: String(e)}));
    return true;
});
