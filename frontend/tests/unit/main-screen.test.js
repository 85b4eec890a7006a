import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import MainScreen from '../../src/MainScreen.svelte';
import { installLauncher, withFakeLauncher } from './fakeLauncher.js';

const flush = () => vi.advanceTimersByTimeAsync(0);
const status = () => document.querySelector('.status').textContent;
const details = () => [...document.querySelectorAll('.details span')].map((cell) => cell.textContent);
const mainButton = () => document.querySelector('.main-button');
// A main button that is off is marked unavailable, and keeps the keyboard's focus.
const unavailable = (button) => button.getAttribute('aria-disabled') === 'true';

withFakeLauncher();

describe('start-up check', () => {
  it('offers play with a full bar when nothing needs updating', async () => {
    installLauncher({ NeedsUpdate: false });
    render(MainScreen);
    expect(status()).toBe('Verificando arquivos do cliente...');
    expect(details()).toEqual(['Analisando instalação', '...', 'Aguarde']);
    await flush();
    expect(status()).toBe('Seu cliente está atualizado e pronto para jogar.');
    expect(details()).toEqual(['Arquivos verificados', '100%', 'Cliente atualizado']);
    expect(mainButton().textContent).toContain('JOGAR AGORA');
    expect(unavailable(mainButton())).toBe(false);
    expect(document.querySelector('.fill').style.width).toBe('100%');
  });

  it('offers the update when files differ', async () => {
    installLauncher({ NeedsUpdate: true });
    render(MainScreen);
    await flush();
    expect(status()).toBe('Uma nova atualização está disponível.');
    expect(details()).toEqual(['Atualização disponível', '0%', 'Pronto para baixar']);
    expect(mainButton().textContent).toContain('ATUALIZAR');
  });

  it.each([
    ['servidor fora do ar', 'Erro ao verificar o cliente: servidor fora do ar'],
    ['', 'Erro ao verificar o cliente: Erro desconhecido.'],
    [undefined, 'Erro ao verificar o cliente: Erro desconhecido.'],
    [new Error('quebrou'), 'Erro ao verificar o cliente: quebrou'],
  ])('a rejected check (%j) shows its text and leaves the controls off', async (rejection, text) => {
    installLauncher({ NeedsUpdate: () => Promise.reject(rejection) });
    render(MainScreen);
    await flush();
    expect(status()).toBe(text);
    expect(unavailable(mainButton())).toBe(true);
  });
});

describe('screens that never mislead', () => {
  it('a failed check claims nothing about the files', async () => {
    installLauncher({ NeedsUpdate: () => Promise.reject('nao foi possivel obter os manifestos') });
    render(MainScreen);
    await flush();
    expect(details()).toEqual(['Verificação não concluída', '—', 'Tente novamente']);
    expect(document.querySelector('.fill').style.width).toBe('0%');
  });

  it('after a failed update the bar and its label show the same figure', async () => {
    installLauncher({
      NeedsUpdate: true, TotalFiles: 10, DownloadedFiles: 3, DownloadPercent: 35, LastError: ['', 'disco cheio'],
    });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(350);
    expect(document.querySelector('.fill').style.width).toBe('35%');
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Erro: disco cheio');
    const shown = details()[1];
    expect(`${document.querySelector('.fill').style.width}`).toBe(shown);
  });

  it('a run still going when the screen is built again is shown as running', async () => {
    const app = installLauncher({
      runningAlready: true, NeedsUpdate: false, TotalFiles: 10, DownloadedFiles: [4, 4, 10], DownloadPercent: 40,
    });
    render(MainScreen);
    await flush();
    expect(mainButton().textContent).toContain('ATUALIZANDO...');
    expect(unavailable(mainButton())).toBe(true);
    expect(status()).not.toBe('Seu cliente está atualizado e pronto para jogar.');
    await vi.advanceTimersByTimeAsync(350);
    expect(details()[0]).toBe('4 de 10 arquivos');
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Atualização concluída. Bom jogo!');
    expect(app.Update).not.toHaveBeenCalled();
  });

  it('the whole status text is reachable when the line cuts it', async () => {
    const long = 'feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta aberto, PID 4242)';
    installLauncher({ NeedsUpdate: true, Update: () => Promise.reject(long) });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await flush();
    expect(document.querySelector('.status-tip').title).toBe(`Erro: ${long}`);
    expect(document.querySelector('.status').getAttribute('aria-live')).toBe('polite');
  });
});

describe('the sweep', () => {
  const sweeping = () => document.querySelector('.bar').classList.contains('moving');
  const setHidden = (hidden) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    document.dispatchEvent(new Event('visibilitychange'));
  };

  it('moves while the check runs, stops while the window is hidden, and stops when the check ends', async () => {
    let answer;
    installLauncher({ NeedsUpdate: () => new Promise((resolve) => (answer = resolve)) });
    render(MainScreen);
    await flush();
    expect(sweeping()).toBe(true);
    setHidden(true);
    await flush();
    expect(sweeping()).toBe(false);
    setHidden(false);
    await flush();
    expect(sweeping()).toBe(true);
    answer(false);
    await flush();
    expect(sweeping()).toBe(false);
    delete document.hidden;
  });
});

describe('update', () => {
  it('polls every 350 ms until the files are done', async () => {
    const app = installLauncher({
      NeedsUpdate: true,
      TotalFiles: 4,
      TotalBytes: 4096,
      DownloadedFiles: [1, 4],
      DownloadedBytes: [1024, 4096],
      ActiveDownload: ['packages/data/things/1511/sprites-74e2189964b3bce29e992a8108.lzma', ''],
      DownloadPercent: [25, 100],
    });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    expect(app.Update).toHaveBeenCalledTimes(1);
    expect(status()).toBe('Preparando a atualização...');
    expect(mainButton().textContent).toContain('ATUALIZANDO...');
    expect(unavailable(mainButton())).toBe(true);

    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Baixando things / 1511 / sprites-74e2189964b3bce29e992a8108');
    expect(details()).toEqual(['1 de 4 arquivos', '25%', '1.0 KB / 4.0 KB']);
    expect(document.querySelector('.status-tip').title).toBe(
      'packages/data/things/1511/sprites-74e2189964b3bce29e992a8108.lzma',
    );

    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Atualização concluída. Bom jogo!');
    expect(mainButton().textContent).toContain('JOGAR AGORA');
    expect(unavailable(mainButton())).toBe(false);
    const calls = app.LastError.mock.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(app.LastError.mock.calls.length).toBe(calls);
  });

  // The poll runs while files install: one crossing of the bridge per pass,
  // and a pass that learns nothing new changes nothing on the screen.
  it('asks once per pass and leaves the screen alone while the answer is the same', async () => {
    const app = installLauncher({
      NeedsUpdate: true, TotalFiles: 4, TotalBytes: 4096, DownloadedFiles: 1, DownloadedBytes: 1024,
      ActiveDownload: 'packages/data/things/1511/sprites.lzma', DownloadPercent: 25,
    });
    render(MainScreen);
    await flush();
    app.UpdateProgress.mockClear(); // the start-up check's question
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(350);
    expect(app.UpdateProgress).toHaveBeenCalledTimes(1);
    const changes = [];
    const watcher = new MutationObserver((records) => changes.push(...records));
    watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    await vi.advanceTimersByTimeAsync(350 * 3);
    watcher.disconnect();
    expect(app.UpdateProgress).toHaveBeenCalledTimes(4);
    // The sweep's light moves on its own; nothing else changes.
    const others = changes.filter((change) => !change.target.classList?.contains('sweep'));
    expect(others.map((change) => change.target.className || change.target.nodeName)).toEqual([]);
  });

  it('shows an error from LastError over the progress of the same pass', async () => {
    installLauncher({ NeedsUpdate: true, LastError: 'disco cheio', TotalFiles: 3, DownloadedFiles: 3 });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Erro: disco cheio');
    expect(mainButton().textContent).toContain('ATUALIZAR');
    expect(unavailable(mainButton())).toBe(false);
  });

  it('reports a refused update and offers it again', async () => {
    installLauncher({ NeedsUpdate: true, Update: () => Promise.reject('uma atualizacao ja esta em andamento') });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await flush();
    expect(status()).toBe('Erro: uma atualizacao ja esta em andamento');
    expect(unavailable(mainButton())).toBe(false);
  });

  // A second window on one installation, after the first installed everything: the
  // update finds nothing to do, and the window offers play instead of waiting for ever.
  it('an update that counts no file to install ends ready to play', async () => {
    const app = installLauncher({ NeedsUpdate: true });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Seu cliente está atualizado e pronto para jogar.');
    expect(mainButton().textContent).toContain('JOGAR AGORA');
    const polls = app.UpdateProgress.mock.calls.length;
    await vi.advanceTimersByTimeAsync(350 * 4);
    expect(app.UpdateProgress.mock.calls.length).toBe(polls);
  });

  it('clamps the percent and leaves the status alone for a download that is not percent-encoding', async () => {
    installLauncher({
      NeedsUpdate: true,
      TotalFiles: 2,
      DownloadedFiles: [0, 2],
      ActiveDownload: ['init.lua', 'data/%E0%A4%A'],
      DownloadPercent: [140, -5],
    });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Baixando init.lua');
    expect(details()[1]).toBe('100%');
    await vi.advanceTimersByTimeAsync(350);
    // No completion test in that pass: the update still shows.
    expect(status()).toBe('Baixando init.lua');
    expect(details()).toEqual(['2 de 2 arquivos', '0%', '0 B / 0 B']);
  });

  it('runs a full repair after the check when opened by a repair request', async () => {
    const app = installLauncher({ NeedsUpdate: false });
    render(MainScreen, { props: { repairRequest: true } });
    await flush();
    expect(app.Repair).toHaveBeenCalledTimes(1);
    expect(app.Update).not.toHaveBeenCalled();
    expect(status()).toBe('Preparando a reparação completa...');
  });

  it('stops every timer when the screen goes', async () => {
    const app = installLauncher({ NeedsUpdate: true });
    const view = render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(350);
    view.unmount();
    const calls = app.LastError.mock.calls.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(app.LastError.mock.calls.length).toBe(calls);
  });
});

describe('play', () => {
  it('follows the launch status every 500 ms and offers to stop a stuck client', async () => {
    const app = installLauncher({
      LaunchStatus: [
        { state: 'running', message: '', pid: 7 },
        { State: 'stuck', Message: 'O cliente nao abriu a janela', PID: 7 },
      ],
    });
    const confirm = vi.fn(() => false);
    window.confirm = confirm;
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    expect(app.Play).toHaveBeenCalledWith(false);
    expect(status()).toBe('Abrindo o Zentarvik...');
    expect(unavailable(mainButton())).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(status()).toBe('O cliente nao abriu a janela');
    const stop = screen.getByText('ENCERRAR E TENTAR NOVAMENTE');

    await fireEvent.click(stop);
    expect(confirm).toHaveBeenCalledWith('Encerrar o processo travado do cliente e tentar abrir novamente?');
    expect(app.StopStuckClient).not.toHaveBeenCalled();
    expect(status()).toBe('O cliente nao abriu a janela');

    confirm.mockReturnValue(true);
    await fireEvent.click(stop);
    await flush();
    expect(app.StopStuckClient).toHaveBeenCalledTimes(1);
    expect(app.Play).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['Play', 'Erro ao abrir o cliente: '],
    ['LaunchStatus', 'Erro ao verificar a abertura do cliente: '],
  ])('a rejected %s is shown and the controls come back', async (method, prefix) => {
    installLauncher({ [method]: () => Promise.reject('sem permissao') });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await flush();
    expect(status()).toBe(prefix + 'sem permissao');
    expect(unavailable(mainButton())).toBe(false);
  });

  it('a launch that ends idle or failed enables the controls and stops polling', async () => {
    const app = installLauncher({
      LaunchStatus: { state: 'failed', message: 'O cliente foi encerrado sem abrir a janela (exit status 3).' },
    });
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    await vi.advanceTimersByTimeAsync(1500);
    expect(status()).toBe('O cliente foi encerrado sem abrir a janela (exit status 3).');
    expect(unavailable(mainButton())).toBe(false);
    expect(app.LaunchStatus).toHaveBeenCalledTimes(1);
  });
});

describe('a launcher window without its launcher', () => {
  it.each([
    ['WebView2', () => (window.chrome = { webview: {} }), () => delete window.chrome],
    ['WebKit', () => (window.webkit = { messageHandlers: {} }), () => delete window.webkit],
  ])('on %s shows why instead of the preview, and leaves the controls off', async (_, enter, leave) => {
    enter();
    try {
      render(MainScreen);
      await vi.advanceTimersByTimeAsync(350);
      expect(status()).toBe(
        'Erro ao verificar o cliente: a janela não se conectou ao launcher; feche e abra o launcher de novo',
      );
      expect(unavailable(mainButton())).toBe(true);
    } finally {
      leave();
    }
  });
});

describe('preview outside the launcher', () => {
  it.each([
    ['', 'Uma nova atualização está disponível.', 'ATUALIZAR'],
    ['?preview=ready', 'Seu cliente está atualizado e pronto para jogar.', 'JOGAR AGORA'],
    ['?preview=checking', 'Verificando arquivos do cliente...', 'JOGAR AGORA'],
    ['?preview=updating', 'Baixando things / 1511 / sprites-74e2189964b3bce29e992a8108', 'ATUALIZANDO...'],
  ])('%j shows %j', async (query, text, button) => {
    window.history.replaceState(null, '', '/' + query);
    render(MainScreen);
    // The preview runs through the same polling as the launcher: one pass.
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe(text);
    expect(mainButton().textContent).toContain(button);
    window.history.replaceState(null, '', '/');
  });

  it('simulates an update in steps of 8 files every 120 ms, followed like a real one', async () => {
    window.history.replaceState(null, '', '/');
    render(MainScreen);
    await flush();
    await fireEvent.click(mainButton());
    expect(status()).toBe('Preparando a atualização...');
    await vi.advanceTimersByTimeAsync(350);
    expect(status()).toBe('Baixando things / 1511 / arquivo-de-demonstracao');
    expect(details()).toEqual(['16 de 160 arquivos', '10%', '24.0 MB / 240.0 MB']);
    await vi.advanceTimersByTimeAsync(120 * 20);
    expect(status()).toBe('Atualização simulada concluída. Os controles continuam disponíveis.');
    await fireEvent.click(mainButton());
    await flush();
    expect(status()).toBe('Prévia: o OTC seria iniciado agora.');
    expect(unavailable(mainButton())).toBe(false);
  });
});
