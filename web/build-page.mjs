// Puts the page together: the HTML with its style and every script inline,
// so that the one file works from disk or from any host.
//   node web/build-page.mjs DECODER.js OUT.html
import {readFileSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const [decoderPath, outPath] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, 'utf8');

const scripts = [
  join(here, 'node_modules/fflate/umd/index.js'),
  decoderPath,
  join(here, 'save.js'),
  join(here, 'viewer.js'),
].map((path) => {
  const text = read(path);
  // Inside <script>, this sequence would end the script early.
  if (/<\/script/i.test(text)) throw new Error(`${path} holds "</script": it cannot be inlined`);
  return text;
});
const page = read(join(here, 'viewer.html'))
  .replace('/*STYLE*/', () => read(join(here, 'viewer.css')))
  .replace('<script>\n/*SCRIPT*/\n</script>', () => scripts.map((text) => `<script>\n${text}\n</script>`).join('\n'));
writeFileSync(outPath, page);
