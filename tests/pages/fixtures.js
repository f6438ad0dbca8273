// Answers of a signed-in dashboard, offers and view helpers shared by the page tests.
'use strict';
const { calls } = require('./harness.js');

const NOW = Date.UTC(2026, 0, 5, 12, 0, 0);
const INJECTED = '<img src=x onerror="external.openTab(\'injected\')">';

// A signed-in user with a running node, on a 600-second entry period.
function dashboard(overrides = {}) {
    return Object.assign({
        show: 1,
        isLoggedIn: true,
        getMiningStatus: false,
        isGraphicsCardInstalled: true,
        getWeeklyWinPoints: 0,
        fetchTicketsSummary: JSON.stringify({ count: 100, updateSec: 600, today: 12345, yesterday: 3,
            thisWeek: 1000, total: 1234567 }),
        fetchSweepstakesSummary: JSON.stringify({ endTimeUtcSec: NOW / 1000 + 3 * 86400 + 4 * 3600 + 5 * 60 + 30,
            reward: '25000' }),
        fetchPointsSummary: 1234.5,
        getLoginNotificationInfo: '[]',
        getUpdateStatus: false,
        shouldShowKestroSignupNotification: false,
        getPartners: JSON.stringify([
            { id: 'q1', title: 'Quintar', logo: 'UI_IMG/quintar.png', signupUrl: 'https://quintar.example/join',
                form: "<div class='tooltip'><input id='partner-input' class='login-input' type='text' placeholder='Insert Quintar ID'/><span class='tooltiptext'>Your user ID is available<br />on the selected reward site.</span></div>" },
            { id: 'k2', title: 'Kestro', logo: 'UI_IMG/kestro.png', signupUrl: 'https://kestro.example/join',
                form: "<div class='tooltip'><input id='partner-input' class='login-input' type='text' placeholder='Insert Kestro ID'/></div>" },
        ]),
        getUsers: JSON.stringify([
            { userId: '4411', userStatus: 1, partnerId: 'q1', partnerName: 'Quintar' },
            { userId: 'abc9', userStatus: 0, partnerId: 'k2', partnerName: 'Kestro' },
        ]),
        getNewOffers: '[]',
        getClaimedOffers: '[]',
    }, overrides);
}

function offer(id, overrides = {}) {
    return Object.assign({ id, banner: 'UI_IMG/onboarding_2.png', title: 'Offer ' + id,
        details: '<p>Install the <b>partner app</b> and open it once.</p>', action_button_text: 'Get the app',
        url: 'https://partner.example/' + id, how_to_url: 'https://partner.example/how', conversion_points: 2.5 },
    overrides);
}

const visible = (page, selector) => page.locator(selector).first().isVisible();
const view = (page) => page.evaluate(() => document.body.className);


module.exports = { NOW, INJECTED, dashboard, offer, visible, view };
