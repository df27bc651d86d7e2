import { describe, expect, it } from 'vitest';
import {
  candidateNames,
  conversationTitle,
  conversationUnread,
  displayName,
  extensionLabel,
  fileSizeText,
  fileTypeOf,
  initials,
  isolated,
  safeBaseName,
  totalUnread,
  type SyncChannel,
  type SyncConversation,
} from './model';

describe('people and conversations', () => {
  it.each([
    [{ firstName: ' Ann ', lastName: 'Lee', email: 'a@x' }, 'Ann  Lee'],
    [{ firstName: 'Ann', email: 'a@x' }, 'Ann'],
    [{ firstName: ' ', lastName: '', email: 'a@x' }, 'a@x'],
    [{ email: '' }, 'Unknown'],
    [{}, 'Unknown'],
  ])('display name of %o', (person, expected) => {
    expect(displayName(person)).toBe(expected);
  });

  it.each([
    ['ann lee', 'AL'],
    ['Ann  Marie Lee', 'AM'],
    ['zoë', 'ZO'],
    ['a@x.com', 'A@'],
    ['Ö', 'Ö'],
    ['😀 Smile', '😀S'],
    ['\u202Eeil \u200Bmarc', 'EM'],
    ['\u2067\uFEFF', ''],
  ])('initials of %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it('titles a conversation by its other people', () => {
    const p = (firstName: string) => ({ firstName });
    expect(
      [[], [p('A')], [p('A'), p('B'), p('C')], [p('A'), p('B'), p('C'), p('D')], [p('A'), p('B'), p('C'), p('D'), p('E')]].map(
        conversationTitle,
      ),
    ).toEqual(['Unknown', 'A', 'A, B, C', 'A, B +2', 'A, B +3']);
  });
});

describe('files', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [262_144_000, '250.0 MB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [5.5 * 1024 ** 3, '5.5 GB'],
  ])('size %d is %s', (bytes, expected) => {
    expect(fileSizeText(bytes)).toBe(expected);
  });

  it.each([
    ['photo.jpg', 'JPG'],
    ['archive.tar.gz', 'GZ'],
    ['.bashrc', ''],
    ['a.', ''],
    ['noext', ''],
    // No override inside a label drawn next to the size.
    ['a.\u202Egnp', 'GNP'],
    ['x.png\u200B', 'PNG'],
    ['\u2066.bashrc', ''],
  ])('extension of %j', (name, expected) => {
    expect(extensionLabel(name)).toBe(expected);
  });

  it.each([
    ['x.JPG', '', 'image/jpeg'],
    ['x.mov', 'application/octet-stream', 'video/quicktime'],
    ['x.png', 'image/webp', 'image/webp'],
    ['x.3gp', '', 'video/3gpp'],
    ['x.zip', '', 'application/octet-stream'],
    ['x.constructor', '', 'application/octet-stream'],
    ['.pdf', '', 'application/octet-stream'],
  ])('type of %s reported as "%s"', (name, reported, expected) => {
    expect(fileTypeOf(name, reported)).toBe(expected);
  });

  it.each([
    ['report.pdf', 'report.pdf'],
    ['../../.bashrc', '_bashrc'],
    ['...', '_..'],
    ['.', 'attachment'],
    ['\u200B.', 'attachment'],
    ['\u200B.profile', '_profile'],
    ['C:\\Users\\me\\evil.exe', 'evil.exe'],
    ['dir/', 'attachment'],
    ['..', 'attachment'],
    ['a/.', 'attachment'],
    ['', 'attachment'],
    ['bad\u0000na\nme\u007f.txt', 'badname.txt'],
    ['\u0001\u0002', 'attachment'],
    ['é'.repeat(126) + '.ab', 'é'.repeat(126) + '.ab'],
    ['é'.repeat(128), 'attachment'],
    // Format characters: what reads "exe.png" is offered under its real name.
    ['\u202Egnp.exe', 'gnp.exe'],
    ['photo\u202Dgnp\u202C.exe', 'photognp.exe'],
    ['a\u202Ab\u202Bc\u202Cd\u202De\u202Ef', 'abcdef'],
    ['\u2066x\u2067y\u2068z\u2069.jpg', 'xyz.jpg'],
    ['\u200Ereport\u200F.pdf', 'report.pdf'],
    ['in\u200Bvi\u200Csi\u200Dble\u2060\u2061\u2062\u2063\u2064.txt', 'invisible.txt'],
    ['\uFEFFbom.txt', 'bom.txt'],
    ['arabic\u061C.txt', 'arabic.txt'],
    ['soft\u00ADhyphen.txt', 'softhyphen.txt'],
    ['\u202E\u200F', 'attachment'],
    ['\u202E../evil', 'evil'],
    ['dir/\u202E\u2066', 'attachment'],
    // Visible text outside the format category stays.
    ['שלום.pdf', 'שלום.pdf'],
    ['👩‍💻 notes.txt', '👩💻 notes.txt'],
    ['Ann Lee 2024-05.jpg', 'Ann Lee 2024-05.jpg'],
  ])('safe base name of %j', (name, expected) => {
    expect(safeBaseName(name)).toBe(expected);
  });

  it.each([
    ['Ann', '\u2068Ann\u2069'],
    ['\u202Egnp.exe', '\u2068\u202Egnp.exe\u2069'],
    // Its own isolate controls would end the isolate early and let the override run on.
    ['\u2069\u202Eevil\u2066', '\u2068\u202Eevil\u2069'],
    ['ok \u2069\u202Edetide', '\u2068ok \u202Edetide\u2069'],
    ['\u202C\u202Eevil', '\u2068\u202Eevil\u2069'],
    ['\u2068\u202Eevil', '\u2068\u202Eevil\u2069'],
    // Pairs it opens and closes itself stay.
    ['\u2067שלום\u2069 Ann', '\u2068\u2067שלום\u2069 Ann\u2069'],
    ['\u202Bab\u202C\u202Acd\u202C', '\u2068\u202Bab\u202C\u202Acd\u202C\u2069'],
  ])('isolates %j inside plain text', (text, expected) => {
    expect(isolated(text)).toBe(expected);
  });

  it('numbers taken names before the extension, up to 99', () => {
    const names = candidateNames('plan.v2.pdf');
    expect(names.slice(0, 3)).toEqual(['plan.v2.pdf', 'plan.v2 (2).pdf', 'plan.v2 (3).pdf']);
    expect(names).toHaveLength(99);
    expect(names[98]).toBe('plan.v2 (99).pdf');
    expect(candidateNames('.bashrc')[1]).toBe('.bashrc (2)');
  });
});

describe('unread', () => {
  const dm = (lastMessageId: number, lastReadMessageId: number, unreadCount?: number): SyncConversation => ({
    id: 1,
    otherParticipants: [],
    lastMessageId,
    lastReadMessageId,
    unreadCount,
  });
  const channel = (isMember: boolean, mentionCount: number) => ({ isMember, mentionCount }) as SyncChannel;

  it.each([
    ['id difference', dm(10, 7), 3],
    ['read past the last id', dm(5, 9), 0],
    ['server count wins over a gap in ids', dm(900, 100, 2), 2],
    ['server count of zero', dm(900, 100, 0), 0],
  ])('%s', (_name, conversation, expected) => {
    expect(conversationUnread(conversation)).toBe(expected);
  });

  it('adds the mentions of member channels only', () => {
    expect(totalUnread([dm(10, 7), dm(3, 3, 1)], [channel(true, 2), channel(false, 5)])).toBe(6);
  });
});
