// The viewer page: opens pictures with the decoder module, shows them on the
// canvas with the layers the user ticks, and saves them. Nothing leaves the
// page: files are read from the user's disk and saved through blob: links.
'use strict';

// What this page holds at once: the decoder's memory (the file, the layers'
// planes) grows to 2 GiB; a canvas beyond these sizes fails in common browsers.
const mostDecoderBytes = 2 ** 31;
const mostCanvasSide = 32767;
const mostCanvasPixels = 16384 * 16384;

const elements = {};
for (const id of ['open', 'chooser', 'files', 'zoom', 'save-png', 'save-ora', 'problem', 'status', 'view', 'picture',
                  'hint', 'facts', 'palette', 'layer-boxes', 'layers', 'layers-note']) {
  elements[id] = document.getElementById(id);
}

let decoder = null;    // the module, once compiled
let picture = null;    // the open picture's facts and rows
let chosen = [];       // the files to pick from
let zoom = 'fit';
let inTurn = Promise.resolve();  // files are opened and saved one at a time, in the order asked

function megabytes(bytes) {
  return `${(bytes / 2 ** 20).toFixed(bytes < 2 ** 20 ? 2 : 0)} MB`;
}

function say(text) {
  elements.status.textContent = text;
}

function refuse(file, reason) {
  elements.problem.textContent = `${file.name}: ${reason}`;
  say(picture ? `Still showing ${picture.name}.` : '');
}

// The open picture as the save functions and the canvas take it.
function describeOpenPicture(name) {
  const m = decoder;
  // The module's 32-bit results arrive signed.
  const width = m._ViewerWidth() >>> 0;
  const height = m._ViewerHeight() >>> 0;
  const layers = [];
  for (let k = 0; k < m._ViewerLayerCount(); k++) {
    layers.push({index: k, name: m.UTF8ToString(m._ViewerLayerName(k)), flags: m._ViewerLayerFlags(k) >>> 0,
                 key: m._ViewerLayerKey(k) >>> 0, tone: m._ViewerLayerTone(k) >>> 0,
                 opacity: m._ViewerLayerOpacity(k)});
  }
  const view = (at, bytes) => new Uint8Array(m.HEAPU8.buffer, at, bytes);
  return {
    name, width, height, layers,
    bandRows: m._ViewerBandRows(),
    hasColourTable: m._ViewerHasColourTable() !== 0,
    colours: view(m._ViewerColours(), 1024).slice(),
    indexRows: (first, count, all) => view(m._ViewerIndexRows(first, count, all), width * count),
    rgbaRows: (first, count, all) => view(m._ViewerRgbaRows(first, count, all), 4 * width * count),
    layerRgbaRows: (k, first, count) => view(m._ViewerLayerRgbaRows(k, first, count), 4 * width * count),
    // The picture with every layer shrunk as trnconv shrinks it; null when memory is short.
    thumbnail: () => {
      const at = m._ViewerThumbnailRgb();
      const size = {width: m._ViewerThumbnailWidth() >>> 0, height: m._ViewerThumbnailHeight() >>> 0};
      return at === 0 ? null : {...size, rgb: view(at, 3 * size.width * size.height)};
    },
  };
}

// Copies the file into the decoder's memory a piece at a time, so the page
// never holds a second copy of it.
async function copyIntoDecoder(file) {
  const at = decoder._ViewerFileBuffer(file.size);
  if (!at) return 'out of memory: no room for the file';
  const reader = file.stream().getReader();
  let copied = 0;
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    if (copied + value.length > file.size) return 'the file changed while it was read';
    decoder.HEAPU8.set(value, at + copied);
    copied += value.length;
  }
  return copied === file.size ? '' : 'the file changed while it was read';
}

// Why a picture of the size its header claims cannot be shown here, or ''.
function tooLargeToShow() {
  const width = decoder._ViewerClaimedWidth() >>> 0;
  const height = decoder._ViewerClaimedHeight() >>> 0;
  const fits = width <= mostCanvasSide && height <= mostCanvasSide && width * height <= mostCanvasPixels;
  if (fits) return '';
  return `too large to show: ${width} x ${height} pixels (a browser shows at most ${mostCanvasSide} pixels a side ` +
         `and ${mostCanvasPixels.toLocaleString('en')} pixels in all)`;
}

async function openFile(file) {
  if (!decoder) return;
  say(`Opening ${file.name}…`);
  if (file.size >= mostDecoderBytes) {
    return refuse(file, `the file is ${megabytes(file.size)}, more than this page can hold (${megabytes(mostDecoderBytes)})`);
  }
  let refusal;
  try {
    refusal = (await copyIntoDecoder(file)) || tooLargeToShow();
  } catch (error) {
    // A folder, or a file gone while it was read: its copy goes at once.
    refusal = String(error);
  }
  if (refusal) {
    decoder._ViewerDropNextFile();
    return refuse(file, refusal);
  }
  if (!decoder._ViewerDecode()) return refuse(file, decoder.UTF8ToString(decoder._ViewerFailure()));
  elements.problem.textContent = '';
  picture = describeOpenPicture(file.name);
  showPicture();
  // Then the layers' own planes, for hiding and saving layers.
  const layered = decoder._ViewerDecodeLayers() !== 0;
  picture = Object.assign(describeOpenPicture(file.name), {fileSize: file.size});
  showLayers(layered ? '' : decoder.UTF8ToString(decoder._ViewerFailure()));
  showFacts(layered);
  document.title = `${file.name} – picture viewer`;
  say(`Showing ${file.name}.`);
}

function openInTurn(file) {
  inTurn = inTurn.then(() => openFile(file)).catch((error) => refuse(file, String(error)));
}

function drawPicture() {
  const canvas = elements.picture;
  const context = canvas.getContext('2d');
  for (let first = 0; first < picture.height && picture.width > 0; first += picture.bandRows) {
    const count = Math.min(picture.bandRows, picture.height - first);
    const rows = picture.rgbaRows(first, count, false);
    const image = new ImageData(new Uint8ClampedArray(rows.buffer, rows.byteOffset, rows.length), picture.width, count);
    context.putImageData(image, 0, first);
  }
}

function showPicture() {
  const canvas = elements.picture;
  canvas.width = picture.width;
  canvas.height = picture.height;
  elements.hint.hidden = true;
  drawPicture();
  applyZoom();
  elements['save-png'].disabled = picture.width === 0 || picture.height === 0;
}

// The zoom: 'fit' scales the picture to the view; a number is screen pixels per picture pixel.
function applyZoom() {
  if (!picture) return;
  let scale = Number(zoom);
  if (zoom === 'fit') {
    // On a phone's width the view grows with the picture, up to its maximum height.
    const room = elements.view.getBoundingClientRect();
    const tallest = parseFloat(getComputedStyle(elements.view).maxHeight) || room.height;
    scale = Math.min((room.width - 2) / picture.width, (tallest - 2) / picture.height);
    if (!Number.isFinite(scale) || scale <= 0) scale = 1;
  }
  elements.picture.style.width = `${picture.width * scale}px`;
  elements.picture.style.height = `${picture.height * scale}px`;
  elements.view.classList.toggle('fit', zoom === 'fit');
}

function setZoom(value) {
  zoom = value;
  elements.zoom.value = value;
  applyZoom();
}

function stepZoom(step) {
  const options = [...elements.zoom.options].map((option) => option.value);
  const at = options.indexOf(zoom);
  setZoom(options[Math.max(0, Math.min(options.length - 1, at + step))]);
}

// A layer's tone, key and encoding in a painter's words, briefly.
function layerWords(layer) {
  const words = [];
  if (layer.index === 0) {
    words.push('the base, drawn whole');
  } else {
    if (layer.tone === 0) words.push('not drawn (tone 0)');
    else if (layer.tone >= 16) words.push('drawn in full');
    else words.push(`${layer.tone} of 16 dots`);
    words.push(layer.key <= 255 ? `colour ${layer.key} see-through` : 'no colour see-through');
  }
  words.push(layer.flags & 0x20 ? 'packed' : 'stored as is');
  if (layer.flags & 0x01) words.push('a mask (unused)');
  if (layer.flags & 0x02) words.push('colours of its own (unused)');
  return words.join(' · ');
}

function showLayers(whyNotApart) {
  const list = elements.layers;
  list.replaceChildren();
  elements['layers-note'].textContent = whyNotApart ? `The layers cannot be shown one by one: ${whyNotApart}.` : '';
  elements['save-ora'].disabled = Boolean(whyNotApart) || picture.width === 0 || picture.height === 0;
  // The topmost layer first, as paint programs list them.
  for (const layer of [...picture.layers].reverse()) {
    const item = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.dataset.layer = String(layer.index);
    box.addEventListener('change', () => {
      decoder._ViewerShowLayer(layer.index, box.checked);
      drawPicture();
    });
    const name = document.createElement('span');
    name.className = 'layer-name';
    name.textContent = layer.index === 0 ? `${layer.name} (base)` : layer.name;
    const detail = document.createElement('span');
    detail.className = 'layer-detail';
    detail.textContent = layerWords(layer);
    label.append(box, name, detail);
    item.append(label);
    list.append(item);
  }
}

function showFacts(layered) {
  const facts = [
    ['File', `${picture.name} (${picture.fileSize.toLocaleString('en')} bytes)`],
    ['Size', `${picture.width} × ${picture.height} pixels`],
    ['Colours', picture.hasColourTable ? 'a colour table of 256 colours' : 'no colour table: a grey ramp of 256 steps'],
    ['Layers', layered ? String(picture.layers.length || 'none') : 'not listed'],
  ];
  const list = elements.facts;
  list.replaceChildren();
  for (const [term, value] of facts) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
  // The 256 colours as a 16 x 16 grid, colour 0 at the top left.
  const palette = elements.palette;
  const image = new ImageData(new Uint8ClampedArray(picture.colours), 16, 16);
  palette.getContext('2d').putImageData(image, 0, 0);
  palette.hidden = false;
}

function download(bytes, name, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], {type}));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function savedName(extension) {
  return picture.name.replace(/\.trn$/i, '') + extension;
}

// Saving a large picture takes a moment: the status line says so meanwhile,
// and the layers stay as they are until it is done.
function saveInTurn(what, save) {
  if (!picture) return;
  say(`Saving ${what}…`);
  elements['layer-boxes'].disabled = true;
  inTurn = inTurn.then(save).then(() => say(`Saved ${what}.`), (error) => say(`Not saved: ${error}`))
    .finally(() => { elements['layer-boxes'].disabled = false; });
}

function choose(files) {
  chosen = [...files];
  if (chosen.length === 0) return;
  const list = elements.files;
  list.replaceChildren(...chosen.map((file, k) => new Option(file.name, String(k))));
  list.hidden = chosen.length < 2;
  openInTurn(chosen[0]);
}

elements.open.addEventListener('click', () => elements.chooser.click());
elements.chooser.addEventListener('change', () => {
  choose(elements.chooser.files);
  // Emptied, so that choosing the same file again opens it again.
  elements.chooser.value = '';
});
elements.files.addEventListener('change', () => openInTurn(chosen[Number(elements.files.value)]));
elements.zoom.addEventListener('change', () => setZoom(elements.zoom.value));
window.addEventListener('resize', () => zoom === 'fit' && applyZoom());
elements['save-png'].addEventListener('click', () => saveInTurn(savedName('.png'), async () => {
  download(await shownPng(picture), savedName('.png'), 'image/png');
}));
elements['save-ora'].addEventListener('click', () => saveInTurn(savedName('.ora'), async () => {
  download(await openRasterFile(picture), savedName('.ora'), 'image/openraster');
}));

// Dropping files anywhere opens them.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  choose(event.dataTransfer.files);
});

// O opens, + and - zoom, F fits, 1 shows pixel for pixel; the controls take Tab and Space as usual.
document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey || event.target.tagName === 'SELECT') return;
  const actions = {
    o: () => elements.chooser.click(),
    '+': () => stepZoom(1), '=': () => stepZoom(1), '-': () => stepZoom(-1),
    f: () => setZoom('fit'), 1: () => setZoom('1'),
  };
  const action = actions[event.key.toLowerCase()];
  if (!action) return;
  event.preventDefault();
  action();
});

ZidizDecoder().then((module) => {
  decoder = module;
  elements.open.disabled = false;
  say('Open a picture, or drop one anywhere on the page.');
}, (error) => {
  elements.problem.textContent = `The decoder could not start: ${error}`;
});
