'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSession, advance, calls, text, screenshot } = require('./harness.js');
const { NOW, INJECTED, dashboard, offer, visible, view } = require('./fixtures.js');

// As a user picks a partner: over the list until it has opened to its full height, then a click
// on the entry; a click while the list still opens lands where the entry is not yet shown.
async function choosePartner(page, id) {
    await page.hover('#image-dropdown');
    await page.waitForFunction(() => {
        const dropdown = document.getElementById('image-dropdown');
        return dropdown.getBoundingClientRect().height === parseFloat(dropdown.style.height);
    });
    await page.click(`.partner-entry[data-partner-id="${id}"]`);
}

describe('popover page', () => {
    const session = pageSession();

    describe('sign-in form', () => {
        it('a refused sign-in shows the error line; typing clears it', async () => {
            const page = await session.open('popover.html', dashboard({
                isLoggedIn: false,
                logIn: JSON.stringify({ success: false, error: 'That ID is not a Quintar ID' }),
            }));
            assert.equal(await view(page), 'login');
            assert.equal(await page.getAttribute('#partner-input', 'placeholder'), 'Insert Quintar ID');
            assert.equal(await page.locator('.user-label').count(), 2);
            assert.equal(await text(page, '.user-label'), 'Quintar - User ID: 4411');
            await page.fill('#partner-input', 'x1');
            assert.equal(await page.locator('#login-button').evaluate((e) => e.style.backgroundColor), 'rgb(24, 199, 255)');
            await page.click('#login-button');
            assert.deepEqual(await calls(page, 'logIn'), [['x1', 'q1']]);
            assert.equal(await text(page, '#login-error-msg'), 'That ID is not a Quintar ID');
            assert.notEqual(await page.locator('#partner-input').evaluate((e) => e.style.borderColor), '');
            await screenshot(page, 'login');
            await page.fill('#partner-input', '');
            assert.equal(await text(page, '#login-error-msg'), '');
            assert.equal(await page.locator('#login-button').evaluate((e) => e.style.backgroundColor), 'rgb(49, 34, 86)');
            await page.close();
        });

        it('switching the partner changes the form, the sign-up link and the id sent', async () => {
            const page = await session.open('popover.html', dashboard({
                isLoggedIn: { sequence: [false, false, true] },
                logIn: JSON.stringify({ success: true }),
            }));
            await page.hover('#image-dropdown');
            assert.equal(await page.locator('#image-dropdown').evaluate((e) => e.style.height), '80px');
            await choosePartner(page, 'k2');
            assert.equal(await page.locator('.partner-entry').first().getAttribute('data-partner-id'), 'k2');
            assert.equal(await page.getAttribute('#partner-input', 'placeholder'), 'Insert Kestro ID');
            await page.click('#signup-link');
            assert.deepEqual(await calls(page, 'openTab'), [['https://kestro.example/join']]);
            await page.fill('#partner-input', 'abc');
            await page.click('#login-button');
            assert.deepEqual(await calls(page, 'logIn'), [['abc', 'k2']]);
            assert.equal(await view(page), 'rewards');
            // The partner list does not grow on later visits.
            await page.evaluate(() => showLogin());
            assert.equal(await page.locator('.partner-entry').count(), 2);
            await page.close();
        });

        it('back on Login after another view, the partner on top keeps its form, sign-up page and id', async () => {
            const page = await session.open('popover.html', dashboard({
                isLoggedIn: false,
                logIn: JSON.stringify({ success: false, error: 'refused' }),
                getNewOffers: JSON.stringify([offer('o1')]),
            }));
            await choosePartner(page, 'k2');
            await page.click('#offers-tab');
            await page.click('#login-tab');
            assert.equal(await view(page), 'login');
            assert.equal(await page.locator('.partner-entry').first().getAttribute('data-partner-id'), 'k2');
            assert.equal(await page.getAttribute('#partner-input', 'placeholder'), 'Insert Kestro ID');
            await page.click('#signup-link');
            assert.deepEqual(await calls(page, 'openTab'), [['https://kestro.example/join']]);
            await page.fill('#partner-input', '1234');
            await page.click('#login-button');
            assert.deepEqual(await calls(page, 'logIn'), [['1234', 'k2']]);
            // Quintar back on top: its form and its id again.
            await choosePartner(page, 'q1');
            await page.evaluate(() => showLogin());
            assert.equal(await page.getAttribute('#partner-input', 'placeholder'), 'Insert Quintar ID');
            await page.fill('#partner-input', '77');
            await page.click('#login-button');
            assert.deepEqual((await calls(page, 'logIn'))[1], ['77', 'q1']);
            await page.close();
        });

        it('"X" on the active user signs out after the dialog and resets the countdown', async () => {
            const page = await session.open('popover.html', dashboard({ logOut: true }));
            await advance(page, 5000);
            await page.click('#login-tab');
            await page.click('.user-disconnect');
            await advance(page, 1000);
            assert.equal(await text(page, '.sweet-alert h2'), 'Are you sure?');
            await page.click('.sweet-alert button.confirm');
            assert.equal((await calls(page, 'logOut')).length, 1);
            assert.equal(await text(page, '#tickets-countdown'), '09 : 59');
            assert.equal(await page.evaluate(() => isUserLoggedIn), false);
            await page.close();
        });

        it('Ctrl+V pastes only into the focused partner input', async () => {
            const page = await session.open('popover.html', dashboard({ isLoggedIn: false }));
            await page.evaluate(() => pasteLoginId('9911'));
            assert.equal(await page.inputValue('#partner-input'), '');
            await page.focus('#partner-input');
            await page.evaluate(() => pasteLoginId('9911'));
            assert.equal(await page.inputValue('#partner-input'), '9911');
            await page.close();
        });

        // Ctrl+V reaches the browser, which pastes, and the program, which calls pasteLoginId with
        // the clipboard's text; when the key events come together (a tool, a remote desktop) either
        // may come first. Whatever the field held, one Ctrl+V leaves one copy of the id.
        it('Ctrl+V pastes the id once, whichever of the program and the browser pastes first', async () => {
            for (const order of ['program first', 'browser first', 'together']) {
                const page = await session.open('popover.html', dashboard({
                    isLoggedIn: false,
                    logIn: JSON.stringify({ success: false, error: 'refused' }),
                }));
                await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
                await page.evaluate(() => navigator.clipboard.writeText('654321'));
                await page.fill('#partner-input', '12');
                await page.click('#login-button');
                assert.equal(await text(page, '#login-error-msg'), 'refused', order);
                await page.focus('#partner-input');
                const programPaste = () => page.evaluate(() => pasteLoginId('654321'));
                const browserPaste = () => page.keyboard.press('Control+V');
                if (order === 'program first') {
                    await programPaste();
                    await browserPaste();
                } else if (order === 'browser first') {
                    await browserPaste();
                    await programPaste();
                } else {
                    await Promise.all([browserPaste(), programPaste()]);
                }
                assert.equal(await page.inputValue('#partner-input'), '654321', order);
                // A paste is typing: the error line goes.
                assert.equal(await text(page, '#login-error-msg'), '', order);
                await page.close();
            }
        });
    });
});
