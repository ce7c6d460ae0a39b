// Loads a page in Debian's chromium at a desktop and two phone widths and
// checks its layout: the two panels side by side at 1280 px, stacked at
// 375 and 320 px, no request besides the page itself, no console error, no
// horizontal overflow. Saves a screenshot per width.
// Usage: node check-page.js URL OUTDIR   (exit 0 when every check holds)
'use strict';

const path = require('path');
const { chromium } = require('playwright-core');

const [url, outDir] = process.argv.slice(2);
if (!url || !outDir) {
  console.error('usage: node check-page.js URL OUTDIR');
  process.exit(2);
}

const widths = [
  { width: 1280, height: 900, layout: 'side-by-side' },
  { width: 375, height: 812, layout: 'stacked' },
  // The narrowest width content must reflow to without scrolling sideways.
  { width: 320, height: 640, layout: 'stacked' },
];

async function checkWidth(browser, { width, height, layout }) {
  const problems = [];
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

  const response = await page.goto(url, { waitUntil: 'load' });
  if (!response || response.status() !== 200) {
    problems.push(`status ${response ? response.status() : 'none'}`);
  }
  const boxes = await page.$$eval('.panel', (panels) =>
    panels.map((p) => {
      const r = p.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }));
  const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
  const title = await page.title();
  const file = path.join(outDir, `page-${width}.png`);
  await page.screenshot({ path: file, fullPage: true });
  await context.close();

  if (boxes.length !== 2) {
    problems.push(`expected 2 panels, found ${boxes.length}`);
  } else {
    const [left, right] = boxes;
    const sideBySide = right.x >= left.x + left.width - 1 && Math.abs(right.y - left.y) < 1;
    const stacked = right.y >= left.y + left.height - 1 && Math.abs(right.x - left.x) < 1;
    if (layout === 'side-by-side' && !sideBySide) problems.push(`panels not side by side: ${JSON.stringify(boxes)}`);
    if (layout === 'stacked' && !stacked) problems.push(`panels not stacked: ${JSON.stringify(boxes)}`);
    if (layout === 'side-by-side' && Math.abs(left.height - right.height) > 1) {
      problems.push(`panels of unequal height: ${JSON.stringify(boxes)}`);
    }
  }
  if (scrollWidth > width) problems.push(`horizontal overflow: ${scrollWidth} px wide`);
  const others = requests.filter((r) => r !== url);
  if (others.length) problems.push(`extra requests: ${others.join(' ')}`);
  return { width, layout, title, boxes, requests, screenshot: file, problems };
}

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.BRINKVALE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  let failed = false;
  try {
    for (const w of widths) {
      const result = await checkWidth(browser, w);
      console.log(JSON.stringify(result));
      if (result.problems.length) failed = true;
    }
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
