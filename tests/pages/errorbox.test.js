'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, calls, text, screenshot } = require('./harness.js');

// The message the program hands over for a failed start of Orbelin.
const LAUNCH_MESSAGE = '\n            An error has occurred while launching Orbelin. Please try again. <br><br>' +
    '\n            If the problem persists try reinstalling the application or contact support ' +
    '<button id="link">here</button>.\n        ';

describe('error box page', () => {
    const session = pageSession();

    it('shows the program\'s message at the scale it gets; "here" opens support, "Ok" closes', async () => {
        const page = await session.open('errorbox.html', { show: 2, getErrorMessage: LAUNCH_MESSAGE });
        assert.deepEqual(await calls(page, 'show'), [[482, 362]]);
        assert.equal(await page.evaluate(() => document.body.style.transform), 'scale(2, 2)');
        const message = (await text(page, '#message')).replace(/\s+/g, ' ').trim();
        assert.equal(message, 'An error has occurred while launching Orbelin. Please try again. ' +
            'If the problem persists try reinstalling the application or contact support here.');
        assert.equal(await page.locator('#message br').count(), 2);
        await screenshot(page, 'errorbox');
        await page.click('#link');
        assert.equal((await calls(page, 'openContactUsUrl')).length, 1);
        assert.deepEqual(await calls(page, 'close'), []);
        await page.click('#ok');
        assert.equal((await calls(page, 'close')).length, 1);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('without a message it keeps its own text, and its link still works', async () => {
        const page = await session.open('errorbox.html', { show: 1, getErrorMessage: '' });
        assert.match(await text(page, '#message'), /^An error has occurred while launching app\. Please try again\./);
        await page.click('#link');
        assert.equal((await calls(page, 'openContactUsUrl')).length, 1);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
