// The share sheet's ways out of the page and back in: the clipboard and the
// design file, each answering a text for the sheet instead of throwing.
import { dialog, fs, type DialogFilter, type FileInfo } from '../../services/native';
import { designFileName, designFileText, type DesignDocument } from '../../shared/designCode';

// A design file is a few kilobytes; anything this big is not one.
export const MAX_DESIGN_FILE_BYTES = 1024 * 1024;

export const SHARE_TEXTS = {
  clipboardUnreachable: "Couldn't reach the clipboard — select the code below and copy it by hand.",
  clipboardEmpty: "There's nothing on the clipboard to paste.",
  clipboardRefused: "This device won't let the app read the clipboard — paste into the box instead.",
  saveFailed: "The design couldn't be saved.",
  openFailed: "That file couldn't be opened.",
  tooLarge: "That file is larger than 1 MiB, so it can't be a Calendar design.",
};

export type ShareIo = {
  saveDialog(defaultPath: string, filters: DialogFilter[]): Promise<string | null>;
  openDialog(filters: DialogFilter[]): Promise<string | string[] | null>;
  stat(path: string): Promise<FileInfo>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<unknown>;
  clipboardWrite?(text: string): Promise<void>;
  clipboardRead?(): Promise<string>;
  // The old way: a hidden text area and the copy command.
  execCopy?(text: string): boolean;
};

function execCommandCopy(text: string): boolean {
  if (typeof document === 'undefined') return false;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

export function shellShareIo(): ShareIo {
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  return {
    saveDialog: (defaultPath, filters) => dialog.save({ defaultPath, filters }),
    openDialog: (filters) => dialog.open({ multiple: false, filters }),
    stat: (path) => fs.stat(path),
    readText: (path) => fs.readTextFile(path),
    writeText: (path, text) => fs.writeFile(path, new TextEncoder().encode(text)),
    clipboardWrite: clip?.writeText ? (text) => clip.writeText(text) : undefined,
    clipboardRead: clip?.readText ? () => clip.readText() : undefined,
    execCopy: execCommandCopy,
  };
}

const errorText = (e: unknown, fallback: string) => {
  const t = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return t.trim() || fallback;
};

export const SAVE_FILTERS: DialogFilter[] = [{ name: 'Calendar design', extensions: ['json'] }];
export const OPEN_FILTERS: DialogFilter[] = [{ name: 'Calendar design', extensions: ['json', 'txt'] }];

export async function copyText(io: ShareIo, text: string): Promise<{ ok: true } | { error: string }> {
  if (io.clipboardWrite) {
    try {
      await io.clipboardWrite(text);
      return { ok: true };
    } catch {
      // falls through to the copy command
    }
  }
  if (io.execCopy?.(text)) return { ok: true };
  return { error: SHARE_TEXTS.clipboardUnreachable };
}

export async function pasteText(io: ShareIo): Promise<{ text: string } | { error: string }> {
  if (!io.clipboardRead) return { error: SHARE_TEXTS.clipboardRefused };
  let text: string;
  try {
    text = await io.clipboardRead();
  } catch {
    return { error: SHARE_TEXTS.clipboardRefused };
  }
  if (!text || !text.trim()) return { error: SHARE_TEXTS.clipboardEmpty };
  return { text };
}

// null: the user closed the dialog.
export async function saveDesignFile(io: ShareIo, doc: DesignDocument): Promise<{ path: string } | { error: string } | null> {
  try {
    const path = await io.saveDialog(designFileName(doc.name), SAVE_FILTERS);
    if (!path) return null;
    await io.writeText(path, designFileText(doc));
    return { path };
  } catch (e) {
    return { error: errorText(e, SHARE_TEXTS.saveFailed) };
  }
}

// The file's size is looked at before a byte of it is read.
export async function openDesignFile(io: ShareIo): Promise<{ text: string } | { error: string } | null> {
  try {
    const chosen = await io.openDialog(OPEN_FILTERS);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return null;
    const info = await io.stat(path);
    if (!info.isFile) return { error: SHARE_TEXTS.openFailed };
    if (info.size > MAX_DESIGN_FILE_BYTES) return { error: SHARE_TEXTS.tooLarge };
    const text = await io.readText(path);
    // The file may have grown after it was measured.
    if (text.length > MAX_DESIGN_FILE_BYTES) return { error: SHARE_TEXTS.tooLarge };
    return { text };
  } catch (e) {
    return { error: errorText(e, SHARE_TEXTS.openFailed) };
  }
}
