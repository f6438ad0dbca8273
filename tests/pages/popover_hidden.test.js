'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, setHidden, timers, calls, text } = require('./harness.js');
const { dashboard } = require('./fixtures.js');

// The redraw timers of the two countdowns, each second.
const SHOWN = [{ in: 1000, repeat: true }, { in: 1000, repeat: true }];
const wake = (ms) => [{ in: ms, repeat: false }];

describe('popover page in a hidden window', () => {
    const session = pageSession();
    const reported = (page) => calls(page, 'handleIntervalElapsed');

    it('wakes only at the end of each period, reports it, and redraws at once when shown again', async () => {
        const page = await session.open('popover.html', dashboard());
        assert.deepEqual(await timers(page), SHOWN);
        await advance(page, 100 * 1000);
        await setHidden(page, true);
        assert.deepEqual(await timers(page), wake(500 * 1000));
        await advance(page, 499 * 1000);
        // Nothing is drawn meanwhile.
        assert.equal(await text(page, '#tickets-countdown'), '08 : 19');
        assert.deepEqual(await reported(page), []);
        await advance(page, 1000);
        assert.deepEqual(await reported(page), [[600]]);
        assert.equal((await calls(page, 'fetchTicketsSummary')).length, 2);
        assert.deepEqual(await timers(page), wake(600 * 1000));
        await advance(page, 2 * 600 * 1000 + 30 * 1000);
        assert.deepEqual(await reported(page), [[600], [600], [600]]);
        await setHidden(page, false);
        assert.equal(await text(page, '#tickets-countdown'), '09 : 29');
        assert.deepEqual(await timers(page), SHOWN);
        await advance(page, 569 * 1000);
        assert.equal((await reported(page)).length, 3);
        await advance(page, 1000);
        assert.equal((await reported(page)).length, 4);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('a wake that comes late credits the period once and the next one keeps its time', async () => {
        const page = await session.open('popover.html', dashboard());
        await setHidden(page, true);
        // The page is woken 10 s after the period ended.
        await advance(page, 610 * 1000, 610 * 1000);
        assert.deepEqual(await reported(page), [[600]]);
        assert.deepEqual(await timers(page), wake(590 * 1000));
        await page.close();
    });

    // WebKitGTK wakes a hidden page's timers on one-second marks, so each comes up to a second
    // late, however long the page stays hidden; every wake that late, and later, is paid in full.
    for (const every of [1000, 2000, 9000]) {
        it(`an hour hidden, its wake-ups up to ${every / 1000} s late: every period paid in full`, async () => {
            const page = await session.open('popover.html', dashboard());
            await setHidden(page, true);
            await advance(page, 3600 * 1000 + 9000, every);
            assert.deepEqual(await reported(page), Array(6).fill([600]));
            await setHidden(page, false);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 50');
            await page.close();
        });
    }

    it('a wake far later than it was set for (the program stopped): its time and the slack only', async () => {
        const page = await session.open('popover.html', dashboard());
        const slack = await page.evaluate(() => TIMER_SLACK_MS);
        await setHidden(page, true);
        await advance(page, 700 * 1000, 700 * 1000);
        assert.deepEqual(await reported(page), [[600]]);
        assert.deepEqual(await timers(page), wake(600 * 1000 - slack));
        await page.close();
    });

    for (const [name, answers] of [
        ['paused', { getMiningStatus: true }],
        ['nobody signed in', { isLoggedIn: false }],
    ]) {
        it(`${name}: no timer at all while hidden, and nothing reported`, async () => {
            const page = await session.open('popover.html', dashboard(answers));
            await setHidden(page, true);
            assert.deepEqual(await timers(page), []);
            await advance(page, 3600 * 1000);
            assert.deepEqual(await reported(page), []);
            await setHidden(page, false);
            assert.deepEqual(await timers(page), SHOWN);
            await page.close();
        });
    }

    it('a pause while hidden ends the wake; the end of the pause sets it for the time left', async () => {
        const page = await session.open('popover.html', dashboard());
        await setHidden(page, true);
        await advance(page, 200 * 1000);
        await page.evaluate(() => togglePausing(true));
        assert.deepEqual(await timers(page), []);
        await advance(page, 3600 * 1000);
        await page.evaluate(() => togglePausing(false));
        assert.deepEqual(await timers(page), wake(400 * 1000));
        await advance(page, 400 * 1000);
        assert.deepEqual(await reported(page), [[600]]);
        await page.close();
    });

    it('loaded into a hidden window (started at login): only the wake, and it reports the period', async () => {
        const page = await session.open('popover.html', dashboard(), undefined, { hidden: true });
        assert.deepEqual(await timers(page), wake(600 * 1000));
        await advance(page, 600 * 1000);
        assert.deepEqual(await reported(page), [[600]]);
        await setHidden(page, false);
        assert.deepEqual(await timers(page), SHOWN);
        assert.equal(await text(page, '#tickets-countdown'), '09 : 59');
        await page.close();
    });

    it('the drawing countdown and the chart stop while hidden and catch up at once when shown', async () => {
        const page = await session.open('popover.html', dashboard());
        const chart = JSON.stringify({ data: { labels: ['12:00'], datasets: [{ data: [1] }, { data: [2] }] },
            unitsMaxValue: 100, unitsStepCount: 4 });
        await page.evaluate((j) => { Chart.defaults.global.animation = false; showCpuUsage(j); }, chart);
        assert.equal(await text(page, '.next-drawing-countdown'), '03 : 04 : 05');
        await setHidden(page, true);
        await advance(page, 10 * 60 * 1000);
        assert.deepEqual(await calls(page, 'updateResourceUsageChart'), []);
        assert.equal(await text(page, '.next-drawing-countdown'), '03 : 04 : 05');
        await setHidden(page, false);
        assert.equal((await calls(page, 'updateResourceUsageChart')).length, 1);
        assert.equal(await text(page, '.next-drawing-countdown'), '03 : 03 : 55');
        // Then the chart refreshes each minute again.
        await advance(page, 60 * 1000);
        assert.equal((await calls(page, 'updateResourceUsageChart')).length, 2);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
