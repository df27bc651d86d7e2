// Imported first by the page entry, so the capture sees everything after it.
import { fs, insideShell, path } from '../native';
import { installConsoleCapture, type HistoryFs } from './capture';

const PRIVATE = 0o600;
const encoder = new TextEncoder();

export const shellHistoryFs: HistoryFs = {
  configDir: () => path.resolveDirectory('appConfig'),
  join: (a, b) => path.join(a, b),
  mkdir: async (p) => {
    await fs.mkdir(p, { recursive: true });
  },
  exists: (p) => fs.exists(p),
  readText: (p) => fs.readTextFile(p),
  append: async (p, text) => {
    await fs.writeFile(p, encoder.encode(text), { append: true, mode: PRIVATE });
  },
  write: async (p, text) => {
    await fs.writeFile(p, encoder.encode(text), { mode: PRIVATE });
  },
  rename: async (from, to) => {
    await fs.rename(from, to);
  },
};

installConsoleCapture(insideShell() ? shellHistoryFs : null);
