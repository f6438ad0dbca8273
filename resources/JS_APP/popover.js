// The popover page: dashboard, offers, power-ups, sign-in and usage charts. It reaches the
// program only through `external`; the program calls the global functions below.
var tolvane = external;

var START_INTERVAL_MINUTES = 0;
var START_INTERVAL_SECONDS = 59;
var ticketsMinutesRemaining = START_INTERVAL_MINUTES;
var ticketsSecondsRemaining = START_INTERVAL_SECONDS;
var TICKETS_COUNT = 0;
var POINTS_END_DATE = new Date().getTime();
var isTolvanePaused = false;
var isUserLoggedIn = false;
var returnToOffersTab = false;
var usageTimer = null;
var drawingTimer = null;
var ticketsTimer = null;
// While the window is hidden: the one wake-up at the end of the entries period.
var ticketsWake = null;
var usageChart = null;
var signupUrl = '';

// Active time counted in the current entries period, and the monotonic time it was counted to.
var ticketsCountedMs = 0;
var ticketsClockAt = null;
// How long after that time the countdown's timer was set to fire, and the time spent since in
// calls to the program (the page waits in them, so no timer fires meanwhile).
var ticketsDueMs = 0;
var ticketsCallsMs = 0;
// After a drawing's end: when the countdown last asked for the next one (monotonic time), and how
// long it waits before it asks again.
var drawingAskedAt = null;
var drawingRetryMs = 0;

var TICK_MS = 1000;
// How much later than it was set for a countdown fire may come and still count in full. The engine
// wakes a hidden view's timers on one-second marks, so they come up to about a second late however
// long it stays hidden (at most 1.1 s over 50 minutes). The clock goes on while the program is
// stopped (SIGSTOP, a frozen control group, a paused virtual machine): a gap far longer than the
// timer is time the node did not run, and earns nothing.
var TIMER_SLACK_MS = 10000;
// A drawing that has ended is asked for again after a wait that doubles from a second up to a
// minute until the next one comes: the program's own question at the end is answered within
// moments, a backend that lists the ended drawing again is not asked more than once a minute.
var DRAWING_RETRY_MS = 60000;
var USAGE_REFRESH_MS = 60000;
var POWERED_BY_URL = 'https://orbelin.example/';

Chart.defaults.global.defaultFontFamily = "'Graphik Web', sans-serif";
Chart.defaults.global.defaultFontColor = '#d2cbf8';

var USAGE_CONFIGURATION = {
    type: 'line',
    data: { labels: [], datasets: [] },
    options: {
        aspectRatio: 1.75,
        events: [],
        legend: { labels: { boxWidth: 12 } },
        scales: {
            xAxes: [{ gridLines: { display: false }, ticks: { minRotation: 45 } }],
            yAxes: [{
                stacked: true,
                gridLines: { display: false },
                ticks: { suggestedMin: 0, suggestedMax: 1 }
            }]
        }
    },
    plugins: [{
        beforeInit: function (chart) {
            if (chart.config.type !== 'line' || !chart.legend) return;
            var fit = chart.legend.fit;
            chart.legend.fit = function () {
                fit.bind(chart.legend)();
                this.height += 18;
            };
        }
    }]
};

// ---- helpers -------------------------------------------------------------------------------

function $(id) { return document.getElementById(id); }

// The timers only say when to look at the clock: the engine throttles the timers of a hidden
// view, so a fire may come late or several may come at once. The time they stand for is read
// from the monotonic clock, which a change of the wall clock does not move and which stands
// still while the machine sleeps.
function monotonicNow() { return performance.now(); }

// Nothing is drawn while the window is hidden, so the repeating timers run only while the page
// is shown; shown again, each runs at once and goes on. Their time comes from the clock, so a
// stop changes none of it. The entries countdown, which must still report each period while
// hidden, sleeps until the end of its period instead (scheduleTicketsWake).
var shownTimers = [];

function pageHidden() { return document.visibilityState === 'hidden'; }

function startShownTimer(periodMs, fn) {
    var timer = { periodMs: periodMs, fn: fn, id: null };
    if (!pageHidden()) timer.id = setInterval(fn, periodMs);
    shownTimers.push(timer);
    return timer;
}

function stopShownTimer(timer) {
    if (!timer) return;
    if (timer.id !== null) clearInterval(timer.id);
    timer.id = null;
    shownTimers = shownTimers.filter(function (t) { return t !== timer; });
}

function onVisibilityChange() {
    var hidden = pageHidden();
    var timers = shownTimers.slice();
    for (var i = 0; i < timers.length; ++i) {
        var timer = timers[i];
        if (hidden && timer.id !== null) {
            clearInterval(timer.id);
            timer.id = null;
        } else if (!hidden && timer.id === null) {
            timer.id = setInterval(timer.fn, timer.periodMs);
            timer.fn();
        }
    }
    scheduleTicketsWake();
}

// Runs fn each time periodMs of monotonic time have passed since it last ran (or since the
// start); after a long gap it runs once.
function startClockTimer(periodMs, fn) {
    var last = monotonicNow();
    return startShownTimer(Math.min(TICK_MS, periodMs), function () {
        var now = monotonicNow();
        if (now - last < periodMs) return;
        last = now;
        fn();
    });
}

function each(className, fn) {
    var list = document.getElementsByClassName(className);
    for (var i = 0; i < list.length; ++i) fn(list[i]);
}

// An empty or damaged answer of the program yields null, so the event stops without a dead page.
function parseJson(text) {
    if (typeof text !== 'string' || text === '') return null;
    try {
        return JSON.parse(text);
    } catch (e) {
        return null;
    }
}

function parseList(text) {
    var value = parseJson(text);
    return Array.isArray(value) ? value : [];
}

function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    var started = monotonicNow();
    try {
        return tolvane[name].apply(tolvane, args);
    } catch (e) {
        return undefined;
    } finally {
        ticketsCallsMs += Math.max(0, monotonicNow() - started);
    }
}

// Flags arrive as booleans; a handler answering 1 or 0 means the same.
function flag(name) {
    var value = call(name);
    return value === true || value === 1;
}

function formatNumber(value) {
    if (value === undefined || value === null || value === '') return '0';
    var text = String(value);
    var match = /^(-?)(\d+)(.*)$/.exec(text);
    if (!match) return text;
    return match[1] + match[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',') + match[3];
}

function pointsText(points) {
    var n = Number(points);
    return formatNumber(points) + ' ' + (n <= 1 ? 'Point' : 'Points');
}

function twoDigits(n) {
    return n < 10 ? '0' + n : String(n);
}

function setText(el, text) {
    if (el) el.textContent = text === undefined || text === null ? '' : String(text);
}

function show(el, display) { if (el) el.style.display = display || 'block'; }
function hide(el) { if (el) el.style.display = 'none'; }

// Markup the program hands over as HTML (offer details, partner forms) is cleaned first.
function setHtml(el, html) {
    if (!el) return;
    el.innerHTML = DOMPurify.sanitize(typeof html === 'string' ? html : '');
}

// Only addresses the page can load as images: http(s) and the program's own resources.
function safeImage(src) {
    if (typeof src !== 'string') return '';
    return /^(https?:|res:|UI_IMG\/)/i.test(src) ? src : '';
}

function setView(view) {
    document.body.className = view;
    var tabs = { rewards: 'rewards-tab', playwall: 'rewards-tab', winner: 'rewards-tab',
        offers: 'offers-tab', 'offer-placeholder': 'offers-tab', 'power-up': 'power-ups-tab',
        login: 'login-tab' };
    var ids = ['rewards-tab', 'offers-tab', 'power-ups-tab', 'login-tab'];
    for (var i = 0; i < ids.length; ++i) {
        $(ids[i]).style.color = tabs[view] === ids[i] ? '#ffffff' : '#d2cbf8';
    }
}

function currentView() { return document.body.className; }

function showFooter(visible) {
    if (visible) show($('footer'), 'flex'); else hide($('footer'));
}

// ---- load ----------------------------------------------------------------------------------

function loadView() {
    var level = call('show', 440, 600);
    if (typeof level === 'number' && level > 0) {
        document.body.style.transform = 'scale(' + level + ', ' + level + ')';
        document.body.style.msTransform = 'scale(' + level + ', ' + level + ')';
    }
    updateSweepstakes();
    updateTickets();
    updatePoints();
    bindControls();
    showRewards();
    document.addEventListener('visibilitychange', onVisibilityChange);
    drawingTimer = startShownTimer(TICK_MS, nextDrawing);
    nextDrawing();
    ticketsClockAt = monotonicNow();
    ticketsTimer = startShownTimer(TICK_MS, countdown);
    scheduleTicketsWake();
    if (flag('isGraphicsCardInstalled')) show($('gpu-button'), 'inline'); else hide($('gpu-button'));
    if (flag('getMiningStatus')) togglePausing(true);
    if (window.location.href.toLowerCase().indexOf('orbelin') !== -1) {
        $('usage-button').setAttribute('style',
            'display: block; position: absolute; top: 33px; left: 51%; color: #ffffff; font-size: 11px;');
    }
    checkWinner();
}

function checkWinner() {
    var points = call('getWeeklyWinPoints');
    if (typeof points === 'number' && points > 0) showWinner(points);
}

function bindControls() {
    $('header').onmousedown = function (e) {
        var t = e.target;
        if (t && (t.tagName === 'BUTTON' || t.tagName === 'A' || t.tagName === 'IMG' ||
                  t.id === 'toggle-mining' || t.id === 'mining-status')) return;
        call('dragWindow');
    };
    $('rewards-tab').onclick = function () { showRewards(); };
    $('offers-tab').onclick = function () { showOffers(isUserLoggedIn); };
    $('power-ups-tab').onclick = function () { showPowerUps(); };
    $('login-tab').onclick = function () { showLogin(); };
    $('usage-button').onclick = function () { call('showCpuUsage', false); };
    $('toggle-mining').onclick = function () {
        call('enableComputations', $('toggle-mining-text').textContent !== 'Enabled');
    };
    $('menu-button').onclick = function () { call('showMenu'); };
    $('enable-link').onclick = function () { call('togglePausing', false); };
    $('winner-continue').onclick = function () { showRewards(); };
    $('login-notification').onclick = function () { hide(this); };
    $('update-link').onclick = function () { call('downloadUpdate'); };
    $('update-notification').onclick = function () { hide(this); };
    $('kestro-notification').onclick = function () { hide(this); call('finishKestroSignup'); };
    $('login-button').onclick = function () { logInClicked(); };
    $('signup-link').onclick = function () { if (signupUrl) call('openTab', signupUrl); };
    $('cpu-button').onclick = function () { call('showCpuUsage', false); };
    $('gpu-button').onclick = function () { call('showGpuUsage', false); };
    $('memory-button').onclick = function () { call('showMemoryUsage', false); };
    $('bandwidth-button').onclick = function () { call('showBandwidthUsage', false); };
    $('chartScale').onchange = function () { call('chartScaleChanged', this.value); };
    $('powered-by').onclick = function () { call('openTab', POWERED_BY_URL); };
    var dropdown = $('image-dropdown');
    dropdown.onmouseenter = function () {
        if (parseList(call('getPartners')).length > 1) dropdown.style.height = '80px';
    };
    dropdown.onmouseleave = function () { dropdown.style.height = '40px'; };
    document.oncontextmenu = function (e) {
        var target = e.target || e.srcElement;
        return !!(target && target.id === 'partner-input' && document.activeElement === target);
    };
}

// ---- numbers ---------------------------------------------------------------------------------

function updateTickets() {
    var summary = parseJson(call('fetchTicketsSummary'));
    if (!summary || typeof summary !== 'object') return;
    setText($('tickets-today'), formatNumber(summary.today));
    setText($('tickets-yesterday'), formatNumber(summary.yesterday));
    setText($('tickets-week'), formatNumber(summary.thisWeek));
    setText($('tickets-total'), formatNumber(summary.total));
    var reset = false;
    if (summary.count !== undefined && summary.count !== TICKETS_COUNT) {
        TICKETS_COUNT = summary.count;
        setText($('tickets-count'), formatNumber(TICKETS_COUNT));
        reset = true;
    }
    // The period is the program's; the page counts it down and reports it whole.
    var updateSec = Math.floor(Number(summary.updateSec));
    if (updateSec > 0 && entriesPeriodSeconds() !== updateSec) {
        var minutes = Math.floor(updateSec / 60);
        var seconds = updateSec % 60;
        if (seconds === 0) {
            minutes -= 1;
            seconds = 59;
        } else {
            seconds -= 1;
        }
        START_INTERVAL_MINUTES = minutes;
        START_INTERVAL_SECONDS = seconds;
        reset = true;
    }
    if (reset) resetCountdown();
}

function updatePoints() {
    var counter = $('points-counter');
    if (!counter) return;
    var points = call('fetchPointsSummary');
    if (typeof points !== 'number' || !isFinite(points)) points = 0;
    setText(counter, formatNumber(points));
}

function updateSweepstakes() {
    var summary = parseJson(call('fetchSweepstakesSummary'));
    if (!summary || typeof summary !== 'object') return;
    each('weekly-points-prize', function (el) { setText(el, formatNumber(summary.reward)); });
    var end = Number(summary.endTimeUtcSec);
    if (isFinite(end)) POINTS_END_DATE = end * 1000;
}

// ---- countdowns ------------------------------------------------------------------------------

function entriesPeriodSeconds() {
    return START_INTERVAL_MINUTES * 60 + START_INTERVAL_SECONDS + 1;
}

// Adds the time since the clock was last read to the period, when it counts: signed in and not
// paused; no more than the countdown's timer was set for, with its slack, and the calls made
// meanwhile. Called at each fire and before either state changes.
function takeTicketsTime() {
    var now = monotonicNow();
    if (ticketsClockAt !== null && !isTolvanePaused && isUserLoggedIn) {
        var limit = ticketsDueMs + TIMER_SLACK_MS + ticketsCallsMs;
        ticketsCountedMs += Math.min(Math.max(0, now - ticketsClockAt), limit);
    }
    ticketsClockAt = now;
    ticketsCallsMs = 0;
}

function setUserLoggedIn(signedIn) {
    takeTicketsTime();
    isUserLoggedIn = signedIn;
    scheduleTicketsWake();
}

// Hidden, the countdown wakes only when its period ends (and not at all while it does not count);
// a wake that comes early or late only moves the next one.
function scheduleTicketsWake() {
    if (ticketsWake !== null) clearTimeout(ticketsWake);
    ticketsWake = null;
    takeTicketsTime();
    // Shown, the countdown's timer fires each second.
    ticketsDueMs = TICK_MS;
    if (!pageHidden() || isTolvanePaused || !isUserLoggedIn || ticketsTimer === null) return;
    var left = Math.max(0, entriesPeriodSeconds() * 1000 - ticketsCountedMs);
    ticketsDueMs = left;
    ticketsWake = setTimeout(function () {
        ticketsWake = null;
        countdown();
    }, left);
}

function showCountdown() {
    // The first shown second is one short of the period: 600 s show 09 : 59 at the start.
    var remaining = Math.max(0, entriesPeriodSeconds() - 1 - Math.floor(ticketsCountedMs / 1000));
    ticketsMinutesRemaining = Math.floor(remaining / 60);
    ticketsSecondsRemaining = remaining % 60;
    setText($('tickets-countdown'),
        twoDigits(ticketsMinutesRemaining) + ' : ' + twoDigits(ticketsSecondsRemaining));
}

function resetCountdown() {
    takeTicketsTime();
    ticketsCountedMs = 0;
    showCountdown();
    scheduleTicketsWake();
}

function countdown() {
    takeTicketsTime();
    // Each period whose time has passed is reported once, when it has passed, in turn; the
    // numbers are refreshed (and the countdown may reset) at the end of each.
    while (ticketsCountedMs >= entriesPeriodSeconds() * 1000) {
        var seconds = entriesPeriodSeconds();
        var sinceEnd = ticketsCountedMs - seconds * 1000;
        ticketsCountedMs = 0;
        call('handleIntervalElapsed', seconds);
        updateTickets();
        updatePoints();
        ticketsCountedMs += sinceEnd;
    }
    showCountdown();
    scheduleTicketsWake();
}

function remainingDrawingSeconds() {
    return Math.floor((POINTS_END_DATE - new Date().getTime()) / 1000) - 1;
}

// The drawing is at a time of the wall clock, so the countdown reads that clock at each fire.
function nextDrawing() {
    var remaining = remainingDrawingSeconds();
    if (remaining < 0) {
        var now = monotonicNow();
        if (drawingAskedAt !== null && now - drawingAskedAt < drawingRetryMs) return;
        updateSweepstakes();
        remaining = remainingDrawingSeconds();
        if (remaining < 0) {
            // Shown seconds are one short: an answer asked for in the last second before the end
            // still names the ending drawing, and the first fire at its end asks again.
            if (new Date().getTime() < POINTS_END_DATE) return;
            drawingRetryMs = drawingAskedAt === null ? TICK_MS
                : Math.min(2 * drawingRetryMs, DRAWING_RETRY_MS);
            drawingAskedAt = now;
            return;
        }
    }
    drawingAskedAt = null;
    drawingRetryMs = 0;
    var days = Math.floor(remaining / 86400);
    var hours = Math.floor((remaining % 86400) / 3600);
    var minutes = Math.floor((remaining % 3600) / 60);
    var text = twoDigits(days) + ' : ' + twoDigits(hours) + ' : ' + twoDigits(minutes);
    each('next-drawing-countdown', function (el) { setText(el, text); });
}

// ---- pausing ---------------------------------------------------------------------------------

function togglePausing(paused) {
    takeTicketsTime();
    isTolvanePaused = !!paused;
    var dot = $('mining-status');
    if (isTolvanePaused) {
        setText($('toggle-mining-text'), 'Disabled');
        dot.setAttribute('style', 'background-color: #fe1f1f; border: 1px solid #ffc1c1;');
    } else {
        setText($('toggle-mining-text'), 'Enabled');
        dot.removeAttribute('style');
    }
    var view = currentView();
    if (view === 'playwall' || view === 'rewards') setView(isTolvanePaused ? 'playwall' : 'rewards');
    scheduleTicketsWake();
}

// ---- rewards and winner ----------------------------------------------------------------------

function showRewards() {
    if (returnToOffersTab) {
        returnToOffersTab = false;
        showOffers(isUserLoggedIn);
        return;
    }
    setUserLoggedIn(flag('isLoggedIn'));
    if (!isUserLoggedIn) {
        showLogin();
        return;
    }
    setView(isTolvanePaused ? 'playwall' : 'rewards');
    showFooter(true);

    var loginShown = false;
    hide($('login-notification'));
    hide($('update-notification'));
    hide($('kestro-notification'));
    var items = parseList(call('getLoginNotificationInfo'));
    if (items.length > 0) {
        var last = items[items.length - 1] || {};
        setText($('login-points'), pointsText(last.points));
        setText($('login-partner'), last.company);
        show($('login-notification'), 'flex');
        loginShown = true;
    }
    if (!loginShown && flag('getUpdateStatus')) show($('update-notification'), 'flex');
    if (!loginShown && flag('shouldShowKestroSignupNotification')) {
        show($('kestro-notification'), 'flex');
    }
}

function showWinner(points) {
    setView('winner');
    each('weekly-points-prize', function (el) { setText(el, formatNumber(points)); });
}

// ---- offers ----------------------------------------------------------------------------------

function showOffers(all) {
    var offers = parseList(call('getNewOffers'));
    var list = [];
    var i;
    for (i = 0; i < offers.length; ++i) list.push({ offer: offers[i], claimed: false });
    if (all) {
        var claimed = parseList(call('getClaimedOffers'));
        for (i = 0; i < claimed.length; ++i) list.push({ offer: claimed[i], claimed: true });
    }
    if (list.length === 0) {
        setView('offer-placeholder');
        showFooter(true);
        return;
    }
    // One widget: the last new offer when there is one, else the last claimed one.
    var shown = offers.length > 0 ? list[offers.length - 1] : list[list.length - 1];
    displayOffer(shown.offer, shown.claimed);
    setView('offers');
    showFooter(false);
}

function displayOffer(offer, claimed) {
    if (!offer || typeof offer !== 'object') return;
    var id = offer.id;
    $('offer-banner').src = safeImage(offer.banner);
    setText($('offer-title'), offer.title);
    setHtml($('offer-details'), offer.details);
    $('offer-how-to').onclick = function () {
        call('openTab', offer.how_to_url);
        returnToOffersTab = true;
    };
    var claim = $('claim-button');
    claim.disabled = true;
    var action = $('offer-action');
    setText(action, offer.action_button_text);
    action.onclick = function () {
        call('goToPartnerWebPage', id, offer.url);
        returnToOffersTab = true;
        claim.disabled = false;
    };
    var signedIn = flag('isLoggedIn');
    setText($('offer-points-verb'), signedIn ? 'received ' : 'will receive ');
    setText($('offer-points'), '+' + pointsText(offer.conversion_points));
    if (signedIn) hide($('offer-login-hint')); else show($('offer-login-hint'));
    if (claimed) {
        hide($('offer-claim'));
        show($('offer-claimed'));
    } else {
        show($('offer-claim'));
        hide($('offer-claimed'));
    }
    claim.onclick = function () {
        var result = parseJson(call('claimOffer', id)) || {};
        if (result.success === true) {
            hide($('offer-claim'));
            show($('offer-claimed'));
            updatePoints();
        } else {
            swal({ title: 'Error claiming the reward', text: String(result.error || ''), type: 'error',
                confirmButtonText: 'Ok', confirmButtonColor: '#DD6B55' });
        }
    };
    call('sendShownOfferEvent', id);
}

// ---- power ups -------------------------------------------------------------------------------

function streakRewardText(reward) {
    var text = (Math.round(Number(reward) * 10) / 10).toFixed(1).replace(/\.0$/, '');
    return text + (Number(text) === 1 ? ' point' : ' points');
}

function showPowerUps() {
    var text = call('getPowerUpsInfo');
    if (typeof text !== 'string' || text.length <= 2) return;
    var info = parseJson(text);
    if (!info || typeof info !== 'object') return;
    setUserLoggedIn(flag('isLoggedIn'));
    if (!isUserLoggedIn) {
        showLogin();
        return;
    }
    var rows = [[1, info.oneDayStreak], [3, info.threeDaysStreak], [7, info.sevenDaysStreak]];
    for (var i = 0; i < rows.length; ++i) {
        var days = rows[i][0];
        var record = rows[i][1] || {};
        var progress = Math.floor(Number(record.progress)) || 0;
        var state = progress > 0 && progress <= days ? String(progress) : 'disabled';
        $('power-up-' + days + '-badge').src = 'UI_IMG/day-' + days + '-' + state + '.png';
        var achieved = $('power-up-' + days + '-achieved');
        if (record.accomplishedAt) setText(achieved, 'Achieved on: ' + record.accomplishedAt);
        else setText(achieved, '');
        var reward = Number(record.reward);
        setText($('power-up-' + days + '-reward'), reward ? streakRewardText(reward) : '');
    }
    setView('power-up');
    showFooter(true);
}

// ---- sign-in ---------------------------------------------------------------------------------

function showLoginControls(visible) {
    var form = $('partner-form');
    if (visible) {
        show(form);
        show($('login-button'));
        show($('signup-link'), 'inline');
    } else {
        hide(form);
        hide($('login-button'));
        hide($('signup-link'));
    }
}

function selectedPartnerId() {
    var first = $('image-dropdown').firstChild;
    return first ? first.getAttribute('data-partner-id') : '';
}

function applyPartner(partner) {
    setHtml($('partner-form'), partner.form);
    signupUrl = typeof partner.signupUrl === 'string' ? partner.signupUrl : '';
    bindPartnerInput();
}

function bindPartnerInput() {
    var input = $('partner-input');
    if (!input) return;
    input.oninput = function () {
        $('login-button').style.backgroundColor = input.value !== '' ? '#18c7ff' : '#312256';
        setText($('login-error-msg'), '');
        input.style.borderColor = '';
    };
    input.onkeyup = input.oninput;
    // Ctrl+V reaches both the program, which pastes the clipboard with pasteLoginId, and the
    // browser, whose paste would insert it a second time: each paste sets the id whole instead,
    // so one Ctrl+V leaves one copy whichever of the two comes first.
    input.onpaste = function (e) {
        var text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
        if (typeof text !== 'string' || text === '') return true;
        e.preventDefault();
        pasteLoginId(text);
        // As typing it would.
        input.oninput();
        return false;
    };
}

function partnerEntry(partner) {
    var dropdown = $('image-dropdown');
    var entry = document.createElement('div');
    entry.className = 'partner-entry';
    entry.setAttribute('data-partner-id', partner.id);
    var logo = document.createElement('img');
    logo.src = safeImage(partner.logo);
    logo.alt = typeof partner.title === 'string' ? partner.title : '';
    entry.appendChild(logo);
    entry.onclick = function () {
        dropdown.insertBefore(entry, dropdown.firstChild);
        dropdown.style.height = '40px';
        applyPartner(entry.partner);
        show($('login-button'));
    };
    return entry;
}

function fillPartners() {
    var partners = parseList(call('getPartners'));
    var dropdown = $('image-dropdown');
    var byId = Object.create(null);
    var entries = dropdown.childNodes;
    for (var k = 0; k < entries.length; ++k) byId[entries[k].getAttribute('data-partner-id')] = entries[k];
    for (var i = 0; i < partners.length; ++i) {
        var partner = partners[i];
        if (!partner || typeof partner.id !== 'string') continue;
        var entry = byId[partner.id];
        if (!entry) {
            entry = byId[partner.id] = partnerEntry(partner);
            dropdown.appendChild(entry);
        }
        entry.partner = partner;
    }
    // The form, the sign-up address and the id sent all belong to the entry on top.
    var top = dropdown.firstChild;
    if (top && top.partner) applyPartner(top.partner);
}

function fillUsers() {
    var list = $('users-list');
    while (list.firstChild) list.removeChild(list.firstChild);
    var users = parseList(call('getUsers'));
    for (var i = 0; i < users.length; ++i) {
        var user = users[i];
        if (!user || typeof user !== 'object') continue;
        var row = document.createElement('div');
        row.className = 'user-row';
        var label = document.createElement('span');
        label.className = 'user-label';
        label.textContent = String(user.partnerName || '') + ' - User ID: ' + String(user.userId || '');
        row.appendChild(label);
        var button = document.createElement('button');
        if (user.userStatus === 1) {
            button.className = 'user-disconnect';
            button.textContent = 'X';
            button.onclick = disconnectClicked;
        } else {
            button.className = 'user-activate';
            button.textContent = 'Activate';
            button.onclick = (function (u) { return function () { activateClicked(u); }; })(user);
        }
        row.appendChild(button);
        list.appendChild(row);
    }
}

function refreshNumbers() {
    updateSweepstakes();
    updateTickets();
    updatePoints();
}

function showLogin() {
    setUserLoggedIn(flag('isLoggedIn'));
    fillPartners();
    showLoginControls(!isUserLoggedIn);
    fillUsers();
    setView('login');
    showFooter(true);
    if (flag('shouldShowKestroSignupNotification')) {
        swal({ title: 'Kestro signup', text: 'Please finish rewards sign up with Kestro in order to redeem points.',
            type: 'warning', showCancelButton: true, confirmButtonText: 'Finish',
            cancelButtonText: 'Remind Me Later' },
        function (confirmed) {
            if (confirmed) {
                call('finishKestroSignup');
                hide($('kestro-notification'));
            }
        });
    }
}

function signedIn() {
    setUserLoggedIn(true);
    showLoginControls(false);
    refreshNumbers();
    showRewards();
}

function logInClicked() {
    var input = $('partner-input');
    if (!input || input.value === '') return;
    var result = parseJson(call('logIn', input.value, selectedPartnerId())) || {};
    if (result.success === true) {
        signedIn();
    } else {
        setText($('login-error-msg'), result.error === undefined ? '' : result.error);
        input.style.borderColor = '#fe1f1f';
    }
}

function signOut() {
    setUserLoggedIn(!flag('logOut'));
    refreshNumbers();
    resetCountdown();
    showLoginControls(true);
}

function disconnectClicked() {
    swal({ title: 'Are you sure?', text: 'You will not collect any more points!', type: 'warning',
        showCancelButton: true, confirmButtonText: 'Disconnect', cancelButtonText: 'Cancel' },
    function (confirmed) {
        if (!confirmed) return;
        signOut();
        fillUsers();
    });
}

function activateClicked(user) {
    swal({ title: 'Are you sure?', text: 'New points will go to the selected partner.', type: 'warning',
        showCancelButton: true, confirmButtonText: 'Activate', cancelButtonText: 'Cancel' },
    function (confirmed) {
        if (!confirmed) return;
        signOut();
        var result = parseJson(call('logIn', user.userId, user.partnerId)) || {};
        if (result.success === true) signedIn();
        else fillUsers();
    });
}

function pasteLoginId(text) {
    var input = $('partner-input');
    if (!input || document.activeElement !== input || typeof text !== 'string' || text === '') return;
    input.value = text;
    $('login-button').style.backgroundColor = '#18c7ff';
}

// ---- charts ----------------------------------------------------------------------------------

function addChartScaleOption(label, value) {
    var select = $('chartScale');
    for (var i = 0; i < select.options.length; ++i) {
        if (select.options[i].text === String(label) && select.options[i].value === String(value)) return;
    }
    var option = document.createElement('option');
    option.text = String(label);
    option.value = String(value);
    select.appendChild(option);
}

function applyChartJson(json) {
    var chart = parseJson(json);
    if (!chart || typeof chart !== 'object' || !chart.data) return false;
    var ticks = USAGE_CONFIGURATION.options.scales.yAxes[0].ticks;
    var max = Number(chart.unitsMaxValue) || 1;
    ticks.max = max;
    var steps = Number(chart.unitsStepCount);
    if (steps > 0) ticks.stepSize = max / steps; else delete ticks.stepSize;
    var data = chart.data;
    if (usageChart) {
        usageChart.data.labels = data.labels || [];
        var sets = data.datasets || [];
        for (var i = 0; i < usageChart.data.datasets.length && i < sets.length; ++i) {
            usageChart.data.datasets[i].data = sets[i].data || [];
        }
        usageChart.options.scales.yAxes[0].ticks.max = ticks.max;
        usageChart.options.scales.yAxes[0].ticks.stepSize = ticks.stepSize;
    } else {
        USAGE_CONFIGURATION.data = data;
    }
    return true;
}

function showUsage(json, buttonId) {
    stopShownTimer(usageTimer);
    usageTimer = startClockTimer(USAGE_REFRESH_MS, function () { call('updateResourceUsageChart'); });
    setView('usage');
    var tabs = ['rewards-tab', 'offers-tab', 'power-ups-tab', 'login-tab'];
    for (var t = 0; t < tabs.length; ++t) $(tabs[t]).style.color = '#d2cbf8';
    var buttons = ['usage-button', 'cpu-button', 'gpu-button', 'memory-button', 'bandwidth-button'];
    for (var b = 0; b < buttons.length; ++b) $(buttons[b]).disabled = false;
    $('usage-button').disabled = true;
    $(buttonId).disabled = true;
    if (usageChart) {
        usageChart.destroy();
        usageChart = null;
    }
    applyChartJson(json);
    usageChart = new Chart($('chart').getContext('2d'), USAGE_CONFIGURATION);
}

function showCpuUsage(json) { showUsage(json, 'cpu-button'); }
function showGpuUsage(json) { showUsage(json, 'gpu-button'); }
function showMemoryUsage(json) { showUsage(json, 'memory-button'); }
function showBandwidthUsage(json) { showUsage(json, 'bandwidth-button'); }

function updateChart(json) {
    if (applyChartJson(json) && usageChart) usageChart.update();
}
