// Serves the pages of resources/ on 127.0.0.1 and opens them in headless Chromium with a
// recording `external` and a clock that only the test moves.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const repo = path.resolve(__dirname, '..', '..');
const binaryDir = process.env.ORBELIN_BINARY_DIR || path.join(repo, 'build', 'pages');
// Pages live in resources/; the npm bundles in the build tree, laid out by resource type.
const roots = [path.join(repo, 'resources'), path.join(binaryDir, 'resources', 'npm')];
const screenshotDir = path.join(binaryDir, 'page-screenshots');
// The program folder in the address: the popover shows its USAGE button only there.
const programFolder = '/orbelin/';

const types = { '.html': 'text/html', '.js': 'application/javascript', '.css': 'text/css',
    '.svg': 'image/svg+xml', '.png': 'image/png' };

function startServer() {
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        const rest = decodeURIComponent(url.pathname).startsWith(programFolder)
            ? decodeURIComponent(url.pathname).slice(programFolder.length) : '';
        if (!rest || rest.includes('..')) {
            res.writeHead(404).end();
            return;
        }
        for (const root of roots) {
            const file = path.join(root, rest);
            if (fs.existsSync(file) && fs.statSync(file).isFile()) {
                res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
                res.end(fs.readFileSync(file));
                return;
            }
        }
        res.writeHead(404).end();
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its scripts. `answers` maps a name to a value, or {sequence: [...]}
// answered in order (the last one repeats), or {takesMs, value}: a call that keeps the page
// waiting that long (both clocks move, no timer fires), or {changesAt, before, after}: `after` once
// the wall clock has reached changesAt (ms), as a backend's answer at a deadline. Every call is
// kept in window.__calls.
// Two clocks that only the test moves: the wall clock (Date) and the monotonic one
// (performance.now); timers run on the monotonic one, as in the browser.
function pageSetup({ answers, startTime, hidden: startHidden }) {
    const RealDate = Date;
    let wall = startTime;
    let mono = 1000;
    let nextId = 1;
    const timers = new Map();
    function FakeDate(...args) {
        if (!new.target) return new RealDate(wall).toString();
        return args.length ? new RealDate(...args) : new RealDate(wall);
    }
    FakeDate.now = () => wall;
    FakeDate.UTC = RealDate.UTC;
    FakeDate.parse = RealDate.parse;
    FakeDate.prototype = RealDate.prototype;
    window.Date = FakeDate;
    Object.defineProperty(window.performance, 'now', { value: () => mono, configurable: true });
    const add = (fn, ms, repeat, args) => {
        const id = nextId++;
        const delay = Math.max(repeat ? 1 : 0, Number(ms) || 0);
        timers.set(id, { at: mono + delay, delay, repeat, fn, args });
        return id;
    };
    window.setTimeout = (fn, ms, ...args) => add(fn, ms, false, args);
    window.setInterval = (fn, ms, ...args) => add(fn, ms, true, args);
    window.clearTimeout = window.clearInterval = (id) => timers.delete(id);
    const move = (ms) => {
        mono += ms;
        wall += ms;
    };
    const fire = (id, t) => {
        if (t.repeat) t.at = mono + t.delay; else timers.delete(id);
        if (typeof t.fn === 'function') t.fn(...t.args);
    };
    // The timers due now, each fired once, in the order they fell due.
    const fireDue = () => {
        const due = [...timers].filter(([, t]) => t.at <= mono).sort((a, b) => a[1].at - b[1].at);
        for (const [id, t] of due) if (timers.get(id) === t) fire(id, t);
    };
    // Moves both clocks by ms. Timers fire on time; with `every`, they fire late instead, as in a
    // hidden view: the page wakes every `every` ms, and a timer that fell due since fires once.
    window.__advance = (ms, every) => {
        if (every) {
            for (let left = ms; left > 0; left -= every) {
                move(Math.min(every, left));
                fireDue();
            }
            return;
        }
        const target = mono + ms;
        for (let guard = 0; guard < 1000000; ++guard) {
            let due = null;
            for (const [id, t] of timers) if (t.at <= target && (!due || t.at < due[1].at)) due = [id, t];
            if (!due) break;
            const [id, t] = due;
            // A timer that fell due while a call kept the page waiting fires at once.
            move(Math.max(0, t.at - mono));
            fire(id, t);
        }
        move(Math.max(0, target - mono));
    };
    // Time passes and no timer fires (a stalled page); then, with `burst`, every repeating timer
    // fires that many times in a row at the same moment.
    window.__stall = (ms, burst = 0) => {
        move(ms);
        for (let i = 0; i < burst; ++i) {
            for (const [id, t] of [...timers]) if (t.repeat && timers.get(id) === t) fire(id, t);
        }
    };
    // The wall clock is set; the monotonic clock does not move.
    window.__setWallClock = (ms) => { wall = ms; };
    // The timers pending now, soonest first: when each falls due (ms from now) and whether it repeats.
    window.__timers = () => [...timers.values()].sort((a, b) => a.at - b.at)
        .map((t) => ({ in: t.at - mono, repeat: t.repeat }));
    // The window's visibility, which only the test changes (a hidden window, as the program's
    // when minimized to the tray).
    let hidden = !!startHidden;
    Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible'), configurable: true });
    Object.defineProperty(document, 'hidden', { get: () => hidden, configurable: true });
    window.__setHidden = (value) => {
        hidden = !!value;
        document.dispatchEvent(new Event('visibilitychange'));
    };
    window.__calls = [];
    window.__answers = answers;
    window.__errors = [];
    const answer = (name) => {
        const a = window.__answers[name];
        if (a && typeof a === 'object' && Array.isArray(a.sequence)) {
            return a.sequence.length > 1 ? a.sequence.shift() : a.sequence[0];
        }
        if (a && typeof a === 'object' && typeof a.changesAt === 'number') {
            return wall >= a.changesAt ? a.after : a.before;
        }
        if (a && typeof a === 'object' && typeof a.takesMs === 'number') {
            move(a.takesMs);
            return a.value;
        }
        return a;
    };
    const bridge = new Proxy({}, {
        get(target, name) {
            if (typeof name !== 'string') return undefined;
            return (...args) => {
                window.__calls.push({ name, args });
                return answer(name);
            };
        },
    });
    Object.defineProperty(window, 'external', { value: bridge, configurable: false, writable: false });
}

class PageSession {
    static async start() {
        const server = await startServer();
        const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbelin-pages-'));
        const context = await chromium.launchPersistentContext(userDataDir, {
            executablePath: '/usr/bin/chromium',
            headless: true,
            viewport: { width: 440, height: 600 },
            args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--no-first-run'],
        });
        fs.mkdirSync(screenshotDir, { recursive: true });
        return new PageSession(server, context, userDataDir);
    }

    constructor(server, context, userDataDir) {
        this.server = server;
        this.context = context;
        this.userDataDir = userDataDir;
        this.base = `http://127.0.0.1:${server.address().port}${programFolder}`;
    }

    async stop() {
        await this.context.close();
        await new Promise((resolve) => this.server.close(resolve));
        fs.rmSync(this.userDataDir, { recursive: true, force: true });
    }

    // Opens `file` with the given answers; the clock starts at `startTime` (ms) and stands still.
    // With `hidden`, the page loads into a hidden window.
    async open(file, answers, startTime = Date.UTC(2026, 0, 5, 12, 0, 0), { hidden = false } = {}) {
        const page = await this.context.newPage();
        page.errors = [];
        page.on('pageerror', (e) => page.errors.push(String(e)));
        await page.addInitScript(pageSetup, { answers, startTime, hidden });
        await page.goto(this.base + file, { waitUntil: 'load' });
        return page;
    }
}

// The suite's browser: started before its first test, closed after its last one.
function pageSession() {
    const { before, after } = require('node:test');
    let session = null;
    before(async () => { session = await PageSession.start(); });
    after(async () => { if (session) await session.stop(); });
    return { open: (...args) => session.open(...args) };
}

const advance = (page, ms, every = 0) => page.evaluate(([n, e]) => window.__advance(n, e), [ms, every]);
const stall = (page, ms, burst = 0) => page.evaluate(([n, b]) => window.__stall(n, b), [ms, burst]);
const setWallClock = (page, ms) => page.evaluate((n) => window.__setWallClock(n), ms);
const setHidden = (page, hidden) => page.evaluate((h) => window.__setHidden(h), hidden);
const timers = (page) => page.evaluate(() => window.__timers());
const calls = (page, name) =>
    page.evaluate((n) => window.__calls.filter((c) => !n || c.name === n).map((c) => c.args), name);
const text = (page, selector) => page.locator(selector).first().textContent();
const screenshot = (page, name) => page.screenshot({ path: path.join(screenshotDir, name + '.png') });

module.exports = { PageSession, pageSession, advance, stall, setWallClock, setHidden, timers, calls, text, screenshot };
