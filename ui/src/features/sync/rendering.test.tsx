// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncMessage } from '../../services/chat/model';
import { FakeNative } from '../../services/native/fake';
import { RowContext, type RowApi } from './context';
import { BrowseChannelsDialog, ChannelSettingsDialog } from './Dialogs';
import { MessageBody } from './MessageBody';
import { MessageList } from './MessageList';
import { SearchPanel } from './SearchPanel';
import { Sidebar, type SidebarProps } from './Sidebar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let native: FakeNative;

beforeEach(() => {
  native = new FakeNative({ 'plugin:opener|open_url': () => null });
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  Element.prototype.scrollTo = function scrollTo() {};
  Element.prototype.scrollIntoView = function scrollIntoView() {};
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const render = (node: React.ReactNode) => act(() => root.render(node));
const openedUrls = () => native.calls.filter((c) => c.cmd.endsWith('open_url')).map((c) => c.args.url);

describe('message bodies are text, never markup', () => {
  it.each([
    '<img src=x onerror="window.ran=1">',
    '<script>window.ran=1</script>',
    '<a href="javascript:window.ran=1">x</a>',
    '&lt;b&gt; and <b>bold</b>',
  ])('%s shows as typed', (body) => {
    render(<MessageBody body={body} names={[]} />);
    const shown = host.querySelector('.sy-body')!;
    expect(shown.textContent).toBe(body);
    expect(shown.querySelector('img, script, a, b, iframe')).toBeNull();
    expect((window as { ran?: number }).ran).toBeUndefined();
  });

  it('draws the markup tree as elements: spans, mentions, code, rows', () => {
    render(<MessageBody body={'*bold _it_* @Ann @everyone\n- item `x`\n```\n*raw*\n```'} names={['Ann']} edited />);
    expect(host.querySelector('.sy-b .sy-i')?.textContent).toBe('it');
    expect(host.querySelector('.sy-mention.person')?.textContent).toBe('@Ann');
    expect(host.querySelector('.sy-mention.all')?.textContent).toBe('@everyone');
    expect(host.querySelector('.sy-bullet .sy-code')?.textContent).toBe('x');
    expect(host.querySelector('.sy-pre')?.textContent).toBe('*raw*');
    expect(host.querySelector('.sy-edited')?.textContent).toBe('(edited)');
  });

  it('a link has no live address, shows its real one as tooltip and opens through the opener', async () => {
    render(<MessageBody body="see [the docs](https://example.com/a?b=1) now" names={[]} />);
    const link = host.querySelector('.sy-link') as HTMLElement;
    expect(link.textContent).toBe('the docs');
    expect(link.getAttribute('title')).toBe('https://example.com/a?b=1');
    expect(host.querySelector('[href]')).toBeNull();
    await act(async () => link.click());
    expect(openedUrls()).toEqual(['https://example.com/a?b=1']);
  });

  it('a javascript: link stays text and opens nothing', async () => {
    render(<MessageBody body="[click](javascript:window.ran=1) javascript:window.ran=1 JavaScript://x%0aalert(1)" names={[]} />);
    expect(host.querySelector('.sy-link')).toBeNull();
    expect(host.textContent).toBe('[click](javascript:window.ran=1) javascript:window.ran=1 JavaScript://x%0aalert(1)');
    for (const el of host.querySelectorAll('*')) await act(async () => (el as HTMLElement).click());
    expect(openedUrls()).toEqual([]);
  });
});

const rowApi = (over: Partial<RowApi> = {}): RowApi => ({
  userEmail: 'me@x.com',
  isMobile: false,
  mentionNames: [],
  nameOf: (e) => (e === 'ann@x.com' ? 'Ann Lee' : e),
  canChange: (m) => m.senderEmail === 'me@x.com',
  downloadingId: null,
  editingId: null,
  react: () => {},
  openThread: () => {},
  startEdit: () => {},
  saveEdit: () => {},
  cancelEdit: () => {},
  askDelete: () => {},
  copyText: () => {},
  removePreview: () => {},
  openViewer: () => {},
  download: () => {},
  openPicker: () => {},
  openMenu: () => {},
  openSheet: () => {},
  ...over,
});

const at = (h: number, min: number, s = 0, ms = 0) => new Date(2026, 2, 3, h, min, s, ms).getTime();
const msg = (id: number, createdAt: number, senderEmail = 'ann@x.com', extra: Partial<SyncMessage> = {}): SyncMessage => ({
  id,
  senderEmail,
  body: `m${id}`,
  createdAt,
  editedAt: null,
  deletedAt: null,
  ...extra,
});

function list(messages: SyncMessage[], newMark: number | null, api = rowApi(), highlightId: number | null = null) {
  render(
    <RowContext.Provider value={api}>
      <MessageList
        threadKey="channel:1"
        messages={messages}
        loading={false}
        loadingOlder={false}
        moreHistory={false}
        error={false}
        olderFailed={false}
        newMark={newMark}
        highlightId={highlightId}
        onNeedOlder={() => {}}
        bottomRequest={0}
      />
    </RowContext.Provider>,
  );
  // The list's rows and dividers in order: d(ay), N(ew), c(ompact) or f(ull) rows.
  return [...host.querySelectorAll('#sync-messages .sy-day, #sync-messages .sy-new, #sync-messages .sy-msg')]
    .map((el) => (el.classList.contains('sy-day') ? 'd' : el.classList.contains('sy-new') ? 'N' : el.classList.contains('compact') ? 'c' : el.classList.contains('sy-msg') ? 'f' : ''))
    .filter(Boolean)
    .join('');
}

describe('the message list', () => {
  it('groups under five minutes, breaks at five and at a new day, and puts "New" before the first unread', () => {
    const shape = list(
      [
        msg(1, at(9, 0)),
        msg(2, at(9, 4, 59, 999)), // 299,999 ms later: compact
        msg(3, at(9, 9, 59, 999)), // exactly 300,000 ms: full
        msg(4, at(9, 10), 'me@x.com'),
        msg(5, new Date(2026, 2, 4, 0, 1).getTime(), 'me@x.com'), // past midnight
        msg(6, new Date(2026, 2, 4, 0, 2).getTime(), 'me@x.com'),
      ],
      5,
    );
    expect(shape).toBe('dfcffdfNc');
    expect(host.querySelector('.sy-new')?.textContent).toBe('New');
  });

  it('shows no "New" line when nothing is above the mark, and deleted messages as such', () => {
    expect(list([msg(1, at(9, 0)), msg(2, at(9, 1), 'ann@x.com', { body: '', deletedAt: at(9, 2) })], 2)).toBe('dfc');
    expect(host.querySelector('.sy-deleted')?.textContent).toBe('This message was deleted');
    expect(host.querySelector('.sy-beginning')?.textContent).toBe('Beginning of conversation');
  });

  it('reactions list who reacted, highlight the own one, and only the author gets Edit in the hover menu', async () => {
    const opened: number[] = [];
    list(
      [msg(1, at(9, 0), 'ann@x.com', { reactions: [{ emoji: '👍', emails: ['ann@x.com', 'me@x.com'] }], replyCount: 2, lastReplyAt: at(9, 5) })],
      null,
      rowApi({ openThread: (m) => opened.push(m.id) }),
    );
    const chip = host.querySelector('.sy-chip') as HTMLElement;
    expect(chip.title).toBe('\u2068Ann Lee\u2069, \u2068me@x.com\u2069');
    expect(chip.classList.contains('mine')).toBe(true);
    expect(chip.textContent).toBe('👍2');
    const replies = host.querySelector('.sy-replies') as HTMLElement;
    expect(replies.textContent).toMatch(/^2 replies · Last reply /);
    await act(async () => replies.click());
    expect(opened).toEqual([1]);
    expect([...host.querySelectorAll('.sy-toolbar button')].map((b) => b.getAttribute('title'))).toEqual(['React', 'Reply in thread', 'More']);
  });
});

describe('a long message list', () => {
  // An hour apart, senders in turn: whole rows, and a new day every 24.
  const long = Array.from({ length: 2_000 }, (_, i) => msg(i + 1, at(8, 0) + i * 3_600_000, i % 2 ? 'ann@x.com' : 'me@x.com'));
  const startsDay = long.map((m, i) => i === 0 || new Date(long[i - 1].createdAt).toDateString() !== new Date(m.createdAt).toDateString());
  const drawn = () => [...host.querySelectorAll('#sync-messages .sy-msg')].map((e) => Number((e as HTMLElement).dataset.messageId));
  const spacers = () => [...host.querySelectorAll('#sync-messages .sy-spacer')].map((e) => parseFloat((e as HTMLElement).style.height));

  it('draws only the newest rows, with the rest as space above, and the dividers and "New" of the rows it draws', () => {
    list(long, 1_990);
    const ids = drawn();
    expect(ids.length).toBeGreaterThan(5);
    expect(ids.length).toBeLessThan(100);
    expect(ids).toEqual(Array.from({ length: ids.length }, (_, i) => 2_001 - ids.length + i));
    const [above, below] = spacers();
    expect(above).toBeGreaterThan(0);
    expect(below).toBe(0);
    // Day dividers and "New" depend on the message before, drawn or not.
    const shape = list(long, 1_990);
    expect(shape.replace(/d/g, '')).toBe(`${'f'.repeat(ids.length - 10)}N${'f'.repeat(10)}`);
    const days = startsDay.slice(-ids.length).filter(Boolean).length;
    expect(days).toBeGreaterThan(0);
    expect(host.querySelectorAll('#sync-messages .sy-day').length).toBe(days);
  });

  it('a highlighted message far above the drawn rows is drawn, highlighted, and scrolled to', () => {
    const scrolled: number[] = [];
    Element.prototype.scrollIntoView = function scrollIntoView() {
      scrolled.push(Number((this as HTMLElement).dataset.itemId ?? (this as HTMLElement).dataset.messageId));
    };
    list(long, null);
    expect(drawn()).not.toContain(7);
    list(long, null, rowApi(), 7);
    expect(drawn()).toContain(7);
    expect(drawn().length).toBeLessThan(100);
    expect(host.querySelector('#sync-messages .sy-msg.highlight')?.getAttribute('data-message-id')).toBe('7');
    expect(scrolled).toContain(7);
  });
});

const sidebarProps = (over: Partial<SidebarProps> = {}): SidebarProps => ({
  conversations: [
    { id: 1, otherParticipants: [{ email: 'ann@x.com', firstName: 'Ann', lastName: 'Lee' }], lastMessageId: 250, lastReadMessageId: 150 },
    { id: 2, otherParticipants: [{ email: 'bo@x.com' }, { email: 'cy@x.com' }], lastMessageId: 5, lastReadMessageId: 9 },
  ],
  channels: [
    { id: 3, name: 'general', isPrivate: false, isMember: true, mentionCount: 100, lastMessageId: 4, lastReadMessageId: 4 },
    { id: 4, name: 'leads', isPrivate: true, isMember: true, mentionCount: 0, lastMessageId: 9, lastReadMessageId: 4 },
    { id: 5, name: 'open', isPrivate: false, isMember: false, mentionCount: 3, lastMessageId: 9, lastReadMessageId: 0 },
  ],
  isAdmin: false,
  isMobile: false,
  activeKey: 'channel:3',
  collapsed: { channels: false, dms: false },
  onToggle: () => {},
  onOpen: () => {},
  onSearch: () => {},
  onSettings: () => {},
  onCollapseSidebar: () => {},
  onBrowse: () => {},
  onCreate: () => {},
  onNewMessage: () => {},
  onDeleteConversation: () => {},
  ...over,
});

describe('the sidebar', () => {
  it('lists member channels and conversations with their badges, unread in bold', () => {
    render(<Sidebar {...sidebarProps()} />);
    const rows = [...host.querySelectorAll('.sy-side-row')].map((r) => [r.querySelector('.sy-side-name')?.textContent, r.querySelector('.sy-badge')?.textContent ?? '', r.classList.contains('unread')]);
    expect(rows).toEqual([
      ['general', '99+', false],
      ['leads', '', true],
      ['Ann Lee', '99+', true],
      ['bo@x.com, cy@x.com', '', false],
    ]);
    expect(host.querySelector('.sy-side-row.active')?.textContent).toContain('general');
  });

  it('shows the administration buttons only to administrators', () => {
    const titles = () => [...host.querySelectorAll('button')].map((b) => b.getAttribute('title')).filter(Boolean);
    render(<Sidebar {...sidebarProps()} />);
    expect(titles()).not.toContain('Sync settings');
    expect(titles()).not.toContain('Create channel');
    render(<Sidebar {...sidebarProps({ isAdmin: true })} />);
    expect(titles()).toEqual(expect.arrayContaining(['Sync settings', 'Create channel', 'Browse channels', 'Search messages']));
  });
});

// Text from others with a right-to-left override in it: each must sit in an
// isolate of its own (a <bdi>, or an element with dir="auto") so the override
// ends with it and the words around it keep their order.
describe('names and texts from others are isolated from the text around them', () => {
  const RLO = '\u202E';
  const NAME = `${RLO}yrollaM`;
  const FILE = `${RLO}gnp.exe`;
  const BODY = `${RLO}gnp.exe is a picture`;
  const CHANNEL = `${RLO}lareneg`;
  const TOPIC = `${RLO}cipot`;
  const mallory = { email: 'm@x.com', firstName: NAME };

  // The isolate around every text node that holds the override, by its text.
  const isolates = () => {
    const found: string[] = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent!.includes(RLO)) continue;
      const iso = n.parentElement!.closest('bdi, [dir="auto"]');
      found.push(iso ? iso.textContent! : `not isolated: ${n.parentElement!.outerHTML}`);
    }
    return found.sort();
  };

  it('a message: the sender, the edited body, a file and who reacted', () => {
    list(
      [
        msg(1, at(9, 0), 'm@x.com', {
          body: BODY,
          editedAt: at(9, 1),
          attachments: [{ id: 5, fileName: FILE, mimeType: 'application/x-msdownload', sizeBytes: 3 }],
          reactions: [{ emoji: '👍', emails: ['m@x.com'] }],
        }),
      ],
      null,
      rowApi({ nameOf: (e) => (e === 'm@x.com' ? NAME : e) }),
    );
    expect(isolates()).toEqual([BODY, FILE, NAME].sort());
    // "(edited)" stays outside the body's isolate; the initials carry no override.
    expect(host.querySelector('.sy-row bdi + .sy-edited')).not.toBeNull();
    expect(host.querySelector('.sy-avatar')?.textContent).toBe('YR');
    expect((host.querySelector('.sy-chip') as HTMLElement).title).toBe(`\u2068${NAME}\u2069`);
  });

  it('controls of their own that would close the isolate early are left out', () => {
    // A pop before the override would end the page's isolate and turn "(edited)" round;
    // an isolate opened and never closed would take the page's own close.
    const STRAY = /[\u2066\u2069\u202C]/;
    list(
      [
        msg(1, at(9, 0), 'm@x.com', {
          body: `\u202Cok \u2069${RLO}detide`,
          editedAt: at(9, 1),
          attachments: [{ id: 5, fileName: `\u2069${FILE}\u2066`, mimeType: 'application/x-msdownload', sizeBytes: 3 }],
        }),
      ],
      null,
      rowApi({ nameOf: (e) => (e === 'm@x.com' ? `\u202C\u2069${NAME}` : e) }),
    );
    expect(isolates()).toEqual([`ok ${RLO}detide`, FILE, NAME].sort());
    expect(host.querySelector('.sy-row bdi + .sy-edited')).not.toBeNull();
    expect(host.textContent).not.toMatch(STRAY);
    render(
      <Sidebar
        {...sidebarProps({
          conversations: [{ id: 1, otherParticipants: [{ email: 'm@x.com', firstName: `\u2069${NAME}` }], lastMessageId: 2, lastReadMessageId: 1 }],
          channels: [{ id: 3, name: `${CHANNEL}\u2069\u2067`, isPrivate: false, isMember: true, mentionCount: 0, lastMessageId: 4, lastReadMessageId: 4 }],
        })}
      />,
    );
    expect(isolates()).toEqual([CHANNEL, NAME].sort());
    expect(host.textContent).not.toMatch(STRAY);
  });

  it('the sidebar: channel names and conversation titles', () => {
    render(
      <Sidebar
        {...sidebarProps({
          conversations: [{ id: 1, otherParticipants: [mallory], lastMessageId: 2, lastReadMessageId: 1 }],
          channels: [{ id: 3, name: CHANNEL, isPrivate: false, isMember: true, mentionCount: 2, lastMessageId: 4, lastReadMessageId: 4 }],
        })}
      />,
    );
    expect(isolates()).toEqual([CHANNEL, NAME].sort());
  });

  it('a search hit: the sender, the channel or conversation, and the snippet', () => {
    const hit = (kind: 'channel' | 'dm', messageId: number) => ({
      kind,
      messageId,
      channelName: CHANNEL,
      otherParticipants: [mallory],
      senderName: NAME,
      senderEmail: 'm@x.com',
      createdAt: at(9, 0),
      body: BODY,
    });
    render(
      <SearchPanel
        isMobile={false}
        query="picture"
        onQuery={() => {}}
        results={[hit('channel', 1), hit('dm', 2)]}
        terms={['picture']}
        requested
        loading={false}
        loadingMore={false}
        hasMore={false}
        onMore={() => {}}
        onChoose={() => {}}
        onClose={() => {}}
      />,
    );
    expect(isolates()).toEqual([BODY, BODY, CHANNEL, NAME, NAME, NAME].sort());
  });

  it('the channel dialogs: title, members, topics and the confirmation', () => {
    const channel = { id: 3, name: CHANNEL, topic: TOPIC, isPrivate: false, isMember: false, mentionCount: 0, lastMessageId: 0, lastReadMessageId: 0 };
    render(<BrowseChannelsDialog channels={[channel]} onClose={() => {}} onJoin={() => {}} />);
    expect(isolates()).toEqual([CHANNEL, TOPIC].sort());
    render(
      <ChannelSettingsDialog
        channel={channel}
        form={{ name: '', topic: '', isPrivate: false }}
        saving={false}
        members={[mallory]}
        directory={[{ email: 'n@x.com', lastName: NAME }]}
        userEmail="me@x.com"
        onChange={() => {}}
        onSave={() => {}}
        onAddMember={() => {}}
        onRemoveMember={() => {}}
        confirm="delete"
        onConfirm={() => {}}
        onCancelConfirm={() => {}}
        onAskClear={() => {}}
        onAskDelete={() => {}}
        busy={false}
        onClose={() => {}}
      />,
    );
    expect(isolates()).toEqual([CHANNEL, CHANNEL, NAME, NAME].sort());
    // The texts read as the screens name them.
    expect(document.querySelector('#sync-channel-settings h3')?.textContent).toBe(`#${CHANNEL} Settings`);
    expect(document.querySelector('#sync-channel-settings')?.getAttribute('aria-label')).toBe(`#${CHANNEL} Settings`);
    expect(document.querySelector('#sync-confirm .sy-confirm-text')?.textContent).toBe(
      `Permanently delete #${CHANNEL} for everyone? All messages and membership will be gone. This can't be undone.`,
    );
  });
});
