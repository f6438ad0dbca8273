// Renders the artwork sources into the PNG images the pages name (UI_IMG/*.png).
// Run after changing a source: node resources/artwork/render.js
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const here = __dirname;
const out = path.join(here, '..', 'UI_IMG');

// A streak badge: one ring segment per day, the days reached in cyan; "disabled" is all grey.
function dayBadge(days, progress) {
    const on = progress !== 'disabled';
    const reached = on ? Number(progress) : 0;
    const cx = 48, cy = 48, r = 40;
    let ring = '';
    for (let i = 0; i < days; ++i) {
        const gap = days === 1 ? 0 : 0.12;
        const a0 = (i / days) * 2 * Math.PI - Math.PI / 2 + gap / 2;
        const a1 = ((i + 1) / days) * 2 * Math.PI - Math.PI / 2 - gap / 2;
        const colour = i < reached ? '#16c7ff' : '#4a3f78';
        if (days === 1) {
            ring += `<circle cx="${cx}" cy="${cy}" r="${r}" fill="none" stroke="${colour}" stroke-width="7"/>`;
        } else {
            const large = a1 - a0 > Math.PI ? 1 : 0;
            const p0 = [cx + r * Math.cos(a0), cy + r * Math.sin(a0)].map((v) => v.toFixed(2));
            const p1 = [cx + r * Math.cos(a1), cy + r * Math.sin(a1)].map((v) => v.toFixed(2));
            ring += `<path d="M${p0[0]} ${p0[1]}A${r} ${r} 0 ${large} 1 ${p1[0]} ${p1[1]}" fill="none" ` +
                `stroke="${colour}" stroke-width="7" stroke-linecap="round"/>`;
        }
    }
    const face = on ? '#5d45dc' : '#3b2c73';
    const text = on ? '#ffffff' : '#8f84c4';
    const flame = on ? '#ffd56b' : '#6a5f98';
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96" width="96" height="96">
  ${ring}
  <circle cx="48" cy="48" r="31" fill="${face}"/>
  <path d="M48 20c6 8 12 12 12 21a12 12 0 0 1-24 0c0-5 3-8 5-10 0 4 2 6 4 6 0-6-1-11 3-17z" fill="${flame}" opacity="0.9"/>
  <text x="48" y="70" font-family="sans-serif" font-size="13" font-weight="bold" fill="${text}" text-anchor="middle">${days} DAY${days > 1 ? 'S' : ''}</text>
</svg>`;
}

async function main() {
    const jobs = [];
    for (const file of fs.readdirSync(here).filter((f) => f.endsWith('.svg'))) {
        jobs.push({ name: file.replace(/\.svg$/, '.png'), svg: fs.readFileSync(path.join(here, file), 'utf8') });
    }
    // The program icon of the windows and the tray, from the page's own vector form.
    jobs.push({ name: 'icon.png', svg: fs.readFileSync(path.join(out, 'icon.svg'), 'utf8') });
    for (const days of [1, 3, 7]) {
        const states = ['disabled'];
        for (let p = 1; p <= days; ++p) states.push(String(p));
        for (const s of states) jobs.push({ name: `day-${days}-${s}.png`, svg: dayBadge(days, s) });
    }
    const browser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        args: ['--headless', '--no-sandbox', '--disable-gpu'],
    });
    try {
        const context = await browser.newContext({ viewport: { width: 900, height: 700 }, deviceScaleFactor: 2 });
        const page = await context.newPage();
        for (const job of jobs) {
            await page.setContent(`<html><body style="margin:0;background:transparent">${job.svg}</body></html>`);
            await page.locator('svg').first().screenshot({ path: path.join(out, job.name), omitBackground: true });
        }
    } finally {
        await browser.close();
    }
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
