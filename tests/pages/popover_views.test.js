'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, calls, text, screenshot } = require('./harness.js');
const { NOW, INJECTED, dashboard, offer, visible, view } = require('./fixtures.js');

describe('popover page', () => {
    const session = pageSession();

    describe('numbers', () => {
        it('thousands separators, "1 Point" and "2.5 Points"', async () => {
            const page = await session.open('popover.html', dashboard({
                fetchPointsSummary: 1234567.25,
                getLoginNotificationInfo: JSON.stringify([{ company: 'Old', points: 7 }, { company: 'Quintar', points: 1 }]),
                getNewOffers: JSON.stringify([offer('o1')]),
            }));
            assert.equal(await text(page, '#points-counter'), '1,234,567.25');
            assert.equal(await text(page, '#tickets-today'), '12,345');
            assert.equal(await text(page, '#tickets-total'), '1,234,567');
            assert.equal(await text(page, '.weekly-points-prize'), '25,000');
            assert.equal(await text(page, '#login-points'), '1 Point');
            assert.equal(await text(page, '#login-partner'), 'Quintar');
            assert.equal(await page.locator('#login-notification').evaluate((e) => e.style.display), 'flex');
            assert.equal(await text(page, '.next-drawing-countdown'), '03 : 04 : 05');
            await page.click('#offers-tab');
            assert.equal(await text(page, '#offer-points'), '+2.5 Points');
            assert.equal(await text(page, '#offer-points-verb'), 'received ');
            assert.equal(await visible(page, '#offer-login-hint'), false);
            await page.close();
        });

        it('streak power-ups: badges, dates and rewards', async () => {
            const page = await session.open('popover.html', dashboard({
                getPowerUpsInfo: JSON.stringify({
                    oneDayStreak: { progress: 1, accomplishedAt: '03/02/2022', reward: 1 },
                    threeDaysStreak: { progress: 2, accomplishedAt: '', reward: 1.5 },
                    sevenDaysStreak: { progress: 0, accomplishedAt: '', reward: 2.0 },
                }),
            }));
            await page.click('#power-ups-tab');
            assert.equal(await view(page), 'power-up');
            assert.match(await page.getAttribute('#power-up-1-badge', 'src'), /UI_IMG\/day-1-1\.png$/);
            assert.match(await page.getAttribute('#power-up-3-badge', 'src'), /UI_IMG\/day-3-2\.png$/);
            assert.match(await page.getAttribute('#power-up-7-badge', 'src'), /UI_IMG\/day-7-disabled\.png$/);
            assert.equal(await text(page, '#power-up-1-achieved'), 'Achieved on: 03/02/2022');
            assert.equal(await text(page, '#power-up-3-achieved'), '');
            assert.deepEqual([await text(page, '#power-up-1-reward'), await text(page, '#power-up-3-reward'),
                await text(page, '#power-up-7-reward')], ['1 point', '1.5 points', '2 points']);
            await page.waitForFunction(() => [...document.images].every((i) => i.complete));
            await screenshot(page, 'power-up');
            await page.close();
        });

        it('the weekly winner view and "Continue"', async () => {
            const page = await session.open('popover.html', dashboard({ getWeeklyWinPoints: 12500 }));
            assert.equal(await view(page), 'winner');
            assert.equal(await text(page, '.winner .weekly-points-prize'), '12,500');
            await screenshot(page, 'winner');
            await page.click('#winner-continue');
            assert.equal(await view(page), 'rewards');
            await page.close();
        });
    });

    describe('offers', () => {
        it('several offers: the last new one is on show and only it is reported shown; a claim succeeds', async () => {
            const page = await session.open('popover.html', dashboard({
                getNewOffers: JSON.stringify([offer('o1'), offer('o2'), offer('o3', { conversion_points: 1 })]),
                getClaimedOffers: JSON.stringify([offer('c1')]),
                claimOffer: JSON.stringify({ success: true }),
            }));
            await page.click('#offers-tab');
            assert.equal(await view(page), 'offers');
            assert.deepEqual(await calls(page, 'sendShownOfferEvent'), [['o3']]);
            assert.equal(await text(page, '#offer-title'), 'Offer o3');
            assert.equal(await visible(page, '#offer-claimed'), false);
            assert.equal(await visible(page, '#offer-claim'), true);
            assert.equal(await visible(page, '#footer'), false);
            // Only new offers for a tab press of a signed-out page state; signed in shows claimed too.
            await page.evaluate(() => showOffers(false));
            assert.deepEqual(await calls(page, 'sendShownOfferEvent'), [['o3'], ['o3']]);
            assert.equal(await text(page, '#offer-title'), 'Offer o3');
            assert.equal(await text(page, '#offer-points'), '+1 Point');
            assert.equal(await page.isDisabled('#claim-button'), true);
            await page.waitForFunction(() => [...document.images].every((i) => i.complete));
            await screenshot(page, 'offers');
            await page.click('#offer-action');
            assert.deepEqual(await calls(page, 'goToPartnerWebPage'), [['o3', 'https://partner.example/o3']]);
            assert.equal(await page.isDisabled('#claim-button'), false);
            const pointsBefore = (await calls(page, 'fetchPointsSummary')).length;
            await page.click('#claim-button');
            assert.deepEqual(await calls(page, 'claimOffer'), [['o3']]);
            assert.equal(await visible(page, '#offer-claimed'), true);
            assert.equal(await visible(page, '#offer-claim'), false);
            assert.equal((await calls(page, 'fetchPointsSummary')).length, pointsBefore + 1);
            // Having opened the partner's page, "Rewards" returns to the offers once.
            await page.click('#rewards-tab');
            assert.equal(await view(page), 'offers');
            await page.click('#rewards-tab');
            assert.equal(await view(page), 'rewards');
            await page.close();
        });

        for (const [name, fresh, claimed, all, shown, isClaimed] of [
            ['a claimed offer gives way to a new one', ['n1'], ['c1'], true, 'n1', false],
            ['a new offer that came after a claim is on show', ['n1', 'n2'], ['c1', 'c2'], true, 'n2', false],
            ['only claimed offers: the last claimed one, as claimed', [], ['c1', 'c2'], true, 'c2', true],
            ['signed out: claimed offers are not asked for', ['n1'], ['c1'], false, 'n1', false],
        ]) {
            it(name, async () => {
                const page = await session.open('popover.html', dashboard({
                    getNewOffers: JSON.stringify(fresh.map((id) => offer(id))),
                    getClaimedOffers: JSON.stringify(claimed.map((id) => offer(id))),
                }));
                await page.evaluate((a) => showOffers(a), all);
                assert.equal(await view(page), 'offers');
                assert.equal(await text(page, '#offer-title'), 'Offer ' + shown);
                assert.equal(await visible(page, '#offer-claimed'), isClaimed);
                assert.equal(await visible(page, '#offer-claim'), !isClaimed);
                assert.deepEqual(await calls(page, 'sendShownOfferEvent'), [[shown]]);
                assert.equal((await calls(page, 'getClaimedOffers')).length, all ? 1 : 0);
                await page.close();
            });
        }

        it('a failed claim opens the error dialog with the program\'s text', async () => {
            const page = await session.open('popover.html', dashboard({
                isLoggedIn: { sequence: [true, false] },
                getNewOffers: JSON.stringify([offer('o1')]),
                claimOffer: JSON.stringify({ success: false, error: 'Please make sure you have Downloaded and Installed the app' }),
            }));
            await page.click('#offers-tab');
            assert.equal(await text(page, '#offer-points-verb'), 'will receive ');
            assert.equal(await visible(page, '#offer-login-hint'), true);
            await page.click('#offer-action');
            await page.click('#claim-button');
            await advance(page, 1000);
            assert.equal(await text(page, '.sweet-alert h2'), 'Error claiming the reward');
            assert.equal(await text(page, '.sweet-alert p'), 'Please make sure you have Downloaded and Installed the app');
            assert.equal(await text(page, '.sweet-alert button.confirm'), 'Ok');
            assert.equal(await visible(page, '.sweet-alert .sa-error'), true);
            await screenshot(page, 'offer-claim-error');
            assert.equal(await visible(page, '#offer-claimed'), false);
            await page.close();
        });

        // The body carries the view's name as its class, as the view's own block does: a view's
        // rules must style only its block, never the header, tabs and footer around it.
        it('every view styles only its own block', async () => {
            const page = await session.open('popover.html', dashboard());
            const styles = () => page.evaluate(() => {
                // The frame around the views (#content) may change with the view, as the offers
                // take the footer's place.
                const feed = document.getElementById('feed');
                return Array.from(document.querySelectorAll('body *'))
                    .filter((e) => e.closest('#feed') === null && !e.contains(feed))
                    .map((e) => {
                        const s = getComputedStyle(e);
                        return [e.tagName, e.id, e.className, s.width, s.height, s.marginTop, s.marginLeft,
                            s.opacity, s.fontSize, s.position, s.color].join(' ');
                    });
            });
            await page.evaluate(() => { document.body.className = 'rewards'; });
            const before = await styles();
            assert.ok(before.some((line) => line.startsWith('IMG')), 'the header has images');
            for (const name of ['playwall', 'winner', 'offers', 'offer-placeholder', 'power-up', 'login']) {
                await page.evaluate((n) => { document.body.className = n; }, name);
                assert.deepEqual(await styles(), before, name);
            }
            await page.close();
        });

        it('no offers: the placeholder', async () => {
            const page = await session.open('popover.html', dashboard());
            await page.click('#offers-tab');
            assert.equal(await view(page), 'offer-placeholder');
            assert.equal((await text(page, '.offer-placeholder p')).trim(),
                'Come back soon! We’re working on bringing you the best offers.');
            await screenshot(page, 'offer-placeholder');
            await page.close();
        });
    });
});
