// Pure helpers for what the main screen shows.

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];

// One decimal, a tie going up: 1536 gives "1.5 KB".
export function formatBytes(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return '0 B';
  const index = Math.min(3, Math.max(0, Math.trunc(Math.log(value) / Math.log(1024))));
  const scaled = value / 1024 ** index;
  return `${(Math.round(scaled * 10) / 10).toFixed(1)} ${BYTE_UNITS[index]}`;
}

export function clampPercent(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(100, Math.max(0, number));
}

const MAX_NAME = 34;
const KEPT_OF_LONG_NAME = 28;

// The status line for a file being downloaded, from its manifest URL.
// Gives null when the URL is not valid percent-encoding: the caller leaves
// its status as it was.
export function fileLabel(activeDownload) {
  if (!activeDownload) return 'Preparando os arquivos...';
  let decoded;
  try {
    decoded = decodeURIComponent(activeDownload);
  } catch {
    return null;
  }
  // The publisher's packages: packages/<16 hex digits of their hash>/<the file's path>.lzma.
  decoded = decoded.replace(/^packages\/(?:[0-9a-f]{16}\/)?/, '');
  if (decoded.endsWith('.lzma')) decoded = decoded.slice(0, -'.lzma'.length);

  const folders = decoded.split('/');
  let name = folders.pop();
  if (name === '') name = decoded;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot) : '';
  const characters = Array.from(name);
  if (characters.length > MAX_NAME) name = characters.slice(0, KEPT_OF_LONG_NAME).join('') + '…' + extension;

  const place = folders.length > 0 ? folders.slice(-2).join(' / ') + ' / ' : '';
  return `Baixando ${place}${name}`;
}
