// What the viewer's tests share: the native tools they compare with, the
// pictures, the decoder module, and readers of the bitmaps and PNGs.
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {basename, dirname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const require = createRequire(import.meta.url);
export const {PNG} = require('pngjs');
export const fflate = require('fflate');
const puppeteer = require('puppeteer-core');

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// The native build the page is compared with, and where the page was built.
export const nativeBuild = resolve(process.env.ZIDIZ_NATIVE_BUILD ?? join(root, 'build/native'));
export const webBuild = resolve(process.env.ZIDIZ_WEB_BUILD ?? join(root, 'build/web'));
export const trnconv = join(nativeBuild, 'tools/trnconv/trnconv');
const webPictures = join(nativeBuild, 'tests/web/zidiz_web_pictures');

export function workDir() {
  return mkdtempSync(join(tmpdir(), 'zidiz-web-'));
}

export function trnFiles(dir) {
  return readdirSync(dir).filter((name) => name.endsWith('.trn')).sort().map((name) => join(dir, name));
}

// The generated pictures, written into `dir`.
export function generatedPictures(dir) {
  execFileSync(webPictures, [dir]);
  return trnFiles(dir);
}

// `picture` without the layers `dropped`, written to `out`.
export function pictureWithout(picture, dropped, out) {
  execFileSync(webPictures, ['--without', picture, out, ...dropped.map(String)]);
  return out;
}

// trnconv's output for each picture, as DIR/NAME.FORMAT, and each failure's
// line, by picture path.
export function convertAll(pictures, dir, format) {
  const run = spawnSync(trnconv, ['-o', dir, '-q', '--format', format, ...pictures], {encoding: 'utf8'});
  const failures = new Map();
  for (const line of run.stderr.split('\n')) {
    const picture = pictures.find((path) => line.startsWith(`${path}: `));
    if (picture) failures.set(picture, line.slice(picture.length + 2));
  }
  return failures;
}

export function outputOf(picture, dir, format) {
  return join(dir, `${basename(picture, '.trn')}.${format}`);
}

export function readPng(path) {
  return PNG.sync.read(readFileSync(path));
}

// The PNG's colour type, from its header.
export function pngColourType(bytes) {
  return bytes[25];
}

export async function loadDecoder() {
  const ZidizDecoder = require(join(webBuild, 'zidiz-decoder.js'));
  return ZidizDecoder();
}

// Opens `bytes` in the module as the page does; the decoder's failure line, or ''.
export function openInDecoder(m, bytes, {layers = true} = {}) {
  const at = m._ViewerFileBuffer(bytes.length);
  m.HEAPU8.set(bytes, at);
  if (!m._ViewerDecode()) return m.UTF8ToString(m._ViewerFailure());
  if (layers && !m._ViewerDecodeLayers()) return `layers: ${m.UTF8ToString(m._ViewerFailure())}`;
  return '';
}

// The open picture's rows, top first, as colour indices: with the layers
// shown, or every layer.
export function indexRows(m, allLayers) {
  const width = m._ViewerWidth() >>> 0;
  const height = m._ViewerHeight() >>> 0;
  const band = m._ViewerBandRows();
  const rows = new Uint8Array(width * height);
  for (let first = 0; first < height; first += band) {
    const count = Math.min(band, height - first);
    const at = m._ViewerIndexRows(first, count, allLayers);
    rows.set(m.HEAPU8.subarray(at, at + width * count), first * width);
  }
  return rows;
}

// Debian's Chromium, headless; it refuses its sandbox to root.
export function launchBrowser() {
  const args = process.getuid() === 0 ? ['--no-sandbox'] : [];
  return puppeteer.launch({executablePath: '/usr/lib/chromium/chromium', headless: true, args});
}

export const pageUrl = pathToFileURL(join(webBuild, 'zidiz-viewer.html')).href;
