'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, calls, text, screenshot } = require('./harness.js');

describe('onboarding page', () => {
    const session = pageSession();

    it('clicks on the left half do nothing; two on the right end it', async () => {
        const page = await session.open('onboarding.html', { show: 1 });
        assert.deepEqual(await calls(page, 'show'), [[440, 600]]);
        assert.equal(await text(page, 'p.current'),
            'Win points and a weekly sweepstakes in exchange for a bit of your idle processing power');
        await page.waitForFunction(() => document.getElementById('screen').complete);
        await screenshot(page, 'onboarding-1');
        await page.mouse.click(100, 300);
        await page.mouse.click(220, 300);
        assert.equal(await text(page, '#next-text'), 'Next');
        assert.equal(await page.getAttribute('#desc_1', 'class'), 'current');
        await page.mouse.click(330, 300);
        assert.equal(await page.getAttribute('#desc_1', 'class'), '');
        assert.equal(await text(page, 'p.current'), 'Check our offers tab for additional ways to earn points');
        assert.match(await page.getAttribute('#screen', 'src'), /UI_IMG\/onboarding_2\.png$/);
        assert.equal(await text(page, '#next-text'), 'Play');
        assert.deepEqual(await calls(page, 'endOnboarding'), []);
        await page.waitForFunction(() => document.getElementById('screen').complete);
        await screenshot(page, 'onboarding-2');
        await page.mouse.click(10, 500);
        assert.deepEqual(await calls(page, 'endOnboarding'), []);
        await page.mouse.click(400, 560);
        assert.deepEqual(await calls(page, 'endOnboarding'), [[]]);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('scales the body by the level "show" returns', async () => {
        const page = await session.open('onboarding.html', { show: 1.25 });
        assert.equal(await page.evaluate(() => document.body.style.transform), 'scale(1.25, 1.25)');
        await page.close();
    });
});
