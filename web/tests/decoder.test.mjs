// The decoder compiled to WebAssembly, as the page runs it, against the
// native decoder through trnconv: the same pixels, colour table and failure
// lines for the samples, the fuzzing corpus and regressions and generated
// pictures; the same pixels again once drawn from the layers' own planes;
// and, with layers hidden, the pixels of the same file with those layers cut out.
import assert from 'node:assert/strict';
import {closeSync, openSync, readFileSync, readSync, rmSync, writeFileSync} from 'node:fs';
import {basename, join} from 'node:path';
import {after, before, test} from 'node:test';

import {convertAll, generatedPictures, indexRows, loadDecoder, openInDecoder, outputOf, pictureWithout, root,
        trnFiles, workDir} from './support.mjs';

const bmpPixelOffset = 14 + 1064;
let m;
let work;
let pictures;
let failures;

before(async () => {
  m = await loadDecoder();
  work = workDir();
  pictures = [...trnFiles(join(root, 'samples')), ...trnFiles(join(root, 'fuzz/corpus')),
              ...trnFiles(join(root, 'fuzz/regressions')), ...generatedPictures(work)];
  failures = convertAll(pictures, work, 'bmp');
});
after(() => rmSync(work, {recursive: true, force: true}));

// The open picture's rows (with the layers shown) against trnconv's bitmap,
// read a band at a time: the bitmap may be large. Its rows lie bottom first,
// `stride` bytes apart.
function assertRowsEqualBitmap(bmpPath, what) {
  const file = openSync(bmpPath, 'r');
  try {
    const info = Buffer.alloc(1064);
    readSync(file, info, 0, info.length, 14);
    const width = info.readUInt32LE(4);
    const height = info.readUInt32LE(8);
    assert.deepEqual([m._ViewerWidth() >>> 0, m._ViewerHeight() >>> 0], [width, height], `${what}: size`);
    const colours = m.HEAPU8.subarray(m._ViewerColours(), m._ViewerColours() + 1024);
    for (let k = 0; k < 256; k++) {
      const quad = info.subarray(40 + 4 * k, 44 + 4 * k);
      assert.deepEqual([...colours.subarray(4 * k, 4 * k + 4)], [quad[2], quad[1], quad[0], 255], `${what}: colour ${k}`);
    }
    const stride = (width + 3) & ~3;
    const band = m._ViewerBandRows();
    const stored = Buffer.alloc(stride * band);
    for (let first = 0; first < height; first += band) {
      const count = Math.min(band, height - first);
      readSync(file, stored, 0, stride * count, bmpPixelOffset + (height - first - count) * stride);
      const at = m._ViewerIndexRows(first, count, false);
      for (let k = 0; k < count; k++) {
        const expected = stored.subarray((count - 1 - k) * stride, (count - 1 - k) * stride + width);
        const shown = m.HEAPU8.subarray(at + k * width, at + (k + 1) * width);
        if (Buffer.compare(expected, shown) !== 0) assert.fail(`${what}: row ${first + k} differs`);
      }
    }
  } finally {
    closeSync(file);
  }
}

test('every picture decodes to trnconv\'s pixels and colours, or fails with its words', () => {
  assert.ok(failures.size > 5 && failures.size < pictures.length - 5, 'both kinds of picture are here');
  for (const picture of pictures) {
    const name = basename(picture);
    const failure = failures.get(picture);
    const opened = openInDecoder(m, readFileSync(picture), {layers: false});
    if (failure) {
      assert.equal(opened, failure, name);
      continue;
    }
    assert.equal(opened, '', name);
    assertRowsEqualBitmap(outputOf(picture, work, 'bmp'), `${name}, flattened`);
    // Drawn again from the layers' own planes, every layer shown; a picture
    // claiming more layers than a list can hold keeps its flattened pixels.
    const claimed = readFileSync(picture).readUInt32LE(144);
    if (claimed > 4096) {
      assert.ok(!m._ViewerDecodeLayers(), name);
      assert.equal(m.UTF8ToString(m._ViewerFailure()), `${claimed} layers are too many to keep apart (at most 4096)`);
      assertRowsEqualBitmap(outputOf(picture, work, 'bmp'), `${name}, flattened still`);
      continue;
    }
    assert.ok(m._ViewerDecodeLayers(), `${name}: ${m.UTF8ToString(m._ViewerFailure())}`);
    assertRowsEqualBitmap(outputOf(picture, work, 'bmp'), `${name}, from its planes`);
  }
});

test('hidden layers draw as the decoder draws the file without them', () => {
  const layered = pictures.filter((path) => /sunset|tones-and-keys|wide-rows|one-pixel/.test(path));
  const cases = [];
  for (const picture of layered) {
    openInDecoder(m, readFileSync(picture));
    const count = m._ViewerLayerCount();
    const all = [...Array(count).keys()];
    const hidden = [[0], [1], [0, count - 1], all.slice(0, -1), all.slice(1), all.filter((k) => k % 3 === 1), all];
    for (const [k, dropped] of hidden.entries()) {
      cases.push({picture, dropped, cut: pictureWithout(picture, dropped, join(work, `${basename(picture, '.trn')}-cut${k}.trn`))});
    }
  }
  const cutFailures = convertAll(cases.map((c) => c.cut), work, 'bmp');
  assert.equal(cutFailures.size, 0, [...cutFailures.values()].join('\n'));
  for (const {picture, dropped, cut} of cases) {
    openInDecoder(m, readFileSync(picture));
    for (const k of dropped) m._ViewerShowLayer(k, false);
    assertRowsEqualBitmap(outputOf(cut, work, 'bmp'), `${basename(picture)} without layers ${dropped}`);
    // Every layer, whatever is shown, for the saved merged image.
    const every = indexRows(m, true);
    openInDecoder(m, readFileSync(picture), {layers: false});
    assert.deepEqual(every, indexRows(m, false), `${basename(picture)}: every layer`);
  }
});

test('a picture beyond the memory the page may take is refused in the decoder\'s words', () => {
  // 47000 x 47000 pixels and no layers: a 2 GiB pixel block, more than the module may grow to.
  const header = Buffer.alloc(160);
  header.write('TRN');
  header.writeUInt32LE(47000, 136);
  header.writeUInt32LE(47000, 140);
  const path = join(work, 'beyond-memory.trn');
  writeFileSync(path, header);
  assert.equal(openInDecoder(m, header, {layers: false}),
               `out of memory: no memory for a block of ${47000 * 47000 + 256} bytes`);
  // The module goes on: the next picture opens.
  assert.equal(openInDecoder(m, readFileSync(join(root, 'samples/rings.trn'))), '');
});

test('a layer\'s own RGBA rows are its pixels, transparent exactly at its key', () => {
  for (const name of ['tones-and-keys.trn', 'wide-rows.trn', 'tall-rows.trn']) {
    assert.equal(openInDecoder(m, readFileSync(join(work, name))), '', name);
    const [width, height, layers] = [m._ViewerWidth() >>> 0, m._ViewerHeight() >>> 0, m._ViewerLayerCount()];
    const colours = m.HEAPU8.slice(m._ViewerColours(), m._ViewerColours() + 1024);
    for (let k = 0; k < layers; k++) {
      // With only layer k shown it is drawn whole: its own indices.
      for (let j = 0; j < layers; j++) m._ViewerShowLayer(j, j === k);
      const own = indexRows(m, false);
      const key = k === 0 ? -1 : m._ViewerLayerKey(k) >>> 0;
      const at = m._ViewerLayerRgbaRows(k, 0, height);
      assert.ok(height <= m._ViewerBandRows() && at !== 0, `${name}: one band`);
      const rgba = m.HEAPU8.subarray(at, at + 4 * width * height);
      for (let i = 0; i < width * height; i++) {
        const expected = [...colours.subarray(4 * own[i], 4 * own[i] + 3), own[i] === key ? 0 : 255];
        if (expected.some((value, c) => rgba[4 * i + c] !== value)) assert.fail(`${name}: layer ${k + 1}, pixel ${i}`);
      }
    }
  }
});
