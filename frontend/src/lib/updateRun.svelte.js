// The start-up check and the update or repair runs, as the main screen
// shows them. `phase` is the whole state:
//   checking    → idle | checkFailed | updating (a run the launcher was already making)
//   idle        → updating (Update or Repair)
//   updating    → idle (finished, failed or refused; the status line says which)
//   checkFailed   (nothing is known of the installation; the controls stay off)
import { errorText, recordField } from './launcher.js';
import { clampPercent, fileLabel, formatBytes } from './format.js';
import { paceText, TransferPace } from './pace.js';

export const UPDATE_POLL_MS = 350;

export const UPDATE_TEXTS = {
  repairStarting: 'Preparando a reparação completa...',
  updateDone: 'Atualização concluída. Bom jogo!',
  upToDate: 'Seu cliente está atualizado e pronto para jogar.',
};

export class UpdateRun {
  phase = $state('checking');
  // Whether the installation differs from the server's (what ATUALIZAR offers).
  outdated = $state(false);
  percent = $state(0);
  totalFiles = $state(0);
  totalBytes = $state(0);
  doneFiles = $state(0);
  doneBytes = $state(0);
  activeDownload = $state('');
  // Speed and time left while a run downloads ("" when there is nothing to say).
  pace = $state('');

  #app;
  #line;
  #texts;
  #poll = null;
  // A number per polling run: a pass still awaiting the launcher when its
  // run was stopped changes nothing afterwards.
  #run = 0;
  #disposed = false;
  #transferPace = new TransferPace();

  constructor(app, line, texts = {}) {
    this.#app = app;
    this.#line = line;
    this.#texts = { ...UPDATE_TEXTS, ...texts };
  }

  // The three cells under the bar.
  get details() {
    if (this.phase === 'updating') {
      return [
        `${this.doneFiles} de ${this.totalFiles === 0 ? '...' : this.totalFiles} arquivos`,
        `${Math.round(this.percent)}%`,
        `${formatBytes(this.doneBytes)} / ${formatBytes(this.totalBytes)}`,
      ];
    }
    if (this.phase === 'checking') return ['Analisando instalação', '...', 'Aguarde'];
    if (this.phase === 'checkFailed') return ['Verificação não concluída', '—', 'Tente novamente'];
    if (this.outdated) return ['Atualização disponível', `${Math.round(this.percent)}%`, 'Pronto para baixar'];
    return ['Arquivos verificados', '100%', 'Cliente atualizado'];
  }

  // How full the bar is: a fixed sliver while checking.
  get fill() {
    return this.phase === 'checking' ? 18 : this.percent;
  }

  async check({ thenRepair = false } = {}) {
    let outdated;
    try {
      outdated = await this.#app.NeedsUpdate();
    } catch (error) {
      if (this.#disposed) return;
      this.phase = 'checkFailed';
      this.percent = 0;
      this.#line.set(`Erro ao verificar o cliente: ${errorText(error)}`);
      return;
    }
    if (this.#disposed) return;
    // Both asked at once: the screen shows its answer one crossing of the
    // bridge after the check's, not four. What the launcher has to say about
    // itself (a self-update it could not apply) goes before the client's
    // state, which the cells below still show.
    const [running, notice] = await Promise.all([
      this.#runInProgress(),
      this.#app.LauncherNotice().catch(() => ''),
    ]);
    if (this.#disposed) return;
    if (running) {
      this.outdated = true;
      this.phase = 'updating';
      this.#line.set('Preparando os arquivos...');
      this.#follow();
      return;
    }
    this.outdated = Boolean(outdated);
    this.phase = 'idle';
    this.percent = this.outdated ? 0 : 100;
    this.#line.set(
      notice || (this.outdated ? 'Uma nova atualização está disponível.' : this.#texts.upToDate),
    );
    if (thenRepair) await this.start(true);
  }

  async start(repair) {
    this.totalFiles = 0;
    this.totalBytes = 0;
    this.doneFiles = 0;
    this.doneBytes = 0;
    this.percent = 0;
    this.pace = '';
    this.#transferPace = new TransferPace();
    this.phase = 'updating';
    this.#line.set(repair ? this.#texts.repairStarting : 'Preparando a atualização...');
    try {
      await (repair ? this.#app.Repair() : this.#app.Update());
    } catch (error) {
      if (this.#disposed) return;
      this.phase = 'idle';
      this.#line.set(`Erro: ${errorText(error)}`);
      return;
    }
    if (!this.#disposed) this.#follow();
  }

  dispose() {
    this.#disposed = true;
    this.#stopPolling();
  }

  // A run that the launcher is still making (this screen was left and
  // opened again): counted files not all done, and no error recorded.
  async #runInProgress() {
    try {
      const progress = await this.#app.UpdateProgress();
      const files = recordField(progress, 'totalFiles');
      return files > 0 && recordField(progress, 'downloadedFiles') < files && !recordField(progress, 'lastError');
    } catch {
      return false;
    }
  }

  // Polls the launcher's run until it ends.
  #follow() {
    this.#stopPolling();
    const run = this.#run;
    this.#poll = setInterval(() => {
      this.#pollOnce(run).catch(() => {
        // A getter the launcher could not answer: the next pass asks again.
      });
    }, UPDATE_POLL_MS);
  }

  #stopPolling() {
    clearInterval(this.#poll);
    this.#poll = null;
    this.#run += 1;
  }

  async #pollOnce(run) {
    // One call for every figure: the poll runs while files install, and each
    // crossing of the bridge costs the installation a little.
    const progress = await this.#app.UpdateProgress();
    if (run !== this.#run || this.#disposed) return;
    const figure = (key) => recordField(progress, key);
    const lastError = figure('lastError');
    if (lastError) {
      this.#stopPolling();
      this.phase = 'idle';
      this.pace = '';
      this.percent = 0; // nothing was installed: the bar and its label say so alike
      this.#line.set(`Erro: ${lastError}`);
      return;
    }
    // Update answered with nothing counted: it found nothing to install (another
    // window's run installed it all), and the client is as ready as after a check.
    if (figure('totalFiles') === 0) {
      this.#stopPolling();
      this.phase = 'idle';
      this.outdated = false;
      this.activeDownload = '';
      this.pace = '';
      this.#line.set(this.#texts.upToDate);
      return;
    }
    const bytes = figure('totalBytes');
    const downloadedBytes = figure('downloadedBytes');
    this.totalFiles = figure('totalFiles');
    this.totalBytes = bytes;
    this.doneBytes = downloadedBytes;
    this.doneFiles = figure('downloadedFiles');
    this.activeDownload = figure('activeDownload');
    this.percent = clampPercent(figure('downloadPercent'));
    this.#transferPace.sample(Date.now(), downloadedBytes);
    const pace = paceText(this.#transferPace.bytesPerSecond, this.#transferPace.secondsLeft(bytes - downloadedBytes));
    // Assigned only when it changes: an unchanged answer re-renders nothing.
    if (pace !== this.pace) this.pace = pace;

    const label = fileLabel(this.activeDownload);
    if (label === null) return;
    this.#line.set(label);
    if (this.totalFiles > 0 && this.doneFiles >= this.totalFiles) {
      this.#stopPolling();
      this.percent = 100;
      this.phase = 'idle';
      this.outdated = false;
      this.activeDownload = '';
      this.pace = '';
      this.#line.set(this.#texts.updateDone);
    }
  }
}
