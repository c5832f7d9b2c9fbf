// Firefox driven over WebDriver BiDi by puppeteer-core (tests/web/package.json; it uses the
// distribution's firefox-esr and downloads no browser). The tests use it, like DevTools in
// Chromium, for what a page cannot do to itself: real input events (a user gesture), another tab
// in front of the page, and what the browser's accessibility engine makes of an element.
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// puppeteer-core, installed by scripts/test-web.sh into tests/web/node_modules.
async function loadPuppeteer() {
    try {
        return (await import('puppeteer-core')).default;
    } catch (e) {
        throw new Error(`puppeteer-core is not installed (cd ${here} && npm ci, as scripts/test-web.sh does): ${e.message}`);
    }
}

// The roles an element of the player can have in the tree, as Firefox's accessibility locator
// names them (WAI-ARIA's names: "image" for role="img").
const ROLES = ['image', 'group', 'button', 'status', 'progressbar'];

export class Firefox {
    // Starts `executable` headless with the preferences `prefs` (a profile of puppeteer's
    // making, removed at the end) and opens `url`. `onExit` is called should the browser end.
    static async launch(executable, url, prefs, onExit) {
        const puppeteer = await loadPuppeteer();
        const browser = await puppeteer.launch({browser: 'firefox', protocol: 'webDriverBiDi', executablePath: executable,
            headless: true, args: ['--window-size=1280,1024'], extraPrefsFirefox: prefs, protocolTimeout: 60000});
        const [page] = await browser.pages();
        await page.setViewport({width: 1280, height: 1024});
        const driver = new Firefox(browser, page);
        browser.process()?.on('exit', (code) => { if (!driver.closing) onExit(code); });
        // Not awaited: the page reports by itself while it runs.
        page.goto(url, {waitUntil: 'load'}).catch(() => {});
        return driver;
    }

    constructor(browser, page) {
        this.browser = browser;
        this.page = page;
        this.other = null;
        this.closing = false;
    }

    // A real click of the mouse's left button at (x, y) in CSS pixels of the page's viewport.
    async click(x, y) {
        await this.page.mouse.click(x, y);
    }

    // A real press and release of a key ("Tab", "Enter", " ", or a letter) on what has the focus.
    async key(key) {
        await this.page.keyboard.press(key);
    }

    // The accessibility tree's nodes named `names`, as Firefox's accessibility engine finds them
    // (browsingContext.locateNodes with an accessibility locator, which matches a computed role
    // and accessible name): {name, role} for each node found, role one of ROLES or "other". The
    // locator tells no description: `description` is null.
    async ax(names) {
        const context = this.page.mainFrame().browsingContext;
        // The locator does not look into shadow roots: it looks in the page and in each player's.
        const roots = [];
        for (const player of await this.page.$$('vyx-player')) {
            const root = await player.evaluateHandle((e) => e.shadowRoot);
            roots.push({sharedId: root.remoteValue().sharedId});
        }
        const locate = async (value) => (await context.locateNodes({type: 'accessibility', value})).length +
            (roots.length ? (await context.locateNodes({type: 'accessibility', value}, roots)).length : 0);
        const found = [];
        for (const name of names) {
            let left = await locate({name});
            for (const role of ROLES) {
                for (let n = left && await locate({name, role}); n > 0; n--, left--) found.push({name, role, description: null});
            }
            for (; left > 0; left--) found.push({name, role: 'other', description: null});
        }
        return found;
    }

    // Another tab brought to the front: the page is hidden (visibilityState "hidden").
    async hide() {
        this.other = await this.browser.newPage();
        await this.other.bringToFront();
    }

    // The page's tab in front again and the other tab closed.
    async show() {
        await this.page.bringToFront();
        if (this.other) await this.other.close();
        this.other = null;
    }

    async close() {
        this.closing = true;
        await this.browser.close().catch(() => {});
    }
}
