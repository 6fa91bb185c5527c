// The viewer page's speed on the 4096 x 4096 picture of makesamples --large,
// against the native decoder in the same run: the decode in WebAssembly
// (under node, whose engine is the browser's) against trnconv --repeat and
// decode_benchmark, and a layer toggled in the page in headless Chromium
// against that decode. Rounds alternate between the sides; each prints its
// medians, the end the median ratios and their spread. Pin it to one core,
// as its children then are:
//   taskset -c 3 node bench/web-viewer-benchmark.mjs [ROUNDS]
// Needs the native build (build/native, or ZIDIZ_NATIVE_BUILD) and the page
// (scripts/make-web-viewer; build/web, or ZIDIZ_WEB_BUILD).
import {execFileSync} from 'node:child_process';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';

import {launchBrowser, loadDecoder, nativeBuild, pageUrl, trnconv, workDir} from '../web/tests/support.mjs';


const rounds = Number(process.argv[2] ?? 5);
const decodesPerRound = 15;
const work = workDir();
const large = join(work, 'large.trn');
execFileSync(join(nativeBuild, 'tools/makesamples/makesamples'), ['--large', large]);
const bytes = readFileSync(large);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// trnconv decodes into fresh blocks each time, as a host does, and the
// module reuses its grown memory: decode_benchmark's warm blocks are the
// native figure on the module's terms.
function nativeDecodeMs() {
  const out = execFileSync(trnconv, ['--repeat', String(decodesPerRound), large, join(work, 'large.bmp')],
                           {encoding: 'utf8'});
  return Number(/median ([0-9.]+) ms/.exec(out)[1]);
}

// decode_benchmark times the picture with each kernel set the processor
// runs; the fastest is the native decoder's own choice.
function nativeWarmDecodeMs() {
  const out = execFileSync(join(nativeBuild, 'bench/decode_benchmark'),
                           [large, `--benchmark_filter=^${large}/[a-z0-9]+$`, '--benchmark_format=json'],
                           {encoding: 'utf8'});
  const runs = JSON.parse(out).benchmarks;
  if (runs.some((run) => run.time_unit !== 'ms')) throw new Error('decode_benchmark reports in other units');
  return Math.min(...runs.map((run) => run.real_time));
}

const m = await loadDecoder();
// Only the decode is timed; the copy of the file into the module's memory is not.
function wasmDecodeMs() {
  const times = [];
  for (let k = 0; k < decodesPerRound; k++) {
    const at = m._ViewerFileBuffer(bytes.length);  // may grow the memory, replacing HEAPU8
    m.HEAPU8.set(bytes, at);
    const start = performance.now();
    if (!m._ViewerDecode()) throw new Error(m.UTF8ToString(m._ViewerFailure()));
    times.push(performance.now() - start);
  }
  return median(times);
}

const browser = await launchBrowser();
const page = await browser.newPage();
await page.goto(pageUrl);
await page.waitForFunction(() => !document.getElementById('open').disabled);
await (await page.$('#chooser')).uploadFile(large);
await page.waitForFunction(() => document.getElementById('status').textContent === 'Showing large.trn.');

// A click on the top layer's box redraws the canvas before it returns; the
// frame after it is when the redrawn picture is on screen.
async function toggleMs() {
  return page.evaluate(async (count) => {
    const box = document.querySelector('input[data-layer="4"]');
    const redrawn = [];
    const onScreen = [];
    for (let k = 0; k < count; k++) {
      const start = performance.now();
      box.click();
      redrawn.push(performance.now() - start);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      onScreen.push(performance.now() - start);
    }
    const middle = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
    return [middle(redrawn), middle(onScreen)];
  }, decodesPerRound);
}

const decodeRatios = [];
const warmRatios = [];
const toggleRatios = [];
console.log('round  native decode: trnconv  warm blocks  wasm decode  (x trnconv, x warm)' +
            '  page toggle: redrawn  on screen  (x wasm decode)');
const ms = (value, width) => `${value.toFixed(2).padStart(width)} ms`;
for (let round = 1; round <= rounds; round++) {
  const native = nativeDecodeMs();
  const warm = nativeWarmDecodeMs();
  const wasm = wasmDecodeMs();
  const [redrawn, onScreen] = await toggleMs();
  decodeRatios.push(wasm / native);
  warmRatios.push(wasm / warm);
  toggleRatios.push(onScreen / wasm);
  console.log(`${String(round).padStart(5)}  ${ms(native, 19)}  ${ms(warm, 8)}  ${ms(wasm, 8)}` +
              `  ${(wasm / native).toFixed(2).padStart(10)}  ${(wasm / warm).toFixed(2).padStart(6)}` +
              `  ${ms(redrawn, 17)}  ${ms(onScreen, 6)}  ${(onScreen / wasm).toFixed(2).padStart(9)}`);
}
const spread = (values) => `${Math.min(...values).toFixed(2)} to ${Math.max(...values).toFixed(2)}`;
console.log(`wasm decode / trnconv decode: median ${median(decodeRatios).toFixed(2)} (${spread(decodeRatios)})`);
console.log(`wasm decode / warm-block decode: median ${median(warmRatios).toFixed(2)} (${spread(warmRatios)})`);
console.log(`toggle on screen / wasm decode: median ${median(toggleRatios).toFixed(2)} (${spread(toggleRatios)})`);
await browser.close();
execFileSync('rm', ['-rf', work]);
