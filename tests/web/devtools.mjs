// Chromium's DevTools protocol over the pipe of --remote-debugging-pipe: the browser reads
// commands from its file descriptor 3 and writes answers and events to 4, each message JSON
// ended by a zero byte. The tests use it for what a page cannot do to itself: real input events
// (a user gesture), another tab in front of the page, the accessibility tree, emulated media
// features and CPU slow-down.
export class DevTools {
    // `browser` is the child process, spawned with stdio[3] and stdio[4] as pipes.
    constructor(browser) {
        this.input = browser.stdio[3];
        this.output = browser.stdio[4];
        this.nextId = 1;
        this.waiting = new Map();
        this.pending = '';
        this.session = null;
        this.listeners = new Map();  // event name -> functions called with its parameters
        this.output.on('data', (data) => {
            this.pending += data.toString('utf8');
            for (let end; (end = this.pending.indexOf('\0')) >= 0;) {
                const message = JSON.parse(this.pending.slice(0, end));
                this.pending = this.pending.slice(end + 1);
                if (message.id === undefined) {
                    for (const listener of this.listeners.get(message.method) || []) listener(message.params);
                    continue;
                }
                const waiter = this.waiting.get(message.id);
                if (!waiter) continue;
                this.waiting.delete(message.id);
                if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
                else waiter.resolve(message.result);
            }
        });
        this.input.on('error', () => {});
    }

    send(method, params = {}, sessionId = undefined) {
        const id = this.nextId++;
        const message = {id, method, params};
        if (sessionId) message.sessionId = sessionId;
        return new Promise((resolve, reject) => {
            this.waiting.set(id, {resolve, reject, method});
            this.input.write(JSON.stringify(message) + '\0');
        });
    }

    // A command to the page (the first page target, attached once).
    async page(method, params = {}) {
        if (!this.session) {
            this.session = (async () => {
                const {targetInfos} = await this.send('Target.getTargets');
                const page = targetInfos.find((t) => t.type === 'page');
                if (!page) throw new Error('no page to attach to');
                const {sessionId} = await this.send('Target.attachToTarget', {targetId: page.targetId, flatten: true});
                return sessionId;
            })();
        }
        return this.send(method, params, await this.session);
    }

    // The next event of that name (of any target), as a promise of its parameters.
    once(method) {
        return new Promise((resolve) => {
            const list = this.listeners.get(method) || [];
            const listener = (params) => {
                list.splice(list.indexOf(listener), 1);
                resolve(params);
            };
            list.push(listener);
            this.listeners.set(method, list);
        });
    }

    // Starts recording the browser's trace (every process) in these categories.
    startTrace(categories) {
        return this.send('Tracing.start', {traceConfig: {includedCategories: categories},
            transferMode: 'ReturnAsStream'});
    }

    // Ends the trace: its events (the trace format's traceEvents).
    async endTrace() {
        const complete = this.once('Tracing.tracingComplete');
        await this.send('Tracing.end');
        const {stream} = await complete;
        let text = '';
        for (;;) {
            const {data, eof, base64Encoded} = await this.send('IO.read', {handle: stream, size: 1 << 20});
            text += base64Encoded ? Buffer.from(data, 'base64').toString('utf8') : data;
            if (eof) break;
        }
        await this.send('IO.close', {handle: stream});
        const parsed = JSON.parse(text);
        return Array.isArray(parsed) ? parsed : parsed.traceEvents;
    }

    // A real click of the mouse's left button at (x, y) in CSS pixels of the page's viewport.
    async click(x, y) {
        for (const type of ['mousePressed', 'mouseReleased'])
            await this.page('Input.dispatchMouseEvent', {type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0,
                clickCount: 1});
    }

    // A real press and release of a key ("Tab", "Enter", " ", or a letter) on what has the focus.
    async key(key) {
        const named = {Tab: ['Tab', 9, ''], Enter: ['Enter', 13, '\r'], ' ': ['Space', 32, ' ']};
        const [code, keyCode, text] = named[key] || ['Key' + key.toUpperCase(), key.toUpperCase().charCodeAt(0), key];
        const common = {key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode};
        await this.page('Input.dispatchKeyEvent', {type: text ? 'keyDown' : 'rawKeyDown', text, ...common});
        await this.page('Input.dispatchKeyEvent', {type: 'keyUp', ...common});
    }

    // The accessibility tree as DevTools has it: {name, role, description} of every node not
    // ignored whose name is one of `names`.
    async ax(names) {
        const {nodes} = await this.page('Accessibility.getFullAXTree');
        return nodes.filter((n) => !n.ignored && names.includes(n.name?.value))
            .map((n) => ({name: n.name.value, role: n.role?.value, description: n.description?.value ?? ''}));
    }

    // Another tab in front of the page's (a new target opens in front): the page is hidden.
    async hide() {
        await this.page('Page.enable');  // attached to the page's target before there are two
        ({targetId: this.other} = await this.send('Target.createTarget', {url: 'about:blank'}));
    }

    // The other tab closed: the page's tab is in front again.
    async show() {
        if (this.other) await this.send('Target.closeTarget', {targetId: this.other});
        this.other = null;
        await this.page('Page.bringToFront');
    }
}
