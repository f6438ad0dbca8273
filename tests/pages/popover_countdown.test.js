'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, calls, text, screenshot } = require('./harness.js');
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
            ['a period beyond ten minutes (reports capped at 600)', 900, '14 : 59', 600],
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
});
