'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, stall, calls, text, screenshot } = require('./harness.js');
const { NOW, INJECTED, dashboard, offer, visible, view } = require('./fixtures.js');

describe('popover page', () => {
    const session = pageSession();

    describe('charts', () => {
        const chartJson = (max, steps) => JSON.stringify({
            data: { labels: ['12:00', '12:05', '12:10', '12:15', '12:20', '12:25', '12:30'], datasets: [
                { label: 'Your device', data: [22, 30, 28, 35, 31, 26, 24], borderColor: '#d1d3d9',
                    backgroundColor: '#d1d3d9', borderWidth: 0, pointRadius: 0 },
                { label: 'Orbelin', data: [40, 45, 50, 48, 52, 47, 44], borderColor: '#5d45dc',
                    backgroundColor: '#5d45dc', borderWidth: 0, pointRadius: 0 }] },
            unitsMaxValue: max, unitsStepCount: steps });

        it('scale options without duplicates; the usage view and its buttons', async () => {
            const page = await session.open('popover.html', dashboard());
            assert.equal(await page.locator('#chartScale option').count(), 0);
            await page.evaluate(() => {
                addChartScaleOption('Hour', 1); addChartScaleOption('Day', 2); addChartScaleOption('Hour', 1);
                addChartScaleOption('Week', 3); addChartScaleOption('Day', 2);
            });
            assert.deepEqual(await page.locator('#chartScale option').evaluateAll((o) => o.map((x) => x.text + '=' + x.value)),
                ['Hour=1', 'Day=2', 'Week=3']);
            assert.equal(await visible(page, '#usage-button'), true);
            await page.click('#usage-button');
            assert.deepEqual(await calls(page, 'showCpuUsage'), [[false]]);
            await page.evaluate((j) => { Chart.defaults.global.animation = false; showCpuUsage(j); }, chartJson(200, 4));
            assert.equal(await view(page), 'usage');
            assert.equal(await visible(page, '#feed'), false);
            assert.equal(await page.isDisabled('#cpu-button'), true);
            assert.equal(await page.isDisabled('#usage-button'), true);
            assert.equal(await page.isDisabled('#memory-button'), false);
            const ticks = await page.evaluate(() => usageChart.options.scales.yAxes[0].ticks);
            assert.equal(ticks.max, 200);
            assert.equal(ticks.stepSize, 50);
            await page.selectOption('#chartScale', '3');
            assert.deepEqual(await calls(page, 'chartScaleChanged'), [['3']]);
            await advance(page, 60000);
            assert.equal((await calls(page, 'updateResourceUsageChart')).length, 1);
            // By the clock: late fires refresh no sooner than a minute; a burst after a gap, once.
            await advance(page, 58000, 2000);
            assert.equal((await calls(page, 'updateResourceUsageChart')).length, 1);
            await advance(page, 2000, 2000);
            assert.equal((await calls(page, 'updateResourceUsageChart')).length, 2);
            await stall(page, 10 * 60000, 4);
            assert.equal((await calls(page, 'updateResourceUsageChart')).length, 3);
            await page.evaluate((j) => updateChart(j), chartJson(0, 4));
            const after = await page.evaluate(() => ({ max: usageChart.options.scales.yAxes[0].ticks.max,
                step: usageChart.options.scales.yAxes[0].ticks.stepSize, device: usageChart.data.datasets[0].data.length }));
            assert.deepEqual(after, { max: 1, step: 0.25, device: 7 });
            await page.evaluate((j) => updateChart(j), chartJson(100, 4));
            await screenshot(page, 'usage');
            await page.evaluate((j) => showMemoryUsage(j), chartJson(16, 4));
            assert.equal(await page.isDisabled('#memory-button'), true);
            assert.equal(await page.isDisabled('#cpu-button'), false);
            await page.click('#powered-by');
            assert.equal((await calls(page, 'openTab')).length, 1);
            assert.deepEqual(page.errors, []);
            await page.close();
        });

        it('"unitsMaxValue" 0 and no step count draw a chart', async () => {
            const page = await session.open('popover.html', dashboard());
            await page.evaluate((j) => { Chart.defaults.global.animation = false; showGpuUsage(j); }, chartJson(0, 0));
            const ticks = await page.evaluate(() => usageChart.options.scales.yAxes[0].ticks);
            assert.equal(ticks.max, 1);
            assert.equal(ticks.stepSize, undefined);
            assert.deepEqual(page.errors, []);
            await page.close();
        });
    });

    describe('resilience', () => {
        for (const bad of ['', '{"today": 1', 'null']) {
            it(`every JSON answer ${JSON.stringify(bad)} leaves the page working`, async () => {
                const page = await session.open('popover.html', dashboard({
                    fetchTicketsSummary: bad, fetchSweepstakesSummary: bad, getLoginNotificationInfo: bad,
                    getPartners: bad, getUsers: bad, getNewOffers: bad, getClaimedOffers: bad, getPowerUpsInfo: bad,
                    logIn: bad, claimOffer: bad, fetchPointsSummary: undefined,
                }));
                assert.deepEqual(page.errors, []);
                assert.equal(await view(page), 'rewards');
                await advance(page, 3000);
                await page.click('#offers-tab');
                assert.equal(await view(page), 'offer-placeholder');
                await page.click('#power-ups-tab');
                await page.click('#login-tab');
                assert.equal(await view(page), 'login');
                await page.evaluate((b) => { showCpuUsage(b); updateChart(b); }, bad);
                assert.equal(await view(page), 'usage');
                await page.click('#rewards-tab');
                assert.equal(await view(page), 'rewards');
                assert.equal(await text(page, '#points-counter'), '0');
                assert.deepEqual(page.errors, []);
                await page.close();
            });
        }
    });

    describe('injection', () => {
        it('markup in an offer, a user name and a sweepstake title makes no bridge call', async () => {
            const page = await session.open('popover.html', dashboard({
                fetchSweepstakesSummary: JSON.stringify({ endTimeUtcSec: NOW / 1000 + 86400, reward: INJECTED }),
                getLoginNotificationInfo: JSON.stringify([{ company: INJECTED, points: 3 }]),
                getUsers: JSON.stringify([{ userId: INJECTED, userStatus: 1, partnerId: 'q1', partnerName: INJECTED }]),
                getNewOffers: JSON.stringify([offer('o1', { title: INJECTED, details: '<p>ok</p>' + INJECTED,
                    action_button_text: INJECTED, banner: 'javascript:external.openTab("injected")' })]),
                getPartners: JSON.stringify([{ id: 'q1', title: 'Q', logo: 'UI_IMG/quintar.png', signupUrl: '',
                    form: "<input id='partner-input' class='login-input'>" + INJECTED }]),
            }));
            await page.click('#offers-tab');
            await page.click('#login-tab');
            await advance(page, 2000);
            await page.waitForTimeout(300);
            const opened = (await calls(page, 'openTab')).filter((a) => String(a[0]).includes('injected'));
            assert.deepEqual(opened, []);
            assert.equal(await page.evaluate(() => document.querySelectorAll('[onerror]').length), 0);
            assert.equal(await text(page, '.weekly-points-prize'), INJECTED);
            assert.equal(await text(page, '.user-label'), `${INJECTED} - User ID: ${INJECTED}`);
            assert.equal(await page.locator('#partner-form #partner-input').count(), 1);
            assert.deepEqual(page.errors, []);
            await page.close();
        });
    });
});
