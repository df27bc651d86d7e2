// The Sync tab: sidebar, conversation, thread panel, search, dialogs, viewer.
// State and writes come from the chat store; this file only lays them out.
//
// Stable hooks for tests: #sync-signin (signed-out button), #sync-sidebar with
// rows [data-channel-id] / [data-conversation-id] and .sy-badge, #sync-messages
// with rows [data-message-id] (.sy-body holds the rendered markup, .sy-link a
// link, .sy-toolbar the hover buttons titled React / Reply in thread / More),
// #sync-composer textarea and its Send button, #sync-typing, #sync-offline,
// #sync-thread with #sync-reply-composer, #sync-search-open and #sync-search-field,
// .sy-hit rows, #sync-reaction-picker, #sync-message-menu, #sync-viewer,
// dialogs #sync-new-message-dialog, #sync-create-dialog, #sync-browse-dialog,
// #sync-channel-settings, #sync-admins-dialog, #sync-confirm, #sync-link-dialog.
import { ArrowLeft, Loader2, MessagesSquare, PanelLeftOpen, Settings, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type TouchEvent } from 'react';
import { conversationTitle, displayName, isolated, threadKey, type SyncAttachment, type SyncMessage, type SyncPerson } from '../../services/chat/model';
import { mayChange, ownDisplayName, syncStore, useSyncState, useTypingEmails, type SyncSearchResult } from '../../services/chat/store';
import { contained } from '../../services/chat/direction';
import { ChannelIcon, ConversationAvatar, Sidebar } from './Sidebar';
import { Composer } from './Composer';
import { RowContext, type Rect, type RowApi } from './context';
import { AdminsDialog, BrowseChannelsDialog, ChannelSettingsDialog, CreateChannelDialog, NewMessageDialog, type ChannelForm } from './Dialogs';
import { MessageList } from './MessageList';
import { Confirm, PhoneContext } from './Modal';
import { MENU_ICONS, MessageMenu, MessageSheet, ReactionPicker, type MenuItem } from './Popovers';
import { SearchPanel } from './SearchPanel';
import { ThreadPanel } from './ThreadPanel';
import { typingText } from './times';
import { Viewer } from './Viewer';
import { readCollapsed, writeCollapsed, type Collapsed } from './collapse';
import './sync.css';

export interface SyncTabProps {
  isMobile: boolean;
  isOfflineMode: boolean;
  tokenExists: boolean;
  authenticating: boolean;
  loginToGoogle(): void;
  // The running or failed sign-in's note under the sign-in card.
  signInNote?: ReactNode;
  onComposerFocusChange(focused: boolean): void;
}

const SLIDE_MS = 280;
const EDGE_PX = 24;
const SWIPE_DECIDE_PX = 10;
const SWIPE_CLOSE_PX = 80;

type Dialog =
  | { kind: 'new' }
  | { kind: 'create' }
  | { kind: 'browse' }
  | { kind: 'channelSettings'; channelId: number }
  | { kind: 'admins' }
  | { kind: 'deleteConversation'; id: number; title: string }
  | { kind: 'deleteMessage'; m: SyncMessage };

function SignedOut({ authenticating, onSignIn, note }: { authenticating: boolean; onSignIn(): void; note?: ReactNode }) {
  return (
    <div className="sy-signedout card" id="sync-signed-out">
      <MessagesSquare size={40} className="sy-accent" aria-hidden="true" />
      <h2>Sync</h2>
      <p>Sign in with your Google Account to join channels and message other Kestrelbay users.</p>
      <button className="primary" id="sync-signin" disabled={authenticating} onClick={onSignIn}>
        {authenticating ? (
          <>
            <Loader2 className="sy-spin" size={14} /> Authorizing...
          </>
        ) : (
          'Sign in with Google'
        )}
      </button>
      {note}
    </div>
  );
}

const emptyForm = (): ChannelForm => ({ name: '', topic: '', isPrivate: false });
const lower = (s: string | undefined) => (s ?? '').toLowerCase();

export function SyncTab(props: SyncTabProps) {
  if (!props.tokenExists) {
    return (
      <div className="sy-root signed-out">
        <SignedOut authenticating={props.authenticating} onSignIn={props.loginToGoogle} note={props.signInNote} />
      </div>
    );
  }
  return <SyncScreen {...props} />;
}

function SyncScreen(props: SyncTabProps) {
  const { isMobile, isOfflineMode: offline } = props;
  const s = useSyncState();
  const open = s.open;
  const typing = useTypingEmails(open?.key ?? null);
  const [collapsed, setCollapsed] = useState<Collapsed>(readCollapsed);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [picker, setPicker] = useState<{ m: SyncMessage; rect: Rect } | null>(null);
  const [menu, setMenu] = useState<{ m: SyncMessage; rect: Rect; inThread: boolean } | null>(null);
  const [sheet, setSheet] = useState<{ m: SyncMessage; inThread: boolean } | null>(null);
  // Phones: the held conversation's sheet.
  const [convSheet, setConvSheet] = useState<{ id: number; title: string } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [createForm, setCreateForm] = useState<ChannelForm>(emptyForm);
  const [settingsForm, setSettingsForm] = useState<ChannelForm>(emptyForm);
  const [confirm, setConfirm] = useState<'clear' | 'delete' | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [viewer, setViewer] = useState<{ attachments: SyncAttachment[]; index: number } | null>(null);
  const [bottomRequest, setBottomRequest] = useState(0);
  const [focusRequest, setFocusRequest] = useState({ main: 0, reply: 0 });
  const [panelClosing, setPanelClosing] = useState(false);
  const [swipe, setSwipe] = useState(0);
  const swipeStart = useRef<{ x: number; y: number; decided: boolean; live: boolean } | null>(null);

  useEffect(() => syncStore.mountScreen(), []);
  const focusReport = useRef(props.onComposerFocusChange);
  focusReport.current = props.onComposerFocusChange;
  useEffect(() => () => focusReport.current(false), []);

  useEffect(() => {
    setEditingId(null);
    setPicker(null);
    setMenu(null);
    setSheet(null);
  }, [open?.key]);

  const toggle = (part: keyof Collapsed) =>
    setCollapsed((c) => {
      const next = { ...c, [part]: !c[part] };
      writeCollapsed(next);
      return next;
    });

  const channel = open?.kind === 'channel' ? s.channels.find((c) => c.id === open.id) : undefined;
  const conversation = open?.kind === 'dm' ? s.conversations.find((c) => c.id === open.id) : undefined;
  const threadShown = !!open && (channel !== undefined || conversation !== undefined);
  const members = useMemo(() => (open?.kind === 'channel' ? s.members[open.id] ?? [] : conversation?.otherParticipants ?? []), [open, s.members, conversation]);

  // Display names by e-mail from everything the screen knows.
  const names = useMemo(() => {
    const map = new Map<string, string>();
    const add = (p: SyncPerson) => p.email && map.set(lower(p.email), displayName(p));
    for (const c of s.conversations) c.otherParticipants.forEach(add);
    for (const list of Object.values(s.members)) list.forEach(add);
    (s.directory ?? []).forEach(add);
    s.admins.forEach(add);
    return map;
  }, [s.conversations, s.members, s.directory, s.admins]);
  const nameOf = useCallback(
    (email: string) => (lower(email) === lower(s.userEmail) ? ownDisplayName(s.userEmail) : names.get(lower(email)) ?? (email || 'Unknown')),
    [names, s.userEmail],
  );
  const mentionNames = useMemo(() => members.map(displayName), [members]);

  const [downloadingId, setDownloadingId] = useState<number | null>(null);
  const download = useCallback((att: SyncAttachment) => {
    if (syncStore.get().busy.download) return;
    setDownloadingId(att.id);
    void syncStore.downloadAttachment(att).finally(() => setDownloadingId(null));
  }, []);

  // Stable between renders, so a live message renders only its own row.
  const downloadingShown = s.busy.download ? downloadingId : null;
  const rowApi = useMemo<RowApi>(
    () => ({
      userEmail: s.userEmail,
      isMobile,
      mentionNames,
      nameOf,
      canChange: (m) => mayChange(m, s.userEmail, open?.kind ?? null, s.isAdmin),
      downloadingId: downloadingShown,
      editingId,
      react: (m, emoji) => void syncStore.react(m.id, emoji),
      openThread: (m) => {
        setPanelClosing(false);
        void syncStore.openThreadPanel(m.id);
      },
      startEdit: (m) => setEditingId(m.id),
      saveEdit: (m, text) =>
        void syncStore.editMessage(m.id, text).then((ended) => {
          if (ended) setEditingId(null);
        }),
      cancelEdit: () => setEditingId(null),
      askDelete: (m) => setDialog({ kind: 'deleteMessage', m }),
      copyText: (m) => void syncStore.copyText(m),
      removePreview: (m, url) => void syncStore.removePreview(m.id, url),
      openViewer: (m, index) => setViewer({ attachments: m.attachments ?? [], index }),
      download,
      openPicker: (m, rect) => setPicker({ m, rect }),
      openMenu: (m, rect, inThread) => setMenu({ m, rect, inThread }),
      openSheet: (m, inThread) => setSheet({ m, inThread }),
    }),
    [s.userEmail, s.isAdmin, open?.kind, isMobile, mentionNames, nameOf, downloadingShown, editingId, download],
  );

  const messageActions = (m: SyncMessage, phone: boolean, inThread: boolean): MenuItem[] => {
    const items: MenuItem[] = [];
    if (phone && !inThread) items.push({ label: 'Reply in thread', icon: MENU_ICONS.reply, run: () => rowApi.openThread(m) });
    if ((m.body ?? '') !== '') items.push({ label: 'Copy text', icon: MENU_ICONS.copy, run: () => rowApi.copyText(m) });
    if (syncStore.canChange(m)) {
      items.push({ label: phone ? 'Edit message' : 'Edit', icon: MENU_ICONS.edit, run: () => rowApi.startEdit(m) });
      items.push({ label: phone ? 'Delete message' : 'Delete', icon: MENU_ICONS.delete, danger: true, run: () => rowApi.askDelete(m) });
    }
    return items;
  };

  const openThread = (kind: 'dm' | 'channel', id: number) => void syncStore.openThread(kind, id);
  const closePanel = () => {
    if (!isMobile) {
      syncStore.closeThreadPanel();
      return;
    }
    setPanelClosing(true);
    setTimeout(() => {
      setPanelClosing(false);
      syncStore.closeThreadPanel();
    }, SLIDE_MS);
  };

  const needDirectory = () => void syncStore.loadDirectory();
  const openDialog = (d: Dialog) => {
    if (d.kind === 'new' || d.kind === 'admins' || d.kind === 'channelSettings') needDirectory();
    if (d.kind === 'channelSettings') {
      const ch = s.channels.find((c) => c.id === d.channelId);
      if (ch) setSettingsForm({ name: ch.name, topic: ch.topic ?? '', isPrivate: ch.isPrivate });
      void syncStore.loadMembers(d.channelId);
      setConfirm(null);
    }
    setDialog(d);
  };

  // Phones: the swipe back from the left edge.
  const swipeBlocked = !!viewer || searchOpen || !!sheet || !!convSheet || dialog !== null;
  const onTouchStart = (e: TouchEvent) => {
    if (!isMobile || swipeBlocked || e.touches.length !== 1) return;
    const t = e.touches[0];
    swipeStart.current = t.clientX <= EDGE_PX ? { x: t.clientX, y: t.clientY, decided: false, live: true } : null;
  };
  const onTouchMove = (e: TouchEvent) => {
    const st = swipeStart.current;
    if (!st || !st.live) return;
    const t = e.touches[0];
    const dx = t.clientX - st.x;
    const dy = t.clientY - st.y;
    if (!st.decided) {
      if (Math.hypot(dx, dy) < SWIPE_DECIDE_PX) return;
      st.decided = true;
      if (Math.abs(dy) > Math.abs(dx) || dx < 0) {
        st.live = false;
        return;
      }
    }
    setSwipe(Math.max(0, dx));
  };
  const onTouchEnd = () => {
    const st = swipeStart.current;
    swipeStart.current = null;
    if (!st || !st.live) return;
    if (swipe >= SWIPE_CLOSE_PX) {
      if (s.panel) syncStore.closeThreadPanel();
      else syncStore.closeThread();
    }
    setSwipe(0);
  };

  const placeholder = offline
    ? "You're offline"
    : channel
      ? `Message #${isolated(channel.name)}`
      : conversation
        ? `Message ${isolated(conversationTitle(conversation.otherParticipants))}`
        : 'Message...';
  const main = s.composers.main;
  const reply = s.composers.reply;
  const typingNames = typing.filter((e) => lower(e) !== lower(s.userEmail)).map(nameOf);
  const typingLine = typingText(typingNames.map((n, i) => <bdi key={i}>{contained(n)}</bdi>));
  const focusChange = (scroll: boolean) => (focused: boolean) => {
    props.onComposerFocusChange(threadShown ? focused : false);
    if (focused && scroll) setBottomRequest((n) => n + 1);
  };

  const sidebar = (
    <Sidebar
      conversations={s.conversations}
      channels={s.channels}
      isAdmin={s.isAdmin}
      isMobile={isMobile}
      activeKey={open?.key ?? null}
      collapsed={collapsed}
      onToggle={toggle}
      onOpen={openThread}
      onSearch={() => {
        syncStore.reopenSearch();
        setSearchOpen(true);
      }}
      onSettings={() => openDialog({ kind: 'admins' })}
      onCollapseSidebar={() => toggle('sidebar')}
      onBrowse={() => openDialog({ kind: 'browse' })}
      onCreate={() => openDialog({ kind: 'create' })}
      onNewMessage={() => openDialog({ kind: 'new' })}
      onDeleteConversation={(c) => {
        const target = { id: c.id, title: conversationTitle(c.otherParticipants) };
        if (isMobile) setConvSheet(target);
        else setDialog({ kind: 'deleteConversation', ...target });
      }}
    />
  );

  const expand =
    !isMobile && collapsed.sidebar ? (
      <button className="sy-icon-btn" title="Expand sidebar" aria-label="Expand sidebar" onClick={() => toggle('sidebar')}>
        <PanelLeftOpen size={16} />
      </button>
    ) : null;

  let conversationView;
  if (!threadShown || !open) {
    conversationView = (
      <div className="sy-none">
        {expand}
        <p className="sy-muted">Select a channel or conversation to start messaging.</p>
      </div>
    );
  } else {
    conversationView = (
      <>
        <header className="sy-conv-head">
          {isMobile && (
            <button className="sy-icon-btn" title="Back" aria-label="Back" onClick={() => syncStore.closeThread()}>
              <ArrowLeft size={18} />
            </button>
          )}
          {expand}
          {channel ? (
            <>
              <ChannelIcon ch={channel} size={17} />
              <div className="sy-conv-title">
                <h3 dir="auto">{contained(channel.name)}</h3>
                {channel.topic && (
                  <div className="sy-muted sy-small sy-topic" dir="auto">
                    {contained(channel.topic)}
                  </div>
                )}
              </div>
            </>
          ) : conversation ? (
            <>
              <ConversationAvatar people={conversation.otherParticipants} size={28} iconSize={15} />
              <div className="sy-conv-title">
                <h3 dir="auto">{contained(conversationTitle(conversation.otherParticipants))}</h3>
              </div>
            </>
          ) : null}
          <span className="spacer" />
          {channel && s.isAdmin && (
            <button className="sy-icon-btn" title="Channel settings" aria-label="Channel settings" id="sync-channel-settings-open" onClick={() => openDialog({ kind: 'channelSettings', channelId: channel.id })}>
              <Settings size={16} />
            </button>
          )}
          {!isMobile && (
            <button className="sy-icon-btn" title="Close" aria-label="Close" onClick={() => syncStore.closeThread()}>
              <X size={16} />
            </button>
          )}
        </header>
        <MessageList
          threadKey={open.key}
          messages={open.messages}
          loading={open.status === 'loading'}
          loadingOlder={open.loadingOlder}
          moreHistory={open.moreHistory}
          error={open.status === 'error'}
          olderFailed={open.olderFailed}
          newMark={open.newMarkId}
          highlightId={s.panel ? null : s.highlightedId}
          onNeedOlder={() => void syncStore.loadOlder()}
          bottomRequest={bottomRequest}
        />
        <div className="sy-under">
          {open.status === 'context' && (
            <button className="sy-jump" onClick={() => void syncStore.loadLatest()}>
              Jump to latest
            </button>
          )}
          {typingLine && (
            <div className="sy-typing" id="sync-typing">
              {typingLine}
            </div>
          )}
          {offline && (
            <div className="sy-offline" id="sync-offline">
              You&apos;re offline — showing saved messages. Sending is unavailable until you&apos;re back online.
            </div>
          )}
          <Composer
            kind="main"
            text={main.text}
            onText={(t) => syncStore.setComposerText('main', t)}
            placeholder={placeholder}
            offline={offline}
            isMobile={isMobile}
            sending={main.sending}
            attachments={main.attachments}
            error={main.error}
            onSend={() => void syncStore.send().finally(() => setFocusRequest((f) => ({ ...f, main: f.main + 1 })))}
            onFiles={(files) => void syncStore.chooseFiles('main', files)}
            onRemoveAttachment={(id) => syncStore.removeAttachment('main', id)}
            dismissedLink={main.dismissedLink}
            onDismissPreview={(url) => syncStore.dismissPreview('main', url)}
            onFocusChange={focusChange(true)}
            mention={{
              people: members,
              names: mentionNames,
              userEmail: s.userEmail,
              inChannel: open.kind === 'channel',
              onPick: (item) => item.email !== null && syncStore.pickMention({ email: item.email, name: item.label }),
            }}
            focusRequest={focusRequest.main}
          />
        </div>
      </>
    );
  }

  const panel =
    s.panel && threadShown ? (
      <ThreadPanel
        isMobile={isMobile}
        root={s.panel.root}
        replies={s.panel.replies}
        loading={s.panel.loading}
        highlightId={s.highlightedId}
        onClose={closePanel}
        closing={panelClosing}
        style={isMobile && swipe > 0 ? { transform: `translateX(${swipe}px)`, transition: 'none' } : undefined}
        composer={
          <Composer
            kind="reply"
            text={reply.text}
            onText={(t) => syncStore.setComposerText('reply', t)}
            placeholder="Reply..."
            offline={offline}
            isMobile={isMobile}
            sending={reply.sending}
            attachments={reply.attachments}
            error={reply.error}
            onSend={() => void syncStore.sendReply().finally(() => setFocusRequest((f) => ({ ...f, reply: f.reply + 1 })))}
            onFiles={(files) => void syncStore.chooseFiles('reply', files)}
            onRemoveAttachment={(id) => syncStore.removeAttachment('reply', id)}
            dismissedLink={reply.dismissedLink}
            onDismissPreview={(url) => syncStore.dismissPreview('reply', url)}
            onFocusChange={focusChange(false)}
            focusRequest={focusRequest.reply}
          />
        }
      />
    ) : null;

  const settingsChannel = dialog?.kind === 'channelSettings' ? s.channels.find((c) => c.id === dialog.channelId) : undefined;
  // A phone shows the conversation once its latest page has been answered.
  const phoneConvShown = isMobile && threadShown && open?.status !== 'loading';

  return (
    <PhoneContext.Provider value={isMobile}>
      <RowContext.Provider value={rowApi}>
        <div className={`sy-root ${isMobile ? 'phone' : 'desktop'}`} onTouchStart={onTouchStart} onTouchMove={onTouchMove} onTouchEnd={onTouchEnd}>
          {isMobile ? (
            <>
              {sidebar}
              <section
                className={`sy-conv phone-layer ${phoneConvShown ? 'shown' : ''}`}
                style={swipe > 0 && !s.panel ? { transform: `translateX(${swipe}px)`, transition: 'none' } : undefined}
              >
                {phoneConvShown && conversationView}
              </section>
              {panel}
            </>
          ) : (
            <>
              <div className={`sy-side-wrap ${collapsed.sidebar ? 'collapsed' : ''}`}>{sidebar}</div>
              <section className="sy-conv">
                {conversationView}
                {panel}
              </section>
            </>
          )}
        </div>

        {picker && <ReactionPicker rect={picker.rect} onClose={() => setPicker(null)} onPick={(e) => void syncStore.react(picker.m.id, e)} />}
        {menu && <MessageMenu rect={menu.rect} items={messageActions(menu.m, false, menu.inThread)} onClose={() => setMenu(null)} />}
        {sheet && (
          <MessageSheet
            reactions={!sheet.inThread}
            items={messageActions(sheet.m, true, sheet.inThread)}
            onPick={(e) => void syncStore.react(sheet.m.id, e)}
            onClose={() => setSheet(null)}
          />
        )}
        {convSheet && (
          <MessageSheet
            reactions={false}
            items={[{ label: 'Delete conversation', icon: MENU_ICONS.delete, danger: true, run: () => setDialog({ kind: 'deleteConversation', ...convSheet }) }]}
            onPick={() => {}}
            onClose={() => setConvSheet(null)}
          />
        )}
        {searchOpen && (
          <SearchPanel
            isMobile={isMobile}
            query={s.search.query}
            onQuery={(q) => syncStore.setSearchQuery(q)}
            results={s.search.results}
            terms={s.search.terms}
            requested={s.search.requested}
            loading={s.search.loading}
            loadingMore={s.search.loadingMore}
            hasMore={s.search.nextCursor !== null}
            onMore={() => void syncStore.loadMoreSearch()}
            onChoose={(hit: SyncSearchResult) => {
              setSearchOpen(false);
              void syncStore.openSearchHit(hit);
            }}
            onClose={() => setSearchOpen(false)}
          />
        )}
        {viewer && (
          <Viewer
            attachments={viewer.attachments}
            index={viewer.index}
            onIndex={(index) => setViewer({ ...viewer, index })}
            onClose={() => setViewer(null)}
            userEmail={s.userEmail}
            download={download}
            downloadingId={rowApi.downloadingId}
            isMobile={isMobile}
          />
        )}

        {dialog?.kind === 'new' && (
          <NewMessageDialog
            directory={s.directory ?? []}
            loading={s.directoryLoading}
            onClose={() => setDialog(null)}
            onStart={(emails) =>
              void syncStore.startConversation(emails).then((ok) => {
                if (ok) setDialog(null);
              })
            }
          />
        )}
        {dialog?.kind === 'create' && (
          <CreateChannelDialog
            form={createForm}
            busy={s.busy.createChannel}
            onChange={setCreateForm}
            onClose={() => setDialog(null)}
            onCreate={() =>
              void syncStore.createChannel(createForm).then((ok) => {
                if (ok) {
                  setCreateForm(emptyForm());
                  setDialog(null);
                }
              })
            }
          />
        )}
        {dialog?.kind === 'browse' && (
          <BrowseChannelsDialog
            channels={s.channels}
            onClose={() => setDialog(null)}
            onJoin={(ch) =>
              void syncStore.joinChannel(ch.id).then((ok) => {
                if (ok) setDialog(null);
              })
            }
          />
        )}
        {dialog?.kind === 'channelSettings' && settingsChannel && (
          <ChannelSettingsDialog
            channel={settingsChannel}
            form={settingsForm}
            saving={s.busy.updateChannel}
            members={s.members[settingsChannel.id] ?? []}
            directory={s.directory ?? []}
            userEmail={s.userEmail}
            onChange={setSettingsForm}
            onSave={() => void syncStore.updateChannel(settingsChannel.id, settingsForm)}
            onAddMember={(p) => void syncStore.setMember(settingsChannel.id, p.email ?? '', 'add')}
            onRemoveMember={(p) => void syncStore.setMember(settingsChannel.id, p.email ?? '', 'remove')}
            confirm={confirm}
            busy={confirm === 'clear' ? s.busy.clearChannel : s.busy.deleteChannel}
            onAskClear={() => setConfirm('clear')}
            onAskDelete={() => setConfirm('delete')}
            onCancelConfirm={() => setConfirm(null)}
            onConfirm={() => {
              const id = settingsChannel.id;
              if (confirm === 'clear') {
                void syncStore.clearChannel(id).then((ok) => ok && setConfirm(null));
              } else {
                void syncStore.deleteChannel(id).then((ok) => {
                  if (ok) {
                    setConfirm(null);
                    setDialog(null);
                  }
                });
              }
            }}
            onClose={() => setDialog(null)}
          />
        )}
        {dialog?.kind === 'admins' && (
          <AdminsDialog
            admins={s.admins}
            directory={s.directory ?? []}
            onAdd={(p) => void syncStore.setAdmin(p.email ?? '', 'add')}
            onRemove={(p) => void syncStore.setAdmin(p.email ?? '', 'remove')}
            onClose={() => setDialog(null)}
          />
        )}
        {dialog?.kind === 'deleteConversation' && (
          <Confirm
            title="Delete Conversation"
            text={
              <>
                Delete your conversation with <bdi>{contained(dialog.title)}</bdi>? It&apos;ll only be removed from your own list — they&apos;ll keep their copy, and it&apos;ll
                reappear for you if either of you sends a new message.
              </>
            }
            confirm="Delete"
            onCancel={() => setDialog(null)}
            onConfirm={() => {
              const id = dialog.id;
              setDialog(null);
              void syncStore.deleteConversation(id);
            }}
          />
        )}
        {dialog?.kind === 'deleteMessage' && (
          <Confirm
            title="Delete Message"
            text="Delete this message? This can't be undone."
            confirm="Delete"
            onCancel={() => setDialog(null)}
            onConfirm={() => {
              const m = dialog.m;
              setDialog(null);
              void syncStore.deleteMessage(m.id);
            }}
          />
        )}
      </RowContext.Provider>
    </PhoneContext.Provider>
  );
}

