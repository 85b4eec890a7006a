// The built page in Debian's Chromium, served on 127.0.0.1: the preview in
// an ordinary browser, and the page driven through a scripted
// window.launcher. Any console error or uncaught exception fails the test.
//   node --test tests/browser/   (after npm run build; SCREENSHOT_DIR keeps the pictures)
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { chromiumOptions } from './chromium.mjs';

const root = fileURLToPath(new URL('../../', import.meta.url));
const site = process.env.PAGE_DIR || join(root, 'dist');
const screenshots = process.env.SCREENSHOT_DIR || join(root, 'test-output');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.jpg': 'image/jpeg', '.woff2': 'font/woff2' };

let server;
let base;
let browser;

before(async () => {
  server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    // Browsers ask for an icon the page doesn't have; that is not the page's fault.
    if (path === '/favicon.ico') return response.writeHead(204).end();
    try {
      const body = await readFile(join(site, path === '/' ? 'index.html' : path));
      response.writeHead(200, { 'Content-Type': TYPES[extname(path)] || 'text/html' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch(chromiumOptions());
  await mkdir(screenshots, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Installs window.launcher before the page's script. Each answer is a value,
// {reject: value}, or a list used one entry per call (the last repeats). The
// run's counters read 0 until Update or Repair is called, unless
// `runningAlready` says a run was going before the page was built.
function scriptedLauncher({ runningAlready = false, ...script }) {
  const answers = JSON.parse(JSON.stringify(script));
  let started = runningAlready;
  window.__calls = [];
  const answer = (name, args) => {
    window.__calls.push([name, ...args]);
    if (name === 'Update' || name === 'Repair') started = true;
    if (!started && (name === 'TotalFiles' || name === 'DownloadedFiles')) return Promise.resolve(0);
    let value = name in answers ? answers[name] : null;
    if (Array.isArray(value)) value = value.length > 1 ? value.shift() : value[0];
    if (value && typeof value === 'object' && 'reject' in value) return Promise.reject(value.reject);
    return new Promise((resolve) => setTimeout(() => resolve(value), 5));
  };
  const names = ['NeedsUpdate', 'Update', 'Repair', 'LastError', 'TotalFiles', 'TotalBytes', 'DownloadedBytes',
    'DownloadedFiles', 'ActiveDownload', 'DownloadPercent', 'Play', 'LaunchStatus', 'StopStuckClient',
    'Diagnostic', 'OpenLogFile', 'Exit', 'LauncherNotice'];
  const App = Object.fromEntries(names.map((name) => [name, (...args) => answer(name, args)]));
  // The run's figures in one call, as the launcher answers it, from the getters' answers.
  App.UpdateProgress = async () => ({
    lastError: await App.LastError(), totalFiles: await App.TotalFiles(), totalBytes: await App.TotalBytes(),
    downloadedBytes: await App.DownloadedBytes(), downloadedFiles: await App.DownloadedFiles(),
    activeDownload: await App.ActiveDownload(), downloadPercent: await App.DownloadPercent(),
  });
  const runtime = { ClipboardSetText: (...args) => answer('ClipboardSetText', args) };
  window.launcher = { App, runtime };
}

const IDLE = { LastError: '', TotalFiles: 0, TotalBytes: 0, DownloadedBytes: 0, DownloadedFiles: 0,
  ActiveDownload: '', DownloadPercent: 0, LaunchStatus: { state: 'idle', message: '', pid: 0 } };

async function open(query = '', script = null, deviceScaleFactor = 1) {
  const page = await browser.newPage({ viewport: { width: 760, height: 440 }, deviceScaleFactor });
  page.pictures = [];
  page.on('request', (request) => {
    if (request.resourceType() === 'image') page.pictures.push(new URL(request.url()).pathname);
  });
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  if (script) await page.addInitScript(scriptedLauncher, { ...IDLE, ...script });
  await page.goto(base + query);
  page.problems = problems;
  return page;
}

async function finish(page, screenshot) {
  if (screenshot) await page.screenshot({ path: join(screenshots, `${screenshot}.png`) });
  assert.deepEqual(page.problems, []);
  await page.close();
}

const statusLine = (page) => page.locator('.status');
const mainButton = (page) => page.locator('.main-button');
const calls = (page) => page.evaluate(() => window.__calls.map((call) => call[0]));

describe('preview in an ordinary browser', () => {
  for (const [query, text, screenshot] of [
    ['', 'Uma nova atualização está disponível.', null],
    ['?preview=ready', 'Seu cliente está atualizado e pronto para jogar.', 'ready'],
    ['?preview=checking', 'Verificando arquivos do cliente...', null],
    ['?preview=updating', 'Baixando things / 1511 / sprites-74e2189964b3bce29e992a8108', 'updating'],
  ]) {
    it(`${query || 'no parameter'} shows its state`, async () => {
      const page = await open(query);
      await assert.doesNotReject(statusLine(page).getByText(text, { exact: true }).waitFor());
      if (query === '?preview=updating') {
        assert.deepEqual(await page.locator('.details span').allTextContents(),
          ['3629 de 9551 arquivos', '38%', '92.2 MB / 242.6 MB']);
        assert.equal((await mainButton(page).textContent()).trim(), 'ATUALIZANDO...');
      }
      await finish(page, screenshot);
    });
  }

  it('view=settings opens the settings panel after the main screen', async () => {
    const page = await open('?view=settings');
    await page.getByText('Reparar cliente').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Voltar ao launcher', exact: true }).count(), 1);
    await finish(page, 'settings');
  });

  it('the close button hides the frame and the reopen button brings it back', async () => {
    const page = await open('?preview=ready');
    await page.getByRole('button', { name: 'Fechar launcher' }).click();
    const reopen = page.getByRole('button', { name: 'REABRIR PRÉVIA DO LAUNCHER' });
    await reopen.waitFor();
    assert.equal(await page.locator('.panel').count(), 0);
    await reopen.click();
    await statusLine(page).getByText('Seu cliente está atualizado e pronto para jogar.').waitFor();
    await finish(page);
  });
});

// Each picture at the screen's density: a painting decoded at twice the size holds four times the memory.
describe('the pictures a screen loads', () => {
  for (const [scale, pictures] of [
    [1, ['zentarvik-background-1x', 'zentarvik-background-blur-12', 'zentarvik-logo-1x']],
    [2, ['zentarvik-background', 'zentarvik-background-blur-12', 'zentarvik-logo']],
  ]) {
    it(`at ${scale} device pixel(s) to a CSS pixel: ${pictures.join(', ')}`, async () => {
      const page = await open('?preview=ready', null, scale);
      await page.locator('.emblem').evaluate((image) => image.decode());
      // The built files' names, without the hash Vite adds.
      const names = page.pictures.map((path) => path.replace(/^\/assets\//, '').replace(/-[\w-]{8}\.\w+$/, ''));
      assert.deepEqual(names.sort(), pictures);
      await finish(page);
    });
  }
});

describe('inside the launcher', () => {
  it('an update runs to completion', async () => {
    const page = await open('', {
      NeedsUpdate: true,
      TotalFiles: 3,
      TotalBytes: 3145728,
      DownloadedFiles: [0, 0, 1, 3],
      DownloadedBytes: [0, 0, 1048576, 3145728],
      ActiveDownload: ['', 'packages/modules/game_bot/bot.lua', 'packages/data/sprites.lzma', ''],
      DownloadPercent: [0, 10, 33.4, 100],
    });
    await mainButton(page).getByText('ATUALIZAR').click();
    await statusLine(page).getByText('Atualização concluída. Bom jogo!').waitFor();
    assert.equal((await mainButton(page).textContent()).trim(), 'JOGAR AGORA');
    assert.ok((await calls(page)).includes('Update'));
    await finish(page);
  });

  it('an update failing through LastError shows the error and offers the update again', async () => {
    const page = await open('', { NeedsUpdate: true, LastError: ['', 'SHA-256 invalido'] });
    await mainButton(page).click();
    await statusLine(page).getByText('Erro: SHA-256 invalido').waitFor();
    assert.equal(await mainButton(page).isEnabled(), true);
    assert.equal((await mainButton(page).textContent()).trim(), 'ATUALIZAR');
    await finish(page);
  });

  it('a failed check claims nothing about the files', async () => {
    const page = await open('', { NeedsUpdate: { reject: 'nao foi possivel obter os manifestos de atualizacao' } });
    await statusLine(page).getByText('Erro ao verificar o cliente: nao foi possivel obter os manifestos de atualizacao')
      .waitFor();
    assert.deepEqual(await page.locator('.details span').allTextContents(),
      ['Verificação não concluída', '—', 'Tente novamente']);
    assert.equal(await page.locator('.fill').evaluate((fill) => fill.style.width), '0%');
    await finish(page);
  });

  it('after a failed update the bar and its label agree', async () => {
    const page = await open('', {
      NeedsUpdate: true, TotalFiles: 10, DownloadedFiles: 3, DownloadPercent: 35, LastError: ['', '', 'disco cheio'],
    });
    await mainButton(page).click();
    await statusLine(page).getByText('Erro: disco cheio').waitFor();
    const label = (await page.locator('.details .centre').textContent()).trim();
    assert.equal(`${await page.locator('.fill').evaluate((fill) => fill.style.width)}`, label);
    await finish(page);
  });

  it('a run still going is shown as running, with the raw download as the mouse\'s tooltip only', async () => {
    const page = await open('', {
      runningAlready: true, NeedsUpdate: false, TotalFiles: 10, DownloadedFiles: 4, DownloadPercent: 40,
      ActiveDownload: 'packages/data/things/1511/sprites.lzma',
    });
    await page.locator('.details span').getByText('4 de 10 arquivos').waitFor();
    assert.equal((await mainButton(page).textContent()).trim(), 'ATUALIZANDO...');
    assert.equal(await mainButton(page).isEnabled(), false);
    // The tooltip is what the pointer meets over the line; a reader hears the line's role name and its text.
    const tip = await statusLine(page).evaluate((line) => {
      const box = line.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2).title;
    });
    assert.equal(tip, 'packages/data/things/1511/sprites.lzma');
    assert.equal(await page.getByRole('status', { name: 'Situação', exact: true }).count(), 1);
    assert.equal(await page.getByRole('button', { name: 'ATUALIZANDO...', exact: true }).count(), 1);
    assert.equal(await statusLine(page).getAttribute('aria-live'), 'polite');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
    await finish(page);
  });

  for (const accept of [false, true]) {
    it(`a stuck client offers to stop it (dialog ${accept ? 'accepted' : 'declined'})`, async () => {
      const page = await open('', {
        NeedsUpdate: false,
        LaunchStatus: [{ state: 'starting', message: '' }, { state: 'stuck', message: 'O cliente travou ao abrir.' }],
      });
      await mainButton(page).click();
      const stop = page.getByRole('button', { name: 'ENCERRAR E TENTAR NOVAMENTE' });
      await stop.waitFor();
      if (accept) await page.screenshot({ path: join(screenshots, 'stuck.png') });
      let question = null;
      page.once('dialog', (dialog) => {
        question = dialog.message();
        return accept ? dialog.accept() : dialog.dismiss();
      });
      await stop.click();
      await page.waitForTimeout(300);
      assert.equal(question, 'Encerrar o processo travado do cliente e tentar abrir novamente?');
      const made = await calls(page);
      assert.equal(made.includes('StopStuckClient'), accept);
      assert.equal(made.filter((name) => name === 'Play').length, accept ? 2 : 1);
      await finish(page);
    });
  }

  it('the settings actions report what happened', async () => {
    const page = await open('?view=settings', { NeedsUpdate: false, Diagnostic: 'Launcher: ZentarvikLauncher' });
    // The brief first main screen had already sent its check.
    assert.deepEqual((await calls(page)).filter((name) => name === 'NeedsUpdate'), ['NeedsUpdate']);
    await page.getByRole('button', { name: 'ABRIR LOG' }).click();
    await page.getByText('Arquivo launcher.log aberto.').waitFor();
    await page.getByRole('button', { name: 'COPIAR DIAGNÓSTICO' }).click();
    await page.getByText('Diagnóstico copiado. Envie o texto para o suporte.').waitFor();
    const copied = await page.evaluate(() => window.__calls.find((call) => call[0] === 'ClipboardSetText'));
    assert.deepEqual(copied, ['ClipboardSetText', 'Launcher: ZentarvikLauncher']);
    await finish(page);
  });

  it('a failing diagnostic shows its error, and leaving the panel forgets the message', async () => {
    const page = await open('?view=settings', { NeedsUpdate: false, Diagnostic: { reject: '' } });
    await page.getByRole('button', { name: 'COPIAR DIAGNÓSTICO' }).click();
    await page.getByText('Não foi possível copiar o diagnóstico: Erro desconhecido.').waitFor();
    await page.getByRole('button', { name: 'VOLTAR AO LAUNCHER', exact: true }).click();
    // The main screen is built anew and checks again.
    await page.waitForFunction(() => window.__calls.filter((call) => call[0] === 'NeedsUpdate').length === 2);
    await page.getByRole('button', { name: 'Abrir configurações' }).click();
    await page.getByText('Reparar cliente').waitFor();
    assert.equal(await page.getByText('Não foi possível copiar').count(), 0);
    await finish(page);
  });

  it('REPARAR AGORA opens a fresh main screen that checks and then repairs', async () => {
    const page = await open('?view=settings', { NeedsUpdate: false });
    await page.getByRole('button', { name: 'REPARAR AGORA' }).click();
    await statusLine(page).getByText('Preparando a reparação completa...').waitFor();
    const made = await calls(page);
    assert.ok(made.lastIndexOf('NeedsUpdate') < made.indexOf('Repair'), made.join(','));
    await finish(page);
  });

  it('the close button ends the launcher through Exit', async () => {
    const page = await open('', { NeedsUpdate: false });
    await page.getByRole('button', { name: 'Fechar launcher' }).click();
    await page.waitForFunction(() => window.__calls.some((call) => call[0] === 'Exit'));
    assert.equal(await page.getByText('REABRIR PRÉVIA DO LAUNCHER').count(), 0);
    await finish(page);
  });
});
