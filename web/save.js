// The files the page saves: PNG pictures (indexed in the picture's colours,
// or a layer's own RGBA pixels) and OpenRaster files of the layers, laid out
// as trnconv writes them. Rows come from the decoder a band at a time.
'use strict';

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let k = 0; k < 4; k++) chunk[4 + k] = type.charCodeAt(k);
  chunk.set(data, 8);
  view.setUint32(8 + data.length, (crc32(chunk.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return chunk;
}

function joinBytes(parts) {
  const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.length;
  }
  return joined;
}

// A PNG of `width` x `height` pixels, 8 bits a sample: colour type 3 with
// `palette` (256 RGBA entries), 2 (RGB) or 6 (RGBA). `bands(first, count)` gives rows
// first to first + count - 1, `bytesPerPixel * width` bytes each, at most
// `bandRows` at a time. The browser's own zlib compresses them, a band at a
// time, while the page stays responsive.
async function encodePng({width, height, colourType, palette, bandRows, bands}) {
  const bytesPerPixel = {2: 3, 3: 1, 6: 4}[colourType];
  const rowBytes = width * bytesPerPixel;
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, colourType, 0, 0, 0], 8);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk('IHDR', header)];
  if (colourType === 3) {
    const rgb = new Uint8Array(256 * 3);
    for (let k = 0; k < 256; k++) rgb.set(palette.subarray(4 * k, 4 * k + 3), 3 * k);
    parts.push(pngChunk('PLTE', rgb));
  }
  const compressor = new CompressionStream('deflate');
  const compressed = new Response(compressor.readable).arrayBuffer();
  const writer = compressor.writable.getWriter();
  for (let first = 0; first < height; first += bandRows) {
    const count = Math.min(bandRows, height - first);
    const rows = bands(first, count);
    // Each row behind its filter type, 0; a band of its own, as the writer keeps it until compressed.
    const filtered = new Uint8Array(count * (1 + rowBytes));
    for (let k = 0; k < count; k++) filtered.set(rows.subarray(k * rowBytes, (k + 1) * rowBytes), k * (1 + rowBytes) + 1);
    await writer.ready;
    writer.write(filtered);
  }
  await writer.close();
  parts.push(pngChunk('IDAT', new Uint8Array(await compressed)));
  parts.push(pngChunk('IEND', new Uint8Array(0)));
  return joinBytes(parts);
}

// The thumbnail the module shrinks, as an RGB PNG.
function thumbnailPng(picture) {
  const thumbnail = picture.thumbnail();
  if (thumbnail === null) throw new Error('out of memory: no room for the thumbnail');
  const rgb = thumbnail.rgb.slice();
  return encodePng({width: thumbnail.width, height: thumbnail.height, colourType: 2, bandRows: thumbnail.height,
                    bands: () => rgb});
}

// The picture as shown, in its own 256 colours.
function shownPng(picture, allLayers = false) {
  return encodePng({width: picture.width, height: picture.height, colourType: 3, palette: picture.colours,
                    bandRows: picture.bandRows, bands: (first, count) => picture.indexRows(first, count, allLayers)});
}

function layerPng(picture, k) {
  return encodePng({width: picture.width, height: picture.height, colourType: 6, bandRows: picture.bandRows,
                    bands: (first, count) => picture.layerRgbaRows(k, first, count)});
}

// Every layer with its tone as its opacity, topmost first in the stack, the
// flattened picture and its thumbnail; the entries dated 1980-01-01 00:00.
async function openRasterFile(picture) {
  const stack = ['<?xml version="1.0" encoding="UTF-8"?>',
                 `<image version="0.0.5" w="${picture.width}" h="${picture.height}">`, ' <stack>'];
  for (const layer of [...picture.layers].reverse()) {
    stack.push(`  <layer name="${layer.name}" src="data/layer${layer.index + 1}.png" x="0" y="0" ` +
               `opacity="${layer.opacity}" visibility="visible" composite-op="svg:src-over"/>`);
  }
  stack.push(' </stack>', '</image>', '');
  const stored = {level: 0};
  const entries = {
    mimetype: [fflate.strToU8('image/openraster'), stored],
    'stack.xml': [fflate.strToU8(stack.join('\n')), {level: 6}],
  };
  for (const layer of picture.layers) entries[`data/layer${layer.index + 1}.png`] = [await layerPng(picture, layer.index), stored];
  entries['mergedimage.png'] = [await shownPng(picture, true), stored];
  entries['Thumbnails/thumbnail.png'] = [await thumbnailPng(picture), stored];
  return fflate.zipSync(entries, {mtime: new Date(1980, 0, 1, 0, 0, 0)});
}
