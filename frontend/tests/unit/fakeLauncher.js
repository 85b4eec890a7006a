import { afterEach, beforeEach, vi } from 'vitest';
import { cleanup } from '@testing-library/svelte';
import { progressFromGetters } from '../../src/lib/launcher.js';

const NOTHING_COUNTED = {
  lastError: '', totalFiles: 0, totalBytes: 0, downloadedBytes: 0, downloadedFiles: 0, activeDownload: '',
  downloadPercent: 0,
};

// A window.launcher whose App answers from `script`: a value, a function
// (called with the arguments, may throw to reject), or a list consumed one
// answer per call (the last one repeats). The run's counters read 0 until
// Update or Repair is called, unless `runningAlready` says a run was going
// before this screen was built.
export function installLauncher({ runningAlready = false, ...script }) {
  const answers = { ...script };
  let started = runningAlready;
  const App = {};
  const names = [
    'NeedsUpdate', 'Update', 'Repair', 'LastError', 'TotalFiles', 'TotalBytes', 'DownloadedBytes',
    'DownloadedFiles', 'ActiveDownload', 'DownloadPercent', 'Play', 'LaunchStatus', 'StopStuckClient',
    'LauncherNotice',
  ];
  const defaults = {
    NeedsUpdate: false, Update: null, Repair: null, LastError: '', TotalFiles: 0, TotalBytes: 0,
    DownloadedBytes: 0, DownloadedFiles: 0, ActiveDownload: '', DownloadPercent: 0, Play: null,
    LaunchStatus: { state: 'idle', message: '', pid: 0 }, StopStuckClient: null, LauncherNotice: '',
  };
  // Methods the script names beyond the main screen's (the panel's) are answered too.
  for (const name of new Set([...names, ...Object.keys(script)])) {
    App[name] = vi.fn(async (...args) => {
      if (name === 'Update' || name === 'Repair') started = true;
      if (!started && (name === 'TotalFiles' || name === 'DownloadedFiles')) return 0;
      let answer = name in answers ? answers[name] : defaults[name];
      if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
      return typeof answer === 'function' ? answer(...args) : answer;
    });
  }
  // Until a run, nothing is counted, and the lists of answers are kept for the run.
  App.UpdateProgress = vi.fn(async () => (started ? progressFromGetters(App) : { ...NOTHING_COUNTED }));
  window.launcher = { App, runtime: { ClipboardSetText: vi.fn(async () => true) } };
  return App;
}


// Each test on fake timers; the page and the launcher gone after it.
export function withFakeLauncher() {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    delete window.launcher;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
