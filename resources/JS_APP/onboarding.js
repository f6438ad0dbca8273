// The two-screen introduction; the right half of the window moves on, the end closes the window.
var tolvane = external;
var screenNumber = 1;

function nextScreen() {
    if (screenNumber >= 2) {
        if (typeof tolvane !== 'undefined') {
            try { tolvane.endOnboarding(); } catch (e) { /* the window stays; nothing to undo */ }
        }
        return;
    }
    screenNumber += 1;
    document.getElementById('desc_1').className = '';
    document.getElementById('desc_2').className = 'current';
    document.getElementById('screen').src = 'UI_IMG/onboarding_' + screenNumber + '.png';
    document.getElementById('next-text').textContent = 'Play';
}

window.onload = function () {
    var level = 1;
    try { level = tolvane.show(440, 600); } catch (e) { level = 1; }
    if (typeof level === 'number' && level > 0) {
        document.body.style.transform = 'scale(' + level + ', ' + level + ')';
        document.body.style.msTransform = 'scale(' + level + ', ' + level + ')';
    }
    document.onclick = function (e) {
        if (e.clientX > 220) nextScreen();
    };
    document.oncontextmenu = function () { return false; };
};
