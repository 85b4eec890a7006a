import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import App from '../../src/App.svelte';
import { installLauncher, withFakeLauncher } from './fakeLauncher.js';

// A player without a mouse: the focus follows what the page shows, Escape
// closes the panel, and what changes is said where a screen reader hears it.

const flush = () => vi.advanceTimersByTimeAsync(0);
const mainButton = () => document.querySelector('.main-button');
const gear = () => screen.getByRole('button', { name: 'Abrir configurações' });
// A press from the keyboard: the control has the focus first.
async function press(control) {
  control.focus();
  await fireEvent.click(control);
  await flush();
}

withFakeLauncher();

describe('focus that follows the page', () => {
  it('stays on the main button when ATUALIZAR becomes JOGAR AGORA', async () => {
    installLauncher({ NeedsUpdate: true, TotalFiles: 3, DownloadedFiles: [1, 3], DownloadPercent: [30, 100] });
    render(App);
    await flush();
    const button = mainButton();
    await press(button);
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(button);
    await vi.advanceTimersByTimeAsync(700);
    expect(mainButton().textContent).toContain('JOGAR AGORA');
    expect(document.activeElement).toBe(mainButton());
  });

  it('an unavailable main button does nothing when pressed', async () => {
    const app = installLauncher({ NeedsUpdate: () => new Promise(() => {}) });
    render(App);
    await flush();
    await press(mainButton());
    expect(app.Update).not.toHaveBeenCalled();
    expect(app.Play).not.toHaveBeenCalled();
  });

  it('goes to the panel heading, back to the gear on Escape, and to the main button after a repair', async () => {
    const app = installLauncher({ NeedsUpdate: false });
    render(App);
    await flush();
    await press(gear());
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Reparar cliente' }));

    await fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(screen.queryByRole('heading', { name: 'Reparar cliente' })).toBeNull();
    expect(document.activeElement).toBe(gear());

    await press(gear());
    await press(screen.getByRole('button', { name: 'VOLTAR AO LAUNCHER' }));
    expect(document.activeElement).toBe(gear());

    await press(gear());
    await press(screen.getByRole('button', { name: 'REPARAR AGORA' }));
    expect(app.Repair).toHaveBeenCalled();
    expect(document.activeElement).toBe(mainButton());
  });

  it('never takes the focus when it was elsewhere', async () => {
    installLauncher({ NeedsUpdate: false });
    render(App);
    await flush();
    document.body.focus();
    await fireEvent.click(gear());  // a click that gave nothing the focus
    await flush();
    expect(document.activeElement).toBe(document.body);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(document.activeElement).toBe(document.body);
  });

  it('wraps around the page instead of resting on the window', async () => {
    installLauncher({ NeedsUpdate: false });
    render(App);
    await flush();
    const [before, after] = document.querySelectorAll('.focus-wrap');
    // Tab past the last control, Shift+Tab before the first: round to the other end.
    mainButton().focus();
    await fireEvent.focus(after, { relatedTarget: mainButton() });
    expect(document.activeElement).toBe(gear());
    await fireEvent.focus(before, { relatedTarget: gear() });
    expect(document.activeElement).toBe(mainButton());
    // Tab into the page from outside it: the first control, not the last.
    document.body.focus();
    await fireEvent.focus(before, { relatedTarget: null });
    expect(document.activeElement).toBe(gear());
  });
});

describe('what a screen reader hears', () => {
  it('the bar says its labels and the status line is a live region', async () => {
    installLauncher({ NeedsUpdate: false });
    render(App);
    await flush();
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuetext')).toBe('Arquivos verificados, 100%, Cliente atualizado');
    expect(screen.getByRole('status').textContent).toBe('Seu cliente está atualizado e pronto para jogar.');
  });

  it("the panel's feedback is polite, its errors assertive", async () => {
    installLauncher({ NeedsUpdate: false, Diagnostic: 'relatorio', OpenLogFile: () => Promise.reject('sem xdg-open') });
    render(App);
    await flush();
    await press(gear());
    await press(screen.getByRole('button', { name: 'COPIAR DIAGNÓSTICO' }));
    expect(screen.getByRole('status').textContent).toBe('Diagnóstico copiado. Envie o texto para o suporte.');
    expect(screen.getByRole('alert').textContent).toBe('');
    await press(screen.getByRole('button', { name: 'ABRIR LOG' }));
    expect(screen.getByRole('alert').textContent).toBe('Não foi possível abrir o log: sem xdg-open');
    expect(screen.getByRole('status').textContent).toBe('');
  });
});
