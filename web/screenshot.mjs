// Opens samples/sunset.trn in the built viewer page in headless Chromium and
// saves a screenshot of the page with its layer list.
//   node web/screenshot.mjs OUT.png
import {launchBrowser, pageUrl, root} from './tests/support.mjs';

const browser = await launchBrowser();
const page = await browser.newPage();
await page.setViewport({width: 1200, height: 900});
await page.goto(pageUrl);
await page.waitForFunction(() => !document.getElementById('open').disabled);
await (await page.$('#chooser')).uploadFile(`${root}/samples/sunset.trn`);
await page.waitForFunction(() => document.getElementById('status').textContent === 'Showing sunset.trn.');
await page.screenshot({path: process.argv[2]});
await browser.close();
