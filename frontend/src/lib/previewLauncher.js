// A stand-in for the launcher in an ordinary browser, so the page can be
// looked at and worked on without one: the same methods the screens call,
// answering as a launcher would for the screen named by `?preview=`
// (checking, updating, ready; otherwise an update is available). Update and
// Repair are simulated in steps of 8 files every 120 ms.

import { progressFromGetters } from './launcher.js';

const STEP_MS = 120;
const STEP_FILES = 8;
const DOWNLOAD = 'packages/data/things/1511/arquivo-de-demonstracao.lzma';

// What the screens say differently when nothing real happens.
export const PREVIEW_TEXTS = {
  repairStarting: 'Simulando a reparação completa...',
  updateDone: 'Atualização simulada concluída. Os controles continuam disponíveis.',
};

const RUN_UNDER_WAY = {
  totalFiles: 9551,
  doneFiles: 3629,
  totalBytes: 254400082,
  doneBytes: 96672031,
  activeDownload: 'packages/data/things/1511/sprites-74e2189964b3bce29e992a8108.lzma',
};

const NO_RUN = { totalFiles: 0, doneFiles: 0, totalBytes: 0, doneBytes: 0, activeDownload: '' };

export function previewLauncher(query) {
  const screen = new URLSearchParams(query).get('preview');
  const run = { ...(screen === 'updating' ? RUN_UNDER_WAY : NO_RUN) };
  let timer = null;

  const simulate = async () => {
    clearInterval(timer);
    Object.assign(run, { totalFiles: 160, doneFiles: 0, totalBytes: 240 * 1024 * 1024, doneBytes: 0, activeDownload: DOWNLOAD });
    timer = setInterval(() => {
      run.doneFiles = Math.min(run.totalFiles, run.doneFiles + STEP_FILES);
      run.doneBytes = Math.round((run.totalBytes * run.doneFiles) / run.totalFiles);
      if (run.doneFiles >= run.totalFiles) {
        clearInterval(timer);
        run.activeDownload = '';
      }
    }, STEP_MS);
    return null;
  };
  const value = (read) => async () => read();

  const preview = {
    NeedsUpdate: () => (screen === 'checking' ? new Promise(() => {}) : Promise.resolve(screen !== 'ready')),
    Update: simulate,
    Repair: simulate,
    LastError: value(() => ''),
    TotalFiles: value(() => run.totalFiles),
    TotalBytes: value(() => run.totalBytes),
    DownloadedFiles: value(() => run.doneFiles),
    DownloadedBytes: value(() => run.doneBytes),
    ActiveDownload: value(() => run.activeDownload),
    DownloadPercent: value(() => (run.totalBytes > 0 ? (run.doneBytes / run.totalBytes) * 100 : 0)),
    Play: value(() => null),
    LaunchStatus: value(() => ({ state: 'idle', message: 'Prévia: o OTC seria iniciado agora.', pid: 0 })),
    StopStuckClient: value(() => null),
    LauncherNotice: value(() => ''),
    texts: PREVIEW_TEXTS,
    dispose: () => clearInterval(timer),
  };
  preview.UpdateProgress = () => progressFromGetters(preview);
  return preview;
}
