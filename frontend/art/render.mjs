// Renders the launcher's artwork from the vector sources in this folder,
// with Debian's Chromium: the page's background painting and emblem, and
// the application icon in every size the desktop asks for.
//   node art/render.mjs        (npm run artwork)
import { execFileSync } from 'node:child_process';
import { readFile, mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { chromiumOptions } from '../tests/browser/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const assets = join(here, '..', 'src', 'assets');
const icons = join(here, '..', '..', 'packaging', 'icons');
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];
// The panels' backdrop, blurred ahead of time (ImageMagick) instead of by a
// live backdrop filter: a CSS blur of N px on the 760 x 440 window is N / 0.4676
// px on the 1672 x 941 painting (scaled to cover), half that at half size.
const COVER_SCALE = 941 / 440;
const PANEL_BLURS = [12, 14];

// The JPEGs carry no colour profile. Chromium embeds an sRGB one, which the engine then
// applies to every pixel (eight times the decoding's own cost at the window's start) to
// get the sRGB it assumes anyway. Only the profile's segments go: the image data stays.
async function dropColourProfile(file) {
  const data = await readFile(file);
  const kept = [data.subarray(0, 2)];
  for (let at = 2; at < data.length; ) {
    const marker = data[at + 1];
    if (marker === 0xda) {
      kept.push(data.subarray(at)); // the scan: image data to the end
      break;
    }
    const end = at + 2 + data.readUInt16BE(at + 2);
    const iccProfile = marker === 0xe2 && data.subarray(at + 4, at + 16).toString('latin1') === 'ICC_PROFILE\0';
    if (!iccProfile) kept.push(data.subarray(at, end));
    at = end;
  }
  await writeFile(file, Buffer.concat(kept));
}

function blurBackground(blur) {
  const output = join(assets, `zentarvik-background-blur-${blur}.jpg`);
  const sigma = ((blur * COVER_SCALE) / 2).toFixed(2);
  execFileSync('convert', [join(assets, 'zentarvik-background.jpg'), '-resize', '50%', '-gaussian-blur', `0x${sigma}`,
    '-strip', '-quality', '85', output]);
  console.log(`wrote ${output}`);
}

async function render(page, svgFile, width, height, output, type) {
  const svg = await readFile(join(here, svgFile), 'utf8');
  await page.setViewportSize({ width, height });
  await page.setContent(
    `<html><body style="margin:0;background:transparent">` +
      `<img src="data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}" width="${width}" height="${height}" style="display:block"></body></html>`,
  );
  await page.waitForFunction(() => document.images[0].complete);
  await mkdir(dirname(output), { recursive: true });
  const options = { path: output, type, omitBackground: type === 'png' };
  if (type === 'jpeg') options.quality = 86;
  await page.screenshot(options);
  if (type === 'jpeg') await dropColourProfile(output);
  console.log(`wrote ${output}`);
}

const browser = await chromium.launch(chromiumOptions());
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  // Twice the size each is shown at, for screens of two device pixels to a
  // CSS pixel, and the shown size for screens of one: a picture decoded at
  // twice the size holds four times the memory for the same pixels.
  await render(page, 'background.svg', 1672, 941, join(assets, 'zentarvik-background.jpg'), 'jpeg');
  await render(page, 'background.svg', 836, 471, join(assets, 'zentarvik-background-1x.jpg'), 'jpeg');
  for (const blur of PANEL_BLURS) blurBackground(blur);
  await render(page, 'emblem.svg', 512, 512, join(assets, 'zentarvik-logo.png'), 'png');
  await render(page, 'emblem.svg', 256, 256, join(assets, 'zentarvik-logo-1x.png'), 'png');
  for (const size of ICON_SIZES) {
    await render(page, 'emblem.svg', size, size, join(icons, `${size}x${size}`, 'zentarvik-launcher.png'), 'png');
  }
} finally {
  await browser.close();
}
