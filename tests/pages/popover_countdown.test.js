'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, stall, setWallClock, calls, text, screenshot } = require('./harness.js');
const { NOW, INJECTED, dashboard, offer, visible, view } = require('./fixtures.js');

describe('popover page', () => {
    const session = pageSession();

    describe('ticket countdown', () => {
        it('starts at 09 : 59, moves each second and reports 600 once per period', async () => {
            const page = await session.open('popover.html', dashboard());
            assert.equal(await view(page), 'rewards');
            assert.equal(await text(page, '#tickets-countdown'), '09 : 59');
            await advance(page, 1000);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 58');
            await advance(page, 598 * 1000);
            assert.equal(await text(page, '#tickets-countdown'), '00 : 00');
            assert.deepEqual(await calls(page, 'handleIntervalElapsed'), []);
            await advance(page, 1000);
            assert.deepEqual(await calls(page, 'handleIntervalElapsed'), [[600]]);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 59');
            await advance(page, 600 * 1000);
            assert.deepEqual(await calls(page, 'handleIntervalElapsed'), [[600], [600]]);
            // Each period refreshes the numbers.
            assert.equal((await calls(page, 'fetchTicketsSummary')).length, 3);
            assert.deepEqual(page.errors, []);
            await screenshot(page, 'rewards');
            await page.close();
        });

        for (const [name, updateSec, start, reported] of [
            ['a period of 90 s', 90, '01 : 29', 90],
            // The program owns the period and its cap; the page reports the period it counted.
            ['a period beyond ten minutes', 900, '14 : 59', 900],
        ]) {
            it(name, async () => {
                const page = await session.open('popover.html', dashboard({
                    fetchTicketsSummary: JSON.stringify({ count: 100, updateSec, today: 0, yesterday: 0, thisWeek: 0, total: 0 }),
                }));
                assert.equal(await text(page, '#tickets-countdown'), start);
                await advance(page, (updateSec - 1) * 1000);
                assert.deepEqual(await calls(page, 'handleIntervalElapsed'), []);
                await advance(page, 1000);
                assert.deepEqual(await calls(page, 'handleIntervalElapsed'), [[reported]]);
                assert.equal(await text(page, '#tickets-countdown'), start);
                await page.close();
            });
        }

        const reported = (page) => calls(page, 'handleIntervalElapsed');

        it('late fires, every 2 s: each period credited once when its time has passed, never early', async () => {
            const page = await session.open('popover.html', dashboard());
            await advance(page, 10 * 1000, 2000);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 49');
            for (let n = 1; n <= 3; ++n) {
                await advance(page, 600 * 1000 - 10 * 1000 - 2000, 2000);
                assert.equal((await reported(page)).length, n - 1, `before period ${n} ends`);
                await advance(page, 2000, 2000);
                assert.deepEqual(await reported(page), Array(n).fill([600]), `period ${n}`);
                await advance(page, 10 * 1000, 2000);
            }
            assert.equal(await text(page, '#tickets-countdown'), '09 : 49');
            assert.deepEqual(page.errors, []);
            await page.close();
        });

        it('a burst of fires after a gap within the slack credits the gap once', async () => {
            const page = await session.open('popover.html', dashboard());
            await advance(page, 590 * 1000);
            // Ten seconds without a fire, then ten fires at once.
            await stall(page, 10 * 1000, 10);
            assert.deepEqual(await reported(page), [[600]]);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 59');
            assert.equal((await calls(page, 'fetchTicketsSummary')).length, 2);
            await advance(page, 599 * 1000, 2000);
            assert.equal((await reported(page)).length, 1);
            await advance(page, 1000);
            assert.equal((await reported(page)).length, 2);
            await page.close();
        });

        // The page's clock runs on while the program is stopped; its 1 s timer then fires once,
        // or several times at once, long after it was due.
        it('a gap far longer than the timer (the program stopped) counts the timer and its slack only', async () => {
            const page = await session.open('popover.html', dashboard());
            const slack = await page.evaluate(() => TIMER_SLACK_MS);
            assert.ok(slack >= 10 * 1000 && slack < 30 * 1000, `slack ${slack}`);
            await advance(page, 100 * 1000);
            await stall(page, 30 * 1000, 1);
            const counted = 100 + 1 + slack / 1000;
            const shown = (s) => [Math.floor(s / 60), s % 60].map((n) => String(n).padStart(2, '0')).join(' : ');
            assert.equal(await text(page, '#tickets-countdown'), shown(599 - counted));
            // Stopped an hour, then five fires at once.
            await stall(page, 3600 * 1000, 5);
            assert.deepEqual(await reported(page), []);
            assert.equal(await text(page, '#tickets-countdown'), shown(599 - 2 * counted + 100));
            await advance(page, (600 - (2 * counted - 100) - 1) * 1000);
            assert.deepEqual(await reported(page), []);
            await advance(page, 1000);
            assert.deepEqual(await reported(page), [[600]]);
            await page.close();
        });

        it('time the page spends waiting in a call to the program counts', async () => {
            const page = await session.open('popover.html', dashboard({ handleIntervalElapsed: { takesMs: 40 * 1000 } }));
            await advance(page, 600 * 1000);
            assert.deepEqual(await reported(page), [[600]]);
            await advance(page, 1000);
            // The 40 s of the call and the second after it.
            assert.equal(await text(page, '#tickets-countdown'), '09 : 18');
            await page.close();
        });

        it('the time before a pause counts, the time paused does not, however the fires come', async () => {
            const page = await session.open('popover.html', dashboard());
            await advance(page, 100 * 1000, 2000);
            await page.evaluate(() => togglePausing(true));
            await stall(page, 3600 * 1000, 3);
            assert.equal(await text(page, '#tickets-countdown'), '08 : 19');
            await page.evaluate(() => togglePausing(false));
            await advance(page, 499 * 1000, 2000);
            assert.deepEqual(await reported(page), []);
            await advance(page, 1000);
            assert.deepEqual(await reported(page), [[600]]);
            await page.close();
        });

        it('a change of the wall clock neither adds nor removes time, nor does a sleep', async () => {
            const page = await session.open('popover.html', dashboard());
            await advance(page, 300 * 1000);
            // After a sleep the wall clock has moved on and the monotonic one has not.
            await setWallClock(page, NOW + 7 * 86400 * 1000);
            await advance(page, 1000);
            assert.equal(await text(page, '#tickets-countdown'), '04 : 58');
            await setWallClock(page, NOW - 86400 * 1000);
            await advance(page, 298 * 1000);
            assert.deepEqual(await reported(page), []);
            await advance(page, 1000);
            assert.deepEqual(await reported(page), [[600]]);
            await page.close();
        });

        it('stands still while paused and goes on after "Enable"', async () => {
            const page = await session.open('popover.html', dashboard({ getMiningStatus: true }));
            assert.equal(await view(page), 'playwall');
            assert.equal(await text(page, '#toggle-mining-text'), 'Disabled');
            assert.match(await page.getAttribute('#mining-status', 'style'), /#fe1f1f/);
            await advance(page, 700 * 1000);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 59');
            assert.deepEqual(await calls(page, 'handleIntervalElapsed'), []);
            await screenshot(page, 'playwall');
            await page.click('#enable-link');
            assert.deepEqual(await calls(page, 'togglePausing'), [[false]]);
            // The program answers by switching the page.
            await page.evaluate(() => togglePausing(false));
            assert.equal(await view(page), 'rewards');
            assert.equal(await page.getAttribute('#mining-status', 'style'), null);
            await advance(page, 2000);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 57');
            // The header switch asks for the other state.
            await page.click('#toggle-mining');
            assert.deepEqual(await calls(page, 'enableComputations'), [[false]]);
            await page.close();
        });

        it('flags answered as 1 and 0 count as true and false', async () => {
            const page = await session.open('popover.html', dashboard({ isLoggedIn: 1, getMiningStatus: 0 }));
            assert.equal(await view(page), 'rewards');
            await advance(page, 600 * 1000);
            assert.deepEqual(await calls(page, 'handleIntervalElapsed'), [[600]]);
            await page.close();
        });

        it('never counts while signed out; the rewards tab leads to the login view', async () => {
            const page = await session.open('popover.html', dashboard({ isLoggedIn: false }));
            assert.equal(await view(page), 'login');
            await advance(page, 1300 * 1000);
            assert.deepEqual(await calls(page, 'handleIntervalElapsed'), []);
            await page.click('#rewards-tab');
            assert.equal(await view(page), 'login');
            await page.close();
        });
    });
    describe('drawing countdown', () => {
        const summary = (endSec) => JSON.stringify({ endTimeUtcSec: endSec, reward: '25000' });

        const shownTime = (leftSec) => [Math.floor(leftSec / 86400), Math.floor((leftSec % 86400) / 3600),
            Math.floor((leftSec % 3600) / 60)].map((n) => String(n).padStart(2, '0')).join(' : ');

        it('after a drawing it asks again after 1, 2, 4 ... s, then at most once a minute, until a drawing ahead comes', async () => {
            const ended = NOW / 1000 + 90;
            const next = NOW / 1000 + 7 * 86400;
            const page = await session.open('popover.html', dashboard({
                fetchSweepstakesSummary: { sequence: [...Array(11).fill(summary(ended)), summary(next)] },
            }));
            const asks = async () => (await calls(page, 'fetchSweepstakesSummary')).length;
            assert.equal(await text(page, '.next-drawing-countdown'), '00 : 00 : 01');
            assert.equal(await asks(), 1);
            await advance(page, 89 * 1000);
            assert.equal(await asks(), 1);
            // At the end, then after waits of 1, 2, 4, 8, 16, 32 and 60 s.
            const expected = [[1000, 2], [1000, 3], [2000, 4], [4000, 5], [8000, 6], [16000, 7], [32000, 8], [60000, 9]];
            for (const [ms, count] of expected) {
                await advance(page, ms - 1);
                assert.equal(await asks(), count - 1, `before ask ${count}`);
                await advance(page, 1);
                assert.equal(await asks(), count, `ask ${count}`);
            }
            // Late fires do not make it ask sooner.
            await advance(page, 58 * 1000, 2000);
            assert.equal(await asks(), 9);
            await advance(page, 2000);
            assert.equal(await asks(), 10);
            await stall(page, 10 * 60 * 1000, 5);
            assert.equal(await asks(), 11);
            await advance(page, 60 * 1000);
            assert.equal(await asks(), 12);
            const at = 90 + 1 + 2 + 4 + 8 + 16 + 32 + 60 + 60 + 600 + 60;
            assert.equal(await text(page, '.next-drawing-countdown'), shownTime(next - (NOW / 1000 + at) - 1));
            await advance(page, 3600 * 1000, 2000);
            assert.equal(await asks(), 12);
            assert.deepEqual(page.errors, []);
            await page.close();
        });

        it('shown at the drawing\'s end, it shows the next drawing at its first ask at or after the end', async () => {
            // The page's second falls 0.4 s before the drawing's: its last fire before the end shows
            // no time left; the backend names the next drawing from the end on.
            const end = NOW / 1000 + 90;
            const next = NOW / 1000 + 7 * 86400;
            const page = await session.open('popover.html', dashboard({
                fetchSweepstakesSummary: { changesAt: end * 1000, before: summary(end), after: summary(next) },
            }), NOW - 400);
            const asks = async () => (await calls(page, 'fetchSweepstakesSummary')).length;
            await advance(page, 89 * 1000);
            assert.equal(await text(page, '.next-drawing-countdown'), '00 : 00 : 00');
            const before = await asks();
            await advance(page, 1000);  // 0.4 s before the end
            assert.equal(await asks(), before + 1);
            assert.equal(await text(page, '.next-drawing-countdown'), '00 : 00 : 00');
            await advance(page, 1000);  // 0.6 s after it
            assert.equal(await asks(), before + 2);
            assert.equal(await text(page, '.next-drawing-countdown'), shownTime(next - end - 2));
            await advance(page, 60 * 1000);
            assert.equal(await asks(), before + 2);
            assert.deepEqual(page.errors, []);
            await page.close();
        });

        // The page's second falls 0.4 s before the drawing's; its ask in the last second before the
        // end starts no wait, so the waits after the end are 1, 2, 4 ... s from the first ask at or
        // after it, whenever the backend names the next drawing.
        for (const [name, namedAfterMs, asksAt] of [
            ['the next drawing named 1.5 s after the end', 1500, [-400, 600, 1600]],
            ['the next drawing named 10 s after the end', 10000, [-400, 600, 1600, 3600, 7600, 15600]],
        ]) {
            it(name, async () => {
                const end = NOW / 1000 + 90;
                const next = NOW / 1000 + 7 * 86400;
                const page = await session.open('popover.html', dashboard({
                    fetchSweepstakesSummary: { changesAt: end * 1000 + namedAfterMs, before: summary(end), after: summary(next) },
                }), NOW - 400);
                const asks = async () => (await calls(page, 'fetchSweepstakesSummary')).length;
                await advance(page, 89 * 1000);
                const before = await asks();
                const last = asksAt[asksAt.length - 1];
                for (let at = -400; at <= last + 60 * 1000; at += 1000) {
                    await advance(page, 1000);
                    const asked = asksAt.filter((t) => t <= at).length;
                    assert.equal(await asks(), before + asked, `${at} ms after the end`);
                    assert.equal(await text(page, '.next-drawing-countdown'),
                        at < last ? '00 : 00 : 00' : shownTime(Math.floor((next * 1000 - end * 1000 - at) / 1000) - 1),
                        `${at} ms after the end`);
                }
                assert.deepEqual(page.errors, []);
                await page.close();
            });
        }
    });
});
