import { describe, expect, it, vi } from 'vitest';
import { buildDesignDocument, designFileText } from '../../shared/designCode';
import { copyText, MAX_DESIGN_FILE_BYTES, openDesignFile, pasteText, saveDesignFile, SHARE_TEXTS, type ShareIo } from './shareIo';

function io(over: Partial<ShareIo> = {}): ShareIo & { readText: ReturnType<typeof vi.fn> } {
  return {
    saveDialog: vi.fn(async () => '/home/sam/Dusk.kbycolors.json'),
    openDialog: vi.fn(async () => '/home/sam/in.kbycolors.json'),
    stat: vi.fn(async () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 300, mtime: 0 })),
    readText: vi.fn(async () => '{"light":{"text":"#fff"}}'),
    writeText: vi.fn(async () => null),
    ...over,
  } as ShareIo & { readText: ReturnType<typeof vi.fn> };
}

const file = (size: number, isFile = true) => async () => ({ isFile, isDirectory: !isFile, isSymlink: false, size, mtime: 0 });

describe('opening a design file', () => {
  it('reads a file of up to 1 MiB', async () => {
    const x = io({ stat: vi.fn(file(MAX_DESIGN_FILE_BYTES)) });
    expect(await openDesignFile(x)).toEqual({ text: '{"light":{"text":"#fff"}}' });
    expect(x.stat).toHaveBeenCalledWith('/home/sam/in.kbycolors.json');
  });

  it.each([
    ['a file over 1 MiB', { stat: vi.fn(file(MAX_DESIGN_FILE_BYTES + 1)) }, SHARE_TEXTS.tooLarge],
    ['a huge file', { stat: vi.fn(file(8 * 1024 ** 3)) }, SHARE_TEXTS.tooLarge],
    ['a folder', { stat: vi.fn(file(4096, false)) }, SHARE_TEXTS.openFailed],
    ['a file that is gone', { stat: vi.fn(async () => Promise.reject('failed to get metadata of path: /x with error: No such file')) }, 'failed to get metadata of path: /x with error: No such file'],
  ])('refuses %s without reading it', async (_what, over, error) => {
    const x = io(over);
    expect(await openDesignFile(x)).toEqual({ error });
    expect(x.readText).not.toHaveBeenCalled();
  });

  it('refuses a file that grew past the limit after it was measured', async () => {
    const x = io({ readText: vi.fn(async () => 'x'.repeat(MAX_DESIGN_FILE_BYTES + 1)) });
    expect(await openDesignFile(x)).toEqual({ error: SHARE_TEXTS.tooLarge });
  });

  it('shows a read error as it is, or the fallback text', async () => {
    expect(await openDesignFile(io({ readText: vi.fn(async () => Promise.reject('the file is not UTF-8 text')) }))).toEqual({ error: 'the file is not UTF-8 text' });
    expect(await openDesignFile(io({ readText: vi.fn(async () => Promise.reject(new Error(''))) }))).toEqual({ error: SHARE_TEXTS.openFailed });
  });

  it('does nothing when the dialog is closed', async () => {
    const x = io({ openDialog: vi.fn(async () => null) });
    expect(await openDesignFile(x)).toBeNull();
    expect(x.stat).not.toHaveBeenCalled();
  });
});

describe('saving a design file', () => {
  const doc = buildDesignDocument('a/b:c', { light: { text: '#ffffff' }, dark: {} });

  it('offers the design file name with its filter and writes the indented document', async () => {
    const x = io();
    expect(await saveDesignFile(x, doc)).toEqual({ path: '/home/sam/Dusk.kbycolors.json' });
    expect(x.saveDialog).toHaveBeenCalledWith('a-b-c.kbycolors.json', [{ name: 'Calendar design', extensions: ['json'] }]);
    expect(x.writeText).toHaveBeenCalledWith('/home/sam/Dusk.kbycolors.json', designFileText(doc));
  });

  it('answers the error text, or the fallback, and nothing for a closed dialog', async () => {
    expect(await saveDesignFile(io({ writeText: vi.fn(async () => Promise.reject('disk full')) }), doc)).toEqual({ error: 'disk full' });
    expect(await saveDesignFile(io({ writeText: vi.fn(async () => Promise.reject({})) }), doc)).toEqual({ error: SHARE_TEXTS.saveFailed });
    expect(await saveDesignFile(io({ saveDialog: vi.fn(async () => null) }), doc)).toBeNull();
  });
});

describe('the clipboard', () => {
  it('copies through the clipboard, else through the copy command, else says so', async () => {
    const execCopy = vi.fn(() => true);
    expect(await copyText(io({ clipboardWrite: vi.fn(async () => {}), execCopy }), 'KBYCAL1:x')).toEqual({ ok: true });
    expect(execCopy).not.toHaveBeenCalled();
    expect(await copyText(io({ clipboardWrite: vi.fn(async () => Promise.reject(new Error('denied'))), execCopy }), 'KBYCAL1:x')).toEqual({ ok: true });
    expect(execCopy).toHaveBeenCalledWith('KBYCAL1:x');
    expect(await copyText(io({ execCopy: () => false }), 'x')).toEqual({ error: SHARE_TEXTS.clipboardUnreachable });
  });

  it.each([
    ['a code', async () => 'KBYCAL1:abc', { text: 'KBYCAL1:abc' }],
    ['nothing', async () => '', { error: "There's nothing on the clipboard to paste." }],
    ['blanks', async () => ' \n ', { error: "There's nothing on the clipboard to paste." }],
    ['a refusal', async () => Promise.reject(new Error('NotAllowedError')), { error: "This device won't let the app read the clipboard — paste into the box instead." }],
  ])('pasting %s', async (_what, clipboardRead, want) => {
    expect(await pasteText(io({ clipboardRead }))).toEqual(want);
  });
});
