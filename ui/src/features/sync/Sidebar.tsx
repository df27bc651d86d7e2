// The sidebar: header buttons, the channels the user is in and the direct
// conversations, each with its unread badge.
import { ChevronDown, ChevronRight, Compass, Hash, Lock, PanelLeftClose, Plus, Search, Settings, SquarePen, Trash2, Users } from 'lucide-react';
import type { ReactNode } from 'react';
import {
  conversationTitle,
  conversationUnread,
  displayName,
  type SyncChannel,
  type SyncPerson,
  type SyncConversation,
  type ThreadKind,
} from '../../services/chat/model';
import { threadKey } from '../../services/chat/model';
import { badgeText } from '../../shared/badgeText';
import { contained } from '../../services/chat/direction';
import { Avatar } from './MessageRow';
import { useLongPress } from './useLongPress';

export interface SidebarProps {
  conversations: readonly SyncConversation[];
  channels: readonly SyncChannel[];
  isAdmin: boolean;
  isMobile: boolean;
  activeKey: string | null;
  collapsed: { channels: boolean; dms: boolean };
  onToggle(section: 'channels' | 'dms'): void;
  onOpen(kind: ThreadKind, id: number): void;
  onSearch(): void;
  onSettings(): void;
  onCollapseSidebar(): void;
  onBrowse(): void;
  onCreate(): void;
  onNewMessage(): void;
  onDeleteConversation(c: SyncConversation): void;
}

function CountBadge({ n }: { n: number }) {
  const text = badgeText(n);
  return text ? <span className="sy-badge">{text}</span> : null;
}

export function ChannelIcon({ ch, size = 15 }: { ch: Pick<SyncChannel, 'isPrivate'>; size?: number }) {
  return ch.isPrivate ? <Lock size={size} aria-label="Private channel" /> : <Hash size={size} aria-hidden="true" />;
}

/** The one other person's initials, or a group sign for more. */
export function ConversationAvatar({ people, size, iconSize }: { people: readonly SyncPerson[]; size: number; iconSize: number }) {
  if (people.length === 1) return <Avatar name={displayName(people[0])} size={size} />;
  return (
    <span className="sy-avatar group" style={{ width: size, height: size }} aria-hidden="true">
      <Users size={iconSize} />
    </span>
  );
}

function ConversationRow({ c, active, isMobile, onOpen, onDelete }: { c: SyncConversation; active: boolean; isMobile: boolean; onOpen(): void; onDelete(): void }) {
  const press = useLongPress(isMobile, onDelete);
  const unread = conversationUnread(c);
  const title = conversationTitle(c.otherParticipants);
  return (
    <div className={`sy-side-row dm ${active ? 'active' : ''} ${unread > 0 ? 'unread' : ''}`} {...press}>
      <button className="sy-side-open" onClick={onOpen} data-conversation-id={c.id}>
        <ConversationAvatar people={c.otherParticipants} size={22} iconSize={13} />
        <span className="sy-side-name" dir="auto">
          {contained(title)}
        </span>
        <CountBadge n={unread} />
      </button>
      {!isMobile && (
        <button className="sy-icon-btn sy-side-delete" title="Delete conversation" aria-label="Delete conversation" onClick={onDelete}>
          <Trash2 size={14} />
        </button>
      )}
    </div>
  );
}

export function Sidebar(p: SidebarProps) {
  const mine = p.channels.filter((c) => c.isMember);
  return (
    <aside className="sy-sidebar" id="sync-sidebar">
      <div className="sy-side-head">
        <h2>Sync</h2>
        <span className="spacer" />
        <button className="sy-icon-btn" title="Search messages" aria-label="Search messages" onClick={p.onSearch} id="sync-search-open">
          <Search size={16} />
        </button>
        {p.isAdmin && (
          <button className="sy-icon-btn" title="Sync settings" aria-label="Sync settings" onClick={p.onSettings} id="sync-admin-settings">
            <Settings size={16} />
          </button>
        )}
        {!p.isMobile && (
          <button className="sy-icon-btn" title="Collapse sidebar" aria-label="Collapse sidebar" onClick={p.onCollapseSidebar}>
            <PanelLeftClose size={16} />
          </button>
        )}
      </div>
      <div className="sy-side-scroll">
        <Section
          collapsed={p.collapsed.channels}
          what="channels"
          label="Channels"
          onToggle={() => p.onToggle('channels')}
          buttons={
            <>
              <button className="sy-icon-btn" title="Browse channels" aria-label="Browse channels" onClick={p.onBrowse} id="sync-browse">
                <Compass size={15} />
              </button>
              {p.isAdmin && (
                <button className="sy-icon-btn" title="Create channel" aria-label="Create channel" onClick={p.onCreate} id="sync-create-channel">
                  <Plus size={15} />
                </button>
              )}
            </>
          }
          empty={mine.length === 0 ? 'No channels yet — browse to join one.' : null}
        >
          {mine.map((ch) => {
            const unread = ch.lastMessageId > ch.lastReadMessageId;
            const active = p.activeKey === threadKey('channel', ch.id);
            return (
              <div key={ch.id} className={`sy-side-row ${active ? 'active' : ''} ${unread ? 'unread' : ''}`}>
                <button className="sy-side-open" onClick={() => p.onOpen('channel', ch.id)} data-channel-id={ch.id}>
                  <ChannelIcon ch={ch} />
                  <span className="sy-side-name" dir="auto">
                    {contained(ch.name)}
                  </span>
                  <CountBadge n={ch.mentionCount} />
                </button>
              </div>
            );
          })}
        </Section>
        <Section
          collapsed={p.collapsed.dms}
          what="direct messages"
          label="Direct Messages"
          onToggle={() => p.onToggle('dms')}
          buttons={
            <button className="sy-icon-btn" title="New message" aria-label="New message" onClick={p.onNewMessage} id="sync-new-message">
              <SquarePen size={15} />
            </button>
          }
          empty={p.conversations.length === 0 ? 'No conversations yet.' : null}
        >
          {p.conversations.map((c) => (
            <ConversationRow
              key={c.id}
              c={c}
              active={p.activeKey === threadKey('dm', c.id)}
              isMobile={p.isMobile}
              onOpen={() => p.onOpen('dm', c.id)}
              onDelete={() => p.onDeleteConversation(c)}
            />
          ))}
        </Section>
      </div>
    </aside>
  );
}

interface SectionProps {
  collapsed: boolean;
  /** For the toggle's title: "Collapse {what}" / "Expand {what}". */
  what: string;
  label: string;
  onToggle(): void;
  buttons: ReactNode;
  /** Shown in place of the rows when there are none. */
  empty: string | null;
  children: ReactNode;
}

function Section({ collapsed, what, label, onToggle, buttons, empty, children }: SectionProps) {
  return (
    <div className="sy-section">
      <div className="sy-section-head">
        <button className="sy-section-toggle" title={`${collapsed ? 'Expand' : 'Collapse'} ${what}`} aria-expanded={!collapsed} onClick={onToggle}>
          {collapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
          {label}
        </button>
        {buttons}
      </div>
      {!collapsed && (empty !== null ? <div className="sy-side-empty">{empty}</div> : children)}
    </div>
  );
}
