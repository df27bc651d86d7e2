// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../../services/config';
import { FakeNative } from '../../services/native/fake';
import { reportWatch } from '../../services/reports/watch';
import { ReportBrowser } from './ReportBrowser';
import { testRoot, typeValue } from '../../shared/testRoot';

type Pending = { url: URL; answer(body: unknown): Promise<void> };
let pending: Pending[];

const summary = (ref: string, title: string) => ({ ref, kind: 'bug', status: 'new', title, author: 'user', createdAt: Date.now() });

beforeEach(() => {
  vi.useFakeTimers();
  setServices({ makerServer: 'http://127.0.0.1:7003' });
  new FakeNative({ read_token_file: () => '[]' });
  pending = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(
      (url: string) =>
        new Promise<Response>((resolve) => {
          pending.push({
            url: new URL(url),
            answer: async (body) => {
              await act(async () => resolve(new Response(JSON.stringify(body))));
            },
          });
        }),
    ),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const t = testRoot();

const type = (input: HTMLInputElement, value: string) => act(async () => typeValue(input, value));
const typeInto = (box: HTMLTextAreaElement, value: string) => act(async () => typeValue(box, value));
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const text = (css: string) => t.host.querySelector(css)?.textContent;

describe('the report list', () => {
  it('searches 350 ms after the last keystroke, and an older answer arriving last is ignored', async () => {
    await act(async () => t.root.render(<ReportBrowser user="me@x.com" dark={false} />));
    await advance(350);
    expect(pending).toHaveLength(1);
    expect(Object.fromEntries(pending[0].url.searchParams)).toEqual({
      user: 'me@x.com', by: 'all', status: 'open', kind: 'all', severity: 'all', sort: 'newest', limit: '50',
    });
    expect(text('#reports-count')).toBe('Loading…');
    await pending[0].answer({ reports: [], total: 0 });
    expect(text('#reports-empty')).toBe('No reports yet.');

    const search = t.host.querySelector<HTMLInputElement>('#reports-search')!;
    for (const v of ['u', 'up', 'upl']) {
      await type(search, v);
      await advance(200);
    }
    await advance(149);
    expect(pending).toHaveLength(1);
    await advance(1);
    expect(pending).toHaveLength(2);
    expect(pending[1].url.searchParams.get('q')).toBe('upl');

    await type(search, ' upload  ');
    await advance(350);
    expect(pending).toHaveLength(3);
    expect(pending[2].url.searchParams.get('q')).toBe('upload');
    await pending[2].answer({ reports: [summary('KB-2', 'Upload stalls')], total: 1 });
    await pending[1].answer({ reports: [summary('KB-1', 'Old answer')], total: 7 });
    expect(text('#reports-count')).toBe('1 report');
    expect(t.host.textContent).toContain('Upload stalls');
    expect(t.host.textContent).not.toContain('Old answer');
  });

  it('an empty filtered list says so, and a body with markup stays text', async () => {
    await act(async () => t.root.render(<ReportBrowser user={null} dark />));
    await advance(350);
    const by = t.host.querySelector<HTMLSelectElement>('#reports-filter-by')!;
    expect([...by.options].map((o) => [o.textContent, o.disabled])).toEqual([
      ['Anyone', false],
      ['By you — sign in to use', true],
      ['By others — sign in to use', true],
    ]);
    await pending[0].answer({ reports: [summary('KB-3', '<img src=x onerror=alert(1)>')], total: 1 });
    expect(t.host.querySelector('img')).toBeNull();
    expect(t.host.textContent).toContain('<img src=x onerror=alert(1)>');
    const status = t.host.querySelector<HTMLSelectElement>('#reports-filter-status')!;
    await act(async () => {
      status.value = 'fixed';
      status.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(pending[1].url.searchParams.get('status')).toBe('fixed');
    expect(pending[1].url.searchParams.has('user')).toBe(false);
    await pending[1].answer({ reports: [], total: 0 });
    expect(text('#reports-empty')).toBe('Nothing matches those filters.');
  });
});

describe('the comment composer', () => {
  const comment = (id: number, body: string) => ({
    id, parentId: null, authorName: 'Me', isDeveloper: false, body, createdAt: Date.now(),
    editedAt: null, editedByDeveloper: false, deleted: false, deletedBy: null, canEdit: true, canDelete: true,
  });
  const draft = () => t.host.querySelector<HTMLTextAreaElement>('#comment-draft')!;
  const post = () => t.host.querySelector<HTMLButtonElement>('#comment-post')!;
  const click = (el: Element) => act(async () => void (el as HTMLElement).click());
  const editOf = (id: number) =>
    [...t.host.querySelectorAll(`[data-comment="${id}"] button`)].find((b) => b.textContent === 'Edit')!;

  async function openReport() {
    vi.spyOn(reportWatch, 'watch').mockReturnValue(() => {});
    await act(async () => t.root.render(<ReportBrowser user="me@x.com" dark={false} />));
    await advance(350);
    await pending[0].answer({ reports: [summary('KB-9', 'Crash on save')], total: 1 });
    await click(t.host.querySelector('[data-ref="KB-9"]')!);
    await pending[1].answer({ ...summary('KB-9', 'Crash on save'), body: 'It crashes.' });
    await pending[2].answer({ comments: [comment(1, 'First'), comment(2, 'Second')] });
  }

  // what the user does while the post is held open, and what the box holds after its answer
  it.each<[string, () => Promise<void>, string, string | null]>([
    ['nothing: the posted text is cleared', async () => {}, '', null],
    ['types more: the new text stays', async () => typeInto(draft(), 'Also on open'), 'Also on open', null],
    ['opens another comment to edit: that edit stays', async () => click(editOf(2)), 'Second', 'Editing your comment'],
  ])('while a comment posts the user %s', async (_, meanwhile, after, target) => {
    await openReport();
    await typeInto(draft(), 'Happens to me too');
    await click(post());
    expect(post().textContent).toBe('Posting…');
    expect(post().disabled).toBe(true);
    await meanwhile();
    const sent = pending[3];
    expect(sent.url.pathname).toBe('/reports/public/KB-9/comments');
    await sent.answer({ ok: true });
    expect(draft().value).toBe(after);
    expect(t.host.querySelector('.rb-target span')?.textContent ?? null).toBe(target);
  });
});
