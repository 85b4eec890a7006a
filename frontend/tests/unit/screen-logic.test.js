// The main screen's logic without the component: the check and update runs,
// the launch, and the preview's stand-in launcher.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StatusLine } from '../../src/lib/statusLine.svelte.js';
import { UpdateRun } from '../../src/lib/updateRun.svelte.js';
import { LaunchWatch } from '../../src/lib/launchWatch.svelte.js';
import { previewLauncher } from '../../src/lib/previewLauncher.js';
import { progressFromGetters } from '../../src/lib/launcher.js';

// An app whose methods answer from `answers` (a value, or a function that may throw), else from a quiet launcher.
function fakeApp(answers = {}) {
  const quiet = {
    NeedsUpdate: false, Update: null, Repair: null, LastError: '', TotalFiles: 0, TotalBytes: 0, DownloadedBytes: 0,
    DownloadedFiles: 0, ActiveDownload: '', DownloadPercent: 0, Play: null, StopStuckClient: null,
    LaunchStatus: { state: 'idle', message: '' }, LauncherNotice: '',
  };
  const app = Object.fromEntries(
    Object.keys(quiet).map((name) => {
      const answer = name in answers ? answers[name] : quiet[name];
      return [name, vi.fn(async () => (typeof answer === 'function' ? answer() : answer))];
    }),
  );
  app.UpdateProgress = vi.fn(() => progressFromGetters(app));
  return app;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('UpdateRun', () => {
  it.each([
    [true, 'idle', true, 'Uma nova atualização está disponível.'],
    [false, 'idle', false, 'Seu cliente está atualizado e pronto para jogar.'],
    [() => Promise.reject('sem rede'), 'checkFailed', false, 'Erro ao verificar o cliente: sem rede'],
  ])('a check answered %j ends in %s', async (answer, phase, outdated, text) => {
    const line = new StatusLine();
    const run = new UpdateRun(fakeApp({ NeedsUpdate: answer }), line);
    expect(run.phase).toBe('checking');
    await run.check();
    expect([run.phase, run.outdated, line.text]).toEqual([phase, outdated, text]);
  });

  // A launcher that could not replace itself says so over the client's state, which the cells keep.
  it.each([
    ['O launcher não foi atualizado.', 'O launcher não foi atualizado.'],
    [() => Promise.reject('sem resposta'), 'Uma nova atualização está disponível.'],
  ])('a launcher notice %j is shown as %j', async (notice, text) => {
    const line = new StatusLine();
    const run = new UpdateRun(fakeApp({ NeedsUpdate: true, LauncherNotice: notice }), line);
    await run.check();
    expect([run.phase, line.text, run.details[0]]).toEqual(['idle', text, 'Atualização disponível']);
  });

  // The first screen waits on the bridge: after the check's answer, what else it needs is asked at once.
  it('asks for a run in progress and the notice together once the check has answered', async () => {
    const pending = [];
    const held = () => new Promise((resolve) => pending.push(resolve));
    const app = fakeApp({ NeedsUpdate: false, LauncherNotice: held });
    app.UpdateProgress = vi.fn(held);
    const line = new StatusLine();
    const run = new UpdateRun(app, line);
    const checked = run.check();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    expect(app.NeedsUpdate).toHaveBeenCalledTimes(1);
    pending[0]({ lastError: '', totalFiles: 0, downloadedFiles: 0 });
    pending[1]('');
    await checked;
    expect([run.phase, line.text]).toEqual(['idle', 'Seu cliente está atualizado e pronto para jogar.']);
    expect([app.TotalFiles, app.DownloadedFiles, app.LastError].map((getter) => getter.mock.calls.length)).toEqual([0, 0, 0]);
  });

  it('goes from updating back to idle when every file is done, and says so', async () => {
    let done = 0;
    const app = fakeApp({ NeedsUpdate: true, TotalFiles: 2, DownloadedFiles: () => done, DownloadPercent: () => done * 50 });
    const line = new StatusLine();
    const run = new UpdateRun(app, line);
    await run.check();
    await run.start(false);
    expect(run.phase).toBe('updating');
    await vi.advanceTimersByTimeAsync(350);
    expect(run.details).toEqual(['0 de 2 arquivos', '0%', '0 B / 0 B']);
    done = 2;
    await vi.advanceTimersByTimeAsync(350);
    expect([run.phase, run.outdated, line.text]).toEqual(['idle', false, 'Atualização concluída. Bom jogo!']);
  });

  // A second window on one installation: the first installed everything meanwhile.
  it('an update that finds nothing to install ends ready to play, not waiting for ever', async () => {
    const app = fakeApp({ NeedsUpdate: true, TotalFiles: 0, DownloadedFiles: 0 });
    const line = new StatusLine();
    const run = new UpdateRun(app, line);
    await run.check();
    await run.start(false);
    expect(run.phase).toBe('updating');
    await vi.advanceTimersByTimeAsync(350);
    expect([run.phase, run.outdated, line.text]).toEqual(['idle', false, 'Seu cliente está atualizado e pronto para jogar.']);
    const polls = app.UpdateProgress.mock.calls.length;
    await vi.advanceTimersByTimeAsync(3500);
    expect(app.UpdateProgress.mock.calls.length).toBe(polls);
  });

  it('shows the speed while it downloads, then the time left, and nothing once done', async () => {
    const megabyte = 1024 * 1024;
    let bytes = 0;
    let files = 0;
    const app = fakeApp({
      NeedsUpdate: true, TotalFiles: 2, TotalBytes: 200 * megabyte, DownloadedFiles: () => files,
      DownloadedBytes: () => bytes,
    });
    const run = new UpdateRun(app, new StatusLine());
    await run.check();
    await run.start(false);
    const paces = [];
    for (let pass = 0; pass < 12; pass += 1) {
      bytes += 0.35 * megabyte; // 1 MB/s
      await vi.advanceTimersByTimeAsync(350);
      paces.push(run.pace);
    }
    expect(paces[2]).toBe('1.0 MB/s');
    expect(paces[11]).toMatch(/^1\.0 MB\/s · cerca de \d+ min$/);
    files = 2;
    await vi.advanceTimersByTimeAsync(350);
    expect([run.phase, run.pace]).toEqual(['idle', '']);
  });

  it('a run the launcher was already making is followed, not started again', async () => {
    const app = fakeApp({ NeedsUpdate: false, TotalFiles: 5, DownloadedFiles: 1 });
    const run = new UpdateRun(app, new StatusLine());
    await run.check();
    expect([run.phase, run.outdated]).toEqual(['updating', true]);
    expect(app.Update).not.toHaveBeenCalled();
    run.dispose();
  });

  it('a disposed run asks the launcher nothing more', async () => {
    const app = fakeApp({ NeedsUpdate: true });
    const run = new UpdateRun(app, new StatusLine());
    await run.check();
    await run.start(true);
    expect(app.Repair).toHaveBeenCalledTimes(1);
    run.dispose();
    const asked = app.LastError.mock.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(app.LastError.mock.calls.length).toBe(asked);
  });
});

describe('LaunchWatch', () => {
  it('is busy from Play until the launch settles', async () => {
    const states = [{ state: 'running', message: 'Aguardando a janela...' }, { state: 'failed', message: 'O cliente saiu.' }];
    const line = new StatusLine();
    const launch = new LaunchWatch(fakeApp({ LaunchStatus: () => states.shift() }), line);
    const playing = launch.play();
    expect([launch.phase, launch.busy, line.text]).toEqual(['opening', true, 'Abrindo o Zentarvik...']);
    await playing;
    expect([launch.phase, launch.busy, line.text]).toEqual(['running', true, 'Aguardando a janela...']);
    await vi.advanceTimersByTimeAsync(500);
    expect([launch.phase, launch.busy, line.text]).toEqual(['failed', false, 'O cliente saiu.']);
  });

  it('stops a stuck client only once the player confirms, then plays again', async () => {
    const app = fakeApp();
    const launch = new LaunchWatch(app, new StatusLine());
    await launch.stopStuck(() => false);
    expect(app.StopStuckClient).not.toHaveBeenCalled();
    await launch.stopStuck(() => true);
    expect(app.StopStuckClient).toHaveBeenCalledTimes(1);
    expect(app.Play).toHaveBeenCalledTimes(1);
    expect(launch.phase).toBe('idle');
  });
});

describe('previewLauncher', () => {
  it.each([
    ['', true],
    ['?preview=ready', false],
    ['?preview=updating', true],
  ])('%j answers the check with %j', async (query, outdated) => {
    expect(await previewLauncher(query).NeedsUpdate()).toBe(outdated);
  });

  it('never finishes the check of ?preview=checking', async () => {
    const settled = vi.fn();
    previewLauncher('?preview=checking').NeedsUpdate().then(settled, settled);
    await vi.advanceTimersByTimeAsync(60000);
    expect(settled).not.toHaveBeenCalled();
  });

  it('simulates a whole update', async () => {
    const app = previewLauncher('');
    await app.Update();
    await vi.advanceTimersByTimeAsync(120 * 20);
    expect([await app.DownloadedFiles(), await app.TotalFiles(), await app.DownloadPercent()]).toEqual([160, 160, 100]);
    expect(await app.ActiveDownload()).toBe('');
    app.dispose();
  });
});
