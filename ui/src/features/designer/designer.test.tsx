// @vitest-environment jsdom
import { act, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DARK, LIGHT } from '../../shared/theme';
import type { CustomColours } from '../../shared/calendarTheme';
import { buildDesignDocument, designFileText, encodeDesignCode, readDesign } from '../../shared/designCode';
import { CalendarDesigner, type SharePage } from './CalendarDesigner';
import { appliedNotice, popSnapshot, pushSnapshot, UNDO_LIMIT } from './designerModel';
import type { ShareIo } from './shareIo';
import { testRoot, typeValue } from '../../shared/testRoot';

let colours: CustomColours;
let dark: boolean;

// Stands where the settings screen does: it keeps the colours and the mode.
function Host(props: { initial: CustomColours; dark?: boolean; page?: SharePage | null; io?: ShareIo }) {
  const [c, setC] = useState(props.initial);
  const [d, setD] = useState(props.dark ?? false);
  colours = c;
  dark = d;
  return (
    <CalendarDesigner
      open
      onClose={() => {}}
      baseTheme={d ? DARK : LIGHT}
      dark={d}
      isMobile={false}
      colours={c}
      onChange={setC}
      onSwitchMode={() => setD(!d)}
      sharePage={props.page ?? null}
      io={props.io}
    />
  );
}

function mount(initial: CustomColours, opts: { dark?: boolean; page?: SharePage | null; io?: ShareIo } = {}) {
  act(() => t.root.render(<Host initial={initial} {...opts} />));
}

const $ = <E extends Element = HTMLElement>(css: string) => t.host.querySelector(css) as E | null;
function button(text: string, within: ParentNode = t.host): HTMLButtonElement {
  const b = [...within.querySelectorAll('button')].find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error(`no button ${text}`);
  return b;
}
const click = (el: Element | null) => act(() => (el as HTMLElement).click());
const type = (el: Element | null, value: string) => act(() => typeValue(el as HTMLInputElement | HTMLTextAreaElement, value));
const openGroup = (g: string) => click($(`[data-group="${g}"] .dz-group-head`));
const openToken = (k: string) => click($(`[data-token="${k}"] .dz-token-swatch`));
const swatch = (c: string) => click($(`.dz-swatch[title="${c}"]`));
const empty = (): CustomColours => ({ light: {}, dark: {} });

function fakeIo(over: Partial<ShareIo> = {}): ShareIo {
  return {
    saveDialog: vi.fn(async () => null),
    openDialog: vi.fn(async () => null),
    stat: vi.fn(async () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 10, mtime: 0 })),
    readText: vi.fn(async () => ''),
    writeText: vi.fn(async () => null),
    ...over,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

const t = testRoot();

describe('undo history', () => {
  it('keeps the newest 60 snapshots', () => {
    let h: CustomColours[] = [];
    for (let i = 0; i <= UNDO_LIMIT; i++) h = pushSnapshot(h, { light: { text: `#${String(i).padStart(6, '0')}` }, dark: {} });
    expect(h).toHaveLength(60);
    expect(h[0].light.text).toBe('#000001');
    expect(popSnapshot(h)!.snapshot.light.text).toBe('#000060');
    expect(popSnapshot([])).toBeNull();
  });

  it('undoes every edit made while one token was open as one step', () => {
    mount({ light: { accent: '#010203' }, dark: { text: '#ffffff' } });
    expect(button('Undo').disabled).toBe(true);
    openGroup('event');
    openToken('calEventBg');
    for (const c of ['#ef4444', '#22c55e', '#3b82f6']) swatch(c);
    expect(colours.light.calEventBg).toBe('#3b82f6');
    expect($('.dz-swatch[title="#3b82f6"] svg')).not.toBeNull();
    type($('#designer-hex'), 'abc');
    expect(colours.light.calEventBg).toBe('#abc');
    type($('#designer-hex'), '#abcd');
    expect(colours.light.calEventBg).toBe('#abc');
    type($('#designer-hex'), ' 0A0B0C ');
    expect(colours.light.calEventBg).toBe('#0a0b0c');
    click(button('Undo'));
    expect(colours).toEqual({ light: { accent: '#010203' }, dark: { text: '#ffffff' } });
    expect($('[data-editor]')).toBeNull();
    expect(button('Undo').disabled).toBe(true);
  });

  it('after 61 token visits the first can no longer be undone', () => {
    mount(empty());
    openGroup('core');
    openToken('text');
    swatch('#ef4444');
    for (let i = 0; i < 60; i++) openToken(i % 2 === 0 ? 'accent' : 'text');
    for (let i = 0; i < 60; i++) click(button('Undo'));
    expect(button('Undo').disabled).toBe(true);
    expect(colours.light).toEqual({ text: '#ef4444' });
  });

  it('fills the field with the seed colour, and Use default drops the token', () => {
    mount({ light: { text: '#123456' }, dark: {} });
    openGroup('core');
    openToken('modalOverlay');
    expect($<HTMLInputElement>('#designer-hex')!.value).toBe('#000000');
    openToken('text');
    expect($<HTMLInputElement>('#designer-hex')!.value).toBe('#123456');
    click(button('Use default'));
    expect(colours.light).toEqual({});
    expect($<HTMLInputElement>('#designer-hex')!.value).toBe('#333333');
  });

  it('sets a slider colour through HSL', () => {
    mount(empty());
    openGroup('core');
    openToken('accent');
    const [hue] = t.host.querySelectorAll<HTMLInputElement>('.dz-slider input');
    type(hue, '0');
    // #007bff is hue 211, 100 %, 50 %: at hue 0 it is pure red.
    expect(colours.light.accent).toBe('#ff0000');
  });

  it('resets one mode and keeps the other, and undoes the reset', () => {
    const start = { light: { text: '#111111' }, dark: { accent: '#222222' } };
    mount(start);
    click(button('Reset'));
    expect(t.host.textContent).toContain('Revert colors to their defaults?');
    click(button('Just light mode'));
    expect(colours).toEqual({ light: {}, dark: { accent: '#222222' } });
    expect(t.host.textContent).not.toContain('Revert colors');
    click(button('Reset'));
    click(button('Light & dark'));
    expect(colours).toEqual(empty());
    expect(button('Reset').disabled).toBe(true);
    click(button('Undo'));
    click(button('Undo'));
    expect(colours).toEqual(start);
  });

  it('shows counts and switches modes, closing the open token', () => {
    mount({ light: { calEventBg: '#101010', calEventTitle: '#202020' }, dark: {} });
    expect(t.host.textContent).toContain('Editing light mode');
    expect(t.host.textContent).toContain('2 colors customized. Light and dark mode are kept separate.');
    expect($('[data-group="event"] .dz-count')!.textContent).toBe('2');
    openGroup('event');
    expect($('[data-token="calEventBg"] .dz-token-swatch')!.getAttribute('title')).toBe('Custom #101010');
    expect($('[data-token="calEventLocation"] .dz-token-swatch')!.getAttribute('title')).toBe('Using the default color');
    expect($('[data-token="calEventBg"] .dz-token-line')!.textContent).toBe('#101010'.toUpperCase());
    openToken('calEventBg');
    click(button('Edit dark'));
    expect(dark).toBe(true);
    expect($('[data-editor]')).toBeNull();
    expect(t.host.textContent).toContain('Editing dark mode');
    expect(t.host.textContent).toContain('Nothing customized yet — every color is inherited.');
    expect($('[data-group="event"] .dz-count')).toBeNull();
  });
});

describe('export', () => {
  it('has nothing to export for a mode without colours', () => {
    mount({ light: { text: '#ff0000' }, dark: {} }, { page: 'export' });
    click(button('Dark only'));
    expect($('#designer-export-count')!.textContent).toBe('Nothing to export yet — every color in this selection is still inherited.');
    expect($('#designer-code')).toBeNull();
    click(button('Light only'));
    expect($('#designer-export-count')!.textContent).toContain("1 color will travel with this design. Colors left on “Default” aren't included");
    const code = $<HTMLTextAreaElement>('#designer-code')!.value;
    expect(readDesign(code).colors).toEqual({ light: { text: '#ff0000' }, dark: {} });
    expect(readDesign(code).name).toBe('Untitled design');
  });

  it('copies the code and reads Copied for two seconds, or says the clipboard is out of reach', async () => {
    vi.useFakeTimers();
    const clipboardWrite = vi.fn(async (_text: string) => {});
    mount({ light: { text: '#ff0000' }, dark: { text: '#00ff00' } }, { page: 'export', io: fakeIo({ clipboardWrite }) });
    type($('#designer-export-name'), 'Café ☕');
    await act(async () => button('Copy code').click());
    expect(readDesign(clipboardWrite.mock.calls[0][0]).name).toBe('Café ☕');
    expect($('#designer-copy')!.textContent!.trim()).toBe('Copied');
    act(() => vi.advanceTimersByTime(2000));
    expect($('#designer-copy')!.textContent).toBe('Copy code');
    t.remount();
    mount({ light: { text: '#ff0000' }, dark: {} }, { page: 'export', io: fakeIo({ execCopy: () => false }) });
    await act(async () => button('Copy code').click());
    expect($('#designer-share-message')!.textContent).toBe("Couldn't reach the clipboard — select the code below and copy it by hand.");
  });

  it('saves the design file and says where', async () => {
    const writeText = vi.fn(async () => null);
    const io = fakeIo({ saveDialog: vi.fn(async () => '/home/sam/a-b.kbycolors.json'), writeText });
    mount({ light: { text: '#ff0000' }, dark: {} }, { page: 'export', io });
    type($('#designer-export-name'), 'a/b');
    await act(async () => button('Save as file…').click());
    expect(io.saveDialog).toHaveBeenCalledWith('a-b.kbycolors.json', [{ name: 'Calendar design', extensions: ['json'] }]);
    const written = writeText.mock.calls[0] as unknown as [string, string];
    expect(written[1]).toBe(designFileText(JSON.parse(written[1])));
    expect(t.host.textContent).toContain('Saved to /home/sam/a-b.kbycolors.json');
  });
});

describe('import', () => {
  const night = encodeDesignCode(buildDesignDocument('Night', { light: {}, dark: { text: '#eeeeee', accent: '#ff00ff' } }));

  it.each([
    ['KBYCAL1:abc', 'That design code looks damaged — copy it again and make sure you got all of it.'],
    ['just some words', "That doesn't look like a Calendar design. Paste the whole code, starting with KBYCAL1:."],
    ['{"kind":"chat","light":{"text":"#fff"}}', "That's a Kestrelbay file, but not a Calendar design."],
    ['{"light":{"text":"red"}}', "That design doesn't have any colors in it."],
    [night.slice(0, 30), 'That design code looks damaged — copy it again and make sure you got all of it.'],
  ])('shows why %j cannot be read and offers no apply', (text, why) => {
    mount(empty(), { page: 'import' });
    type($('#designer-import'), text);
    expect($('#designer-read-error')!.textContent).toBe(why);
    expect($<HTMLButtonElement>('#designer-apply')!.disabled).toBe(true);
  });

  it('applies a dark-only design in light mode: light untouched, notice, undo', () => {
    vi.useFakeTimers();
    const mine = { light: { text: '#111111' }, dark: { text: '#222222', calEventBg: '#333333' } };
    mount(mine, { page: 'import' });
    type($('#designer-import'), `here:\n${night}`);
    expect($('#designer-read')!.textContent).toContain('Night');
    expect($('#designer-read')!.textContent).toMatch(/0 light · 2 dark colors · made /);
    expect(t.host.textContent).toContain('Preview — light mode');
    expect(t.host.textContent).toContain(
      'Your colors for the modes this design covers are swapped out for its own. Only the modes in the design are touched, and Undo puts everything back.',
    );
    click(button('Apply design'));
    expect(colours).toEqual({ light: { text: '#111111' }, dark: { text: '#eeeeee', accent: '#ff00ff' } });
    expect($('.dz-share')).toBeNull();
    expect($('#designer-notice')!.textContent).toBe(
      '“Night” applied — 2 dark colors. It has no light colors, so switch modes to see it. Undo puts your own colors back.',
    );
    act(() => vi.advanceTimersByTime(6999));
    expect($('#designer-notice')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect($('#designer-notice')).toBeNull();
    click(button('Undo'));
    expect(colours).toEqual(mine);
    // The import box was emptied.
    click(button('Share'));
    click(button('Import a design'));
    expect($<HTMLTextAreaElement>('#designer-import')!.value).toBe('');
  });

  it('merges into mine when asked', () => {
    mount({ light: {}, dark: { text: '#222222', calEventBg: '#333333' } }, { dark: true, page: 'import' });
    type($('#designer-import'), night);
    click(button('Merge into mine'));
    expect(t.host.textContent).toContain("Its colors win where it sets one; anything it leaves alone keeps your color.");
    click(button('Apply design'));
    expect(colours.dark).toEqual({ text: '#eeeeee', calEventBg: '#333333', accent: '#ff00ff' });
    expect($('#designer-notice')!.textContent).toBe('“Night” applied — 2 dark colors. Undo puts your own colors back.');
  });

  it('says how many colours it skips', () => {
    mount(empty(), { page: 'import' });
    type($('#designer-import'), '{"name":"Old","light":{"text":"#fff","gone":"#000"},"dark":{"oldKey":"#111"}}');
    expect($('#designer-read')!.textContent).toContain("2 colors in this design aren't in this version of the app and will be skipped.");
    type($('#designer-import'), '{"light":{"text":"#fff","gone":"#000"}}');
    expect($('#designer-read')!.textContent).toContain("1 color in this design isn't in this version of the app and will be skipped.");
  });

  it('refuses a file over 1 MiB before reading it, and reads a small one into the box', async () => {
    const readText = vi.fn(async () => designFileText(buildDesignDocument('From file', { light: { accent: '#00aa00' }, dark: {} })));
    const big = fakeIo({
      openDialog: vi.fn(async () => '/tmp/huge.json'),
      stat: vi.fn(async () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 2 * 1024 * 1024, mtime: 0 })),
      readText,
    });
    mount(empty(), { page: 'import', io: big });
    await act(async () => button('Open a file…').click());
    expect($('#designer-share-message')!.textContent).toBe("That file is larger than 1 MiB, so it can't be a Calendar design.");
    expect(readText).not.toHaveBeenCalled();
    t.remount();
    mount(empty(), { page: 'import', io: { ...big, stat: vi.fn(async () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 900, mtime: 0 })) } });
    await act(async () => button('Open a file…').click());
    expect($('#designer-read')!.textContent).toContain('From file');
    expect($('#designer-share-message')).toBeNull();
  });

  it('pastes from the clipboard, and typing clears the message', async () => {
    let clip = '';
    mount(empty(), { page: 'import', io: fakeIo({ clipboardRead: async () => clip }) });
    await act(async () => button('Paste from clipboard').click());
    expect($('#designer-share-message')!.textContent).toBe("There's nothing on the clipboard to paste.");
    type($('#designer-import'), 'x');
    expect($('#designer-share-message')).toBeNull();
    clip = night;
    await act(async () => button('Paste from clipboard').click());
    expect($<HTMLTextAreaElement>('#designer-import')!.value).toBe(night);
    click(button('Clear'));
    expect($<HTMLTextAreaElement>('#designer-import')!.value).toBe('');
  });

  it('words the notice for one colour and for both modes', () => {
    const one = readDesign('{"name":"A","light":{"text":"#fff"}}');
    expect(appliedNotice(one, 'light')).toBe('“A” applied — 1 light color. Undo puts your own colors back.');
    const both = readDesign('{"name":"B","light":{"text":"#fff"},"dark":{"text":"#000","accent":"#111"}}');
    expect(appliedNotice(both, 'dark')).toBe('“B” applied — 1 light and 2 dark colors. Undo puts your own colors back.');
  });
});
