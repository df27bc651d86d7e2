// @vitest-environment jsdom
// The Sync screen over the page's own chat store and a small route table for
// the server: what a search hit highlights, and for how long.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../../services/config';
import { syncStore } from '../../services/chat/store';
import type { SyncSearchResult } from '../../services/chat/api';
import type { SyncMessage } from '../../services/chat/model';
import { FakeNative } from '../../services/native/fake';
import { testRoot } from '../../shared/testRoot';
import { SyncTab } from './SyncTab';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ME = 'me@x.com';
const msg = (id: number): SyncMessage => ({ id, senderEmail: 'ann@x.com', body: `m${id}`, createdAt: id * 1000, editedAt: null, deletedAt: null });
const ann = { email: 'ann@x.com', firstName: 'Ann' };
const routes: Record<string, unknown> = {
  '/sync/conversations': [{ id: 1, otherParticipants: [ann], lastMessageId: 9, lastReadMessageId: 9 }],
  '/sync/channels': [{ id: 3, name: 'general', isPrivate: false, isMember: true, mentionCount: 0, lastMessageId: 29, lastReadMessageId: 29 }],
  '/sync/admins': [],
  '/sync/messages': [msg(7), msg(8), msg(9)],
  '/sync/channels/3/messages': [msg(28), msg(29)],
  '/sync/channels/3/members': [ann],
};

const t = testRoot();

beforeEach(() => {
  new FakeNative({ read_token_file: () => JSON.stringify([{ token: { access_token: 'tok', refresh_token: 'r' } }]) });
  setServices({ makerServer: 'https://chat.test' });
  vi.stubGlobal('fetch', async (url: string) => {
    const body = routes[new URL(url).pathname];
    return new Response(JSON.stringify(body ?? {}), { status: body === undefined ? 404 : 200 });
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  Element.prototype.scrollTo = function scrollTo() {};
  Element.prototype.scrollIntoView = function scrollIntoView() {};
  localStorage.clear();
  syncStore.setSession(ME);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const highlighted = () => [...t.host.querySelectorAll('#sync-messages .sy-msg.highlight')].map((e) => Number((e as HTMLElement).dataset.messageId));
const rows = () => t.host.querySelectorAll('#sync-messages .sy-msg').length;
const hit: SyncSearchResult = { kind: 'dm', messageId: 8, conversationId: 1, senderName: 'Ann', senderEmail: ann.email, createdAt: 8000, body: 'm8' };

async function screen() {
  await act(async () =>
    t.root.render(<SyncTab isMobile={false} isOfflineMode={false} tokenExists authenticating={false} loginToGoogle={() => {}} onComposerFocusChange={() => {}} />),
  );
  await vi.waitFor(() => expect(t.host.querySelector('[data-conversation-id="1"]')).not.toBeNull());
}

describe('a search hit’s highlight', () => {
  it('ends when another thread opens before its 2.5 s are up, and does not come back with the thread', async () => {
    await screen();
    await act(() => syncStore.openSearchHit(hit));
    expect(highlighted()).toEqual([8]);
    await act(() => syncStore.openThread('channel', 3));
    await act(() => syncStore.openThread('dm', 1));
    await vi.waitFor(() => expect(rows()).toBe(3));
    expect(highlighted()).toEqual([]);
  });

  it('lasts 2.5 s, and choosing the same hit again highlights it again', async () => {
    await screen();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(() => syncStore.openSearchHit(hit));
    await act(async () => vi.advanceTimersByTime(2_400));
    expect(highlighted()).toEqual([8]);
    await act(async () => vi.advanceTimersByTime(200));
    expect(highlighted()).toEqual([]);
    await act(() => syncStore.openSearchHit(hit));
    expect(highlighted()).toEqual([8]);
  });
});
