// Starting the game client and following its launch, as the main screen
// shows it. `phase` is the launch state the launcher reports ("starting",
// "running", "stuck", "stopping", "opened", "failed", "idle"), or
// "opening" while the Play call itself is under way.
import { errorText, recordField } from './launcher.js';

export const LAUNCH_POLL_MS = 500;

const SETTLED = new Set(['idle', 'failed']);

export class LaunchWatch {
  phase = $state('idle');

  #app;
  #line;
  #poll = null;
  #disposed = false;

  constructor(app, line) {
    this.#app = app;
    this.#line = line;
  }

  // Whether a launch is going on (the controls wait for it).
  get busy() {
    return !SETTLED.has(this.phase);
  }

  async play() {
    this.phase = 'opening';
    this.#line.set('Abrindo o Zentarvik...');
    try {
      await this.#app.Play(false);
    } catch (error) {
      if (this.#disposed) return;
      this.#fail(`Erro ao abrir o cliente: ${errorText(error)}`);
      return;
    }
    if (this.#disposed) return;
    this.#stopPolling();
    if (await this.#read()) {
      this.#stopPolling();
      if (!this.#disposed) this.#poll = setInterval(() => this.#read(), LAUNCH_POLL_MS);
    }
  }

  // Ends a stuck client once the player confirms, then plays again.
  async stopStuck(confirm) {
    if (!confirm('Encerrar o processo travado do cliente e tentar abrir novamente?')) return;
    this.#line.set('Encerrando o processo travado...');
    try {
      await this.#app.StopStuckClient();
    } catch (error) {
      if (this.#disposed) return;
      this.#fail(`Erro ao encerrar ou reiniciar o cliente: ${errorText(error)}`);
      return;
    }
    if (!this.#disposed) await this.play();
  }

  dispose() {
    this.#disposed = true;
    this.#stopPolling();
  }

  #fail(text) {
    this.phase = 'failed';
    this.#line.set(text);
  }

  #stopPolling() {
    clearInterval(this.#poll);
    this.#poll = null;
  }

  // One reading of the launch status; true while the launch goes on.
  async #read() {
    let record;
    try {
      record = await this.#app.LaunchStatus();
    } catch (error) {
      if (this.#disposed) return false;
      this.#fail(`Erro ao verificar a abertura do cliente: ${errorText(error)}`);
      this.#stopPolling();
      return false;
    }
    if (this.#disposed) return false;
    const state = String(recordField(record, 'state') ?? '') || 'idle';
    const message = String(recordField(record, 'message') ?? '');
    this.phase = state;
    if (message !== '') this.#line.set(message);
    if (SETTLED.has(state)) {
      this.#stopPolling();
      return false;
    }
    return true;
  }
}
