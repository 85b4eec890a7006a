// Calling the launcher from the page. Inside the launcher window the host
// injects window.launcher.App (the bound methods) and window.launcher.runtime;
// in an ordinary browser neither exists and the components run a preview.

export function insideLauncher() {
  return Boolean(window.launcher?.App);
}

// Whether the page runs in a launcher's web view (its message channel is
// there) whose host never gave it window.launcher: nothing the screens do
// would reach the launcher, and a preview would pretend otherwise.
export function launcherUnreachable() {
  return !insideLauncher() && Boolean(window.chrome?.webview || window.webkit?.messageHandlers);
}

export const UNREACHABLE_TEXT = 'a janela não se conectou ao launcher; feche e abra o launcher de novo';

// Calls a bound method; always a promise, rejected with the error's text.
export function callApp(method, ...args) {
  const app = window.launcher?.App;
  if (!app || typeof app[method] !== 'function') {
    return Promise.reject(new Error(`o metodo ${method} nao esta disponivel fora do launcher`));
  }
  try {
    return Promise.resolve(app[method](...args));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function setClipboardText(text) {
  const runtime = window.launcher?.runtime;
  if (!runtime) return Promise.reject(new Error('a area de transferencia so existe dentro do launcher'));
  return Promise.resolve(runtime.ClipboardSetText(text));
}

// The text shown for a failed call.
export function errorText(error) {
  const text = error instanceof Error ? error.message : error == null ? '' : String(error);
  return text === '' ? 'Erro desconhecido.' : text;
}

// A field of a record from the launcher by its JSON key, or by the
// capitalised field name when the key is absent.
export function recordField(record, key) {
  if (record == null || typeof record !== 'object') return undefined;
  if (key in record) return record[key];
  return record[key.charAt(0).toUpperCase() + key.slice(1)];
}

// The bound methods the main screen calls.
const SCREEN_METHODS = [
  'NeedsUpdate', 'Update', 'Repair', 'LastError', 'TotalFiles', 'TotalBytes', 'DownloadedBytes', 'DownloadedFiles',
  'ActiveDownload', 'DownloadPercent', 'UpdateProgress', 'Play', 'LaunchStatus', 'StopStuckClient', 'LauncherNotice',
];

// What UpdateProgress answers (a run's figures, in one call while the screen
// polls), made from the separate getters: for stand-ins that have only those.
export async function progressFromGetters(app) {
  return {
    lastError: await app.LastError(),
    totalFiles: await app.TotalFiles(),
    totalBytes: await app.TotalBytes(),
    downloadedBytes: await app.DownloadedBytes(),
    downloadedFiles: await app.DownloadedFiles(),
    activeDownload: await app.ActiveDownload(),
    downloadPercent: await app.DownloadPercent(),
  };
}

// Those methods as an object (`app.NeedsUpdate()`), each a promise rejected
// with the error's text: what the screens' logic is handed.
export function launcherApp() {
  return Object.fromEntries(SCREEN_METHODS.map((method) => [method, (...args) => callApp(method, ...args)]));
}

// The same methods, each failing with why, for a window without its launcher.
export function unreachableLauncher() {
  return Object.fromEntries(SCREEN_METHODS.map((method) => [method, () => Promise.reject(UNREACHABLE_TEXT)]));
}
