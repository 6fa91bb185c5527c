// The built page in headless Chromium, opened from disk and fed through its
// file chooser: the canvas, hidden layers, the saved PNG and OpenRaster
// files against trnconv's, broken and oversized files, the keyboard, and no
// request leaving the page.
import assert from 'node:assert/strict';
import {copyFileSync, readFileSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {basename, join} from 'node:path';
import {after, before, test} from 'node:test';

import {PNG, convertAll, fflate, generatedPictures, launchBrowser, outputOf, pageUrl, pictureWithout, pngColourType,
        readPng, root, webBuild, workDir} from './support.mjs';

const sample = (name) => join(root, 'samples', name);
let browser;
let page;
let work;
let downloads;
const requested = [];
const finished = new Map();  // download guid -> true once written
let generated;

before(async () => {
  work = workDir();
  downloads = join(work, 'downloads');
  generated = generatedPictures(work).filter((path) => !path.endsWith('no-columns.trn'));  // no pixels to compare
  browser = await launchBrowser();
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads,
                                                     eventsEnabled: true});
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed') finished.set(event.guid, true);
  });
  session.on('Browser.downloadWillBegin', (event) => finished.set(event.guid, false));
  page = await browser.newPage();
  await page.setViewport({width: 1000, height: 700});
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    requested.push(request.url());
    request.continue();
  });
  await page.goto(pageUrl);
  await page.waitForFunction(() => !document.getElementById('open').disabled);
});

after(async () => {
  await browser?.close();
  rmSync(work, {recursive: true, force: true});
});

async function status() {
  return page.$eval('#status', (element) => element.textContent);
}

async function alertText() {
  return page.$eval('[role="alert"]', (element) => element.textContent);
}

// Uploads `paths` through the file chooser and waits for the first to open or be refused.
async function upload(...paths) {
  // Cleared first, so that the same file shown before cannot pass for the new one.
  await page.$eval('#status', (element) => { element.textContent = ''; });
  const chooser = await page.$('#chooser');
  await chooser.uploadFile(...paths);
  await page.waitForFunction((name) => document.getElementById('status').textContent === `Showing ${name}.` ||
    document.querySelector('[role="alert"]').textContent.startsWith(`${name}: `), {}, basename(paths[0]));
}

async function pick(name) {
  const value = await page.$$eval('#files option', (options, wanted) =>
    options.find((option) => option.textContent === wanted).value, name);
  await page.select('#files', value);
  await page.waitForFunction((wanted) => document.getElementById('status').textContent === `Showing ${wanted}.`, {},
                             name);
}

async function canvasPixels() {
  const base64 = await page.$eval('#picture', (canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let at = 0; at < data.length; at += 0x8000) text += String.fromCharCode(...data.subarray(at, at + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

function assertPixelsEqual(actual, expectedPng, what) {
  const expected = readPng(expectedPng);
  assert.equal(actual.length, expected.data.length, `${what}: size`);
  if (Buffer.compare(actual, expected.data) !== 0) assert.fail(`${what}: the pixels differ`);
}

async function setLayer(k, shown) {
  const box = `input[data-layer="${k}"]`;
  if (await page.$eval(box, (element) => element.checked) !== shown) await page.click(box);
}

// Clicks `button` and gives back the bytes of the file it saves.
async function saved(button) {
  const before = new Set(finished.keys());
  await page.click(button);
  const deadline = Date.now() + 20000;
  for (;;) {
    const guid = [...finished.keys()].find((key) => !before.has(key) && finished.get(key));
    if (guid) return readFileSync(join(downloads, guid));
    assert.ok(Date.now() < deadline, `${button}: nothing was saved`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function trnconvOutput(picture, format) {
  const failures = convertAll([picture], work, format);
  assert.equal(failures.size, 0, [...failures.values()].join('\n'));
  return outputOf(picture, work, format);
}

test('the canvas shows each picture as trnconv flattens it', async () => {
  const pictures = [sample('sunset.trn'), sample('rings.trn'), sample('grey-ramp.trn'), ...generated];
  const failures = convertAll(pictures, work, 'png');
  assert.equal(failures.size, 0, [...failures.values()].join('\n'));
  await upload(...pictures);
  for (const picture of pictures) {
    await pick(basename(picture));
    assertPixelsEqual(await canvasPixels(), outputOf(picture, work, 'png'), basename(picture));
    const boxes = await page.$$eval('#layers input[type="checkbox"]', (list) => list.map((box) => box.checked));
    assert.ok(boxes.every(Boolean), `${basename(picture)}: every layer ticked at first`);
  }
  // No columns: nothing to draw or save, but the picture opens.
  await upload(join(work, 'no-columns.trn'));
  assert.deepEqual(await page.$eval('#picture', (canvas) => [canvas.width, canvas.height]), [0, 4]);
  assert.deepEqual(await page.$$eval('#save-png, #save-ora', (buttons) => buttons.map((button) => button.disabled)),
                   [true, true]);
});

test('unticked layers leave what the decoder draws without them', async () => {
  for (const [picture, hidden] of [[sample('sunset.trn'), [[0], [3, 7, 8], [22]]],
                                   [join(work, 'tones-and-keys.trn'), [[0, 1], [2, 5], [8]]]]) {
    await upload(picture);
    const layers = await page.$$eval('#layers input', (list) => list.length);
    for (const dropped of hidden) {
      for (let k = 0; k < layers; k++) await setLayer(k, !dropped.includes(k));
      const cut = pictureWithout(picture, dropped, join(work, `${basename(picture, '.trn')}-without-${dropped.join('-')}.trn`));
      assertPixelsEqual(await canvasPixels(), trnconvOutput(cut, 'png'), `${basename(picture)} without ${dropped}`);
    }
    for (let k = 0; k < layers; k++) await setLayer(k, true);
    assertPixelsEqual(await canvasPixels(), trnconvOutput(picture, 'png'), `${basename(picture)}, every layer again`);
  }
});

test('Save PNG saves the picture as shown, in its own colours', async () => {
  const picture = sample('sunset.trn');
  await upload(picture);
  const png = await saved('#save-png');
  assert.equal(pngColourType(png), 3, 'indexed');
  assertPixelsEqual(PNG.sync.read(png).data, trnconvOutput(picture, 'png'), 'saved PNG');
  await setLayer(4, false);
  const cut = pictureWithout(picture, [4], join(work, 'sunset-saved-without-4.trn'));
  assertPixelsEqual(PNG.sync.read(await saved('#save-png')).data, trnconvOutput(cut, 'png'), 'saved without layer 4');
});

test('Save layers saves the OpenRaster file trnconv writes', async () => {
  // The PNGs are deflated by the browser's zlib, not libpng's, so their bytes
  // differ; every entry's pixels, the thumbnail's too, must not.
  for (const picture of [sample('sunset.trn'), join(work, 'tones-and-keys.trn'), join(work, 'wide-rows.trn'),
                         join(work, 'tall-rows.trn'), join(work, 'no-layers.trn')]) {
    await upload(picture);
    const ours = fflate.unzipSync(await saved('#save-ora'));
    const theirs = fflate.unzipSync(readFileSync(trnconvOutput(picture, 'ora')));
    const name = basename(picture);
    assert.deepEqual(Object.keys(ours), Object.keys(theirs), `${name}: the entries, in order`);
    assert.equal(fflate.strFromU8(ours.mimetype), 'image/openraster');
    assert.equal(fflate.strFromU8(ours['stack.xml']), fflate.strFromU8(theirs['stack.xml']), `${name}: stack.xml`);
    for (const entry of Object.keys(theirs).filter((key) => key.endsWith('.png'))) {
      assert.equal(pngColourType(ours[entry]), pngColourType(theirs[entry]), `${name}: ${entry} colour type`);
      const [a, b] = [PNG.sync.read(Buffer.from(ours[entry])), PNG.sync.read(Buffer.from(theirs[entry]))];
      assert.deepEqual([a.width, a.height], [b.width, b.height], `${name}: ${entry} size`);
      if (Buffer.compare(a.data, b.data) !== 0) assert.fail(`${name}: ${entry} pixels differ`);
    }
  }
});

test('a broken file is named with the decoder\'s reason, and the page goes on', async () => {
  const good = sample('rings.trn');
  await upload(good);
  const shown = await canvasPixels();
  const brokenFiles = ['run_token_cut_at_data_end.trn', 'header_size_points_outside.trn']
    .map((name) => join(root, 'fuzz/regressions', name));
  const reasons = convertAll(brokenFiles, work, 'png');
  for (const broken of brokenFiles) {
    await upload(broken);
    assert.equal(await alertText(), `${basename(broken)}: ${reasons.get(broken)}`);
    assert.equal(await status(), 'Still showing rings.trn.');
    assert.ok(Buffer.compare(await canvasPixels(), shown) === 0, 'the last good picture stays');
  }
  // 32768 x 32768 pixels: refused before any pixel is decoded.
  const huge = join(root, 'fuzz/regressions/huge_plane_without_layers.trn');
  await upload(huge);
  assert.match(await alertText(), /^huge_plane_without_layers\.trn: too large to show: 32768 x 32768 pixels/);
  await upload(sample('sunset.trn'));
  assert.equal(await alertText(), '');
  assertPixelsEqual(await canvasPixels(), trnconvOutput(sample('sunset.trn'), 'png'), 'the next good file');
});

test('a file whose reading fails is refused with the reason, and its copy is freed at once', async () => {
  await upload(sample('rings.trn'));
  const shown = await canvasPixels();
  const vanishing = join(work, 'vanishing.trn');
  copyFileSync(sample('sunset.trn'), vanishing);
  // The browser's read of that file fails after its header, as it does for a
  // file removed while it is read.
  await page.evaluate(() => {
    const stream = Blob.prototype.stream;
    window.restoreStream = () => { Blob.prototype.stream = stream; };
    Blob.prototype.stream = function () {
      if (this.name !== 'vanishing.trn') return stream.call(this);
      const bytes = stream.call(this).getReader();
      let sent = false;
      return new ReadableStream({
        async pull(controller) {
          if (sent) return controller.error(new DOMException('the file is gone', 'NotReadableError'));
          sent = true;
          controller.enqueue((await bytes.read()).value.subarray(0, 200));
        },
      });
    };
  });
  try {
    await upload(vanishing);
    assert.equal(await alertText(), 'vanishing.trn: NotReadableError: the file is gone');
    assert.equal(await status(), 'Still showing rings.trn.');
    // The module holds no next file any more: no header to read a size from.
    assert.equal(await page.evaluate(() => decoder._ViewerClaimedWidth()), 0, 'the copy of the file is kept');
    assert.ok(Buffer.compare(await canvasPixels(), shown) === 0, 'the last good picture stays');
  } finally {
    await page.evaluate(() => window.restoreStream());
  }
});

test('the keyboard zooms and toggles layers', async () => {
  await upload(sample('sunset.trn'));
  const width = () => page.$eval('#picture', (canvas) => canvas.style.width);
  await page.keyboard.press('1');
  assert.equal(await width(), '256px');
  await page.keyboard.press('+');
  assert.equal(await width(), '512px');
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.equal(await width(), '128px');
  await page.focus('input[data-layer="22"]');
  await page.keyboard.press('Space');
  assert.equal(await page.$eval('input[data-layer="22"]', (box) => box.checked), false);
  const cut = pictureWithout(sample('sunset.trn'), [22], join(work, 'sunset-keyboard.trn'));
  assertPixelsEqual(await canvasPixels(), trnconvOutput(cut, 'png'), 'layer 23 toggled by the keyboard');
});

test('served by a web server, the page works the same and asks for nothing more', async () => {
  const served = [];
  const server = createServer((request, response) => {
    served.push(request.url);
    response.writeHead(200, {'content-type': 'text/html; charset=utf-8'});
    response.end(readFileSync(join(webBuild, 'zidiz-viewer.html')));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const hosted = await browser.newPage();
  try {
    await hosted.goto(`http://127.0.0.1:${server.address().port}/zidiz-viewer.html`);
    await hosted.waitForFunction(() => !document.getElementById('open').disabled);
    await (await hosted.$('#chooser')).uploadFile(sample('rings.trn'));
    await hosted.waitForFunction(() => document.getElementById('status').textContent === 'Showing rings.trn.');
    // The browser may ask for an icon on its own; the page asks for nothing.
    assert.deepEqual(served.filter((url) => url !== '/favicon.ico'), ['/zidiz-viewer.html']);
  } finally {
    await hosted.close();
    server.close();
  }
});

test('no request leaves the page', () => {
  assert.ok(requested.includes(pageUrl), 'the page itself was seen');
  const elsewhere = requested.filter((url) => url !== pageUrl && !url.startsWith('data:') && !url.startsWith('blob:'));
  assert.deepEqual(elsewhere, []);
});
