// The chat's dialogs: new message, create and browse channels, channel
// settings with members and the danger zone, and the administrators.
import { Check, Loader2, ShieldMinus, UserMinus } from 'lucide-react';
import { useState } from 'react';
import { displayName, type SyncChannel, type SyncPerson } from '../../services/chat/model';
import { contained } from '../../services/chat/direction';
import { Avatar } from './MessageRow';
import { Confirm, Modal } from './Modal';
import { ChannelIcon } from './Sidebar';

const emailOf = (p: SyncPerson) => (p.email ?? '').toLowerCase();

/** People whose display name or e-mail holds the filter, case-insensitively. */
export function filterPeople(people: readonly SyncPerson[], filter: string): SyncPerson[] {
  const q = filter.trim().toLowerCase();
  if (q === '') return [...people];
  return people.filter((p) => displayName(p).toLowerCase().includes(q) || emailOf(p).includes(q));
}

function PersonRow({ p, onClick, children, checked }: { p: SyncPerson; onClick?(): void; children?: React.ReactNode; checked?: boolean }) {
  const name = displayName(p);
  const content = (
    <>
      {checked !== undefined && (
        <span className={`sy-check ${checked ? 'on' : ''}`} aria-hidden="true">
          {checked && <Check size={12} />}
        </span>
      )}
      <Avatar name={name} size={28} />
      <span className="sy-person-name" dir="auto">
        {contained(name)}
      </span>
    </>
  );
  return (
    <div className="sy-person">
      {onClick ? (
        <button className="sy-person-pick" onClick={onClick} role={checked !== undefined ? 'checkbox' : undefined} aria-checked={checked}>
          {content}
        </button>
      ) : (
        <span className="sy-person-pick static">{content}</span>
      )}
      {children}
    </div>
  );
}

export function NewMessageDialog({
  directory,
  loading,
  onClose,
  onStart,
}: {
  directory: readonly SyncPerson[];
  loading: boolean;
  onClose(): void;
  onStart(emails: string[]): void;
}) {
  const [filter, setFilter] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const shown = filterPeople(directory, filter);
  const toggle = (email: string) => setChosen((c) => (c.includes(email) ? c.filter((e) => e !== email) : [...c, email]));
  return (
    <Modal title="New Message" onClose={onClose} width={420} id="sync-new-message-dialog">
      <input autoFocus className="sy-filter" placeholder="Search people..." aria-label="Search people" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <div className="sy-people">
        {loading ? (
          <div className="sy-center">
            <Loader2 className="sy-spin" size={20} aria-label="Loading" />
          </div>
        ) : directory.length === 0 ? (
          <div className="sy-muted sy-empty">No other Kestrelbay users found yet.</div>
        ) : shown.length === 0 ? (
          <div className="sy-muted sy-empty">No matches.</div>
        ) : (
          shown.map((p) => <PersonRow key={p.email} p={p} checked={chosen.includes(p.email ?? '')} onClick={() => toggle(p.email ?? '')} />)
        )}
      </div>
      <div className="sy-dialog-buttons">
        <button className="primary" disabled={chosen.length === 0} onClick={() => onStart(chosen)}>
          {chosen.length <= 1 ? 'Start Conversation' : `Start Group with ${chosen.length} People`}
        </button>
      </div>
    </Modal>
  );
}

export interface ChannelForm {
  name: string;
  topic: string;
  isPrivate: boolean;
}

function ChannelFields({ form, onChange }: { form: ChannelForm; onChange(f: ChannelForm): void }) {
  return (
    <>
      <label className="sy-field">
        <span>Channel name</span>
        <input autoFocus placeholder="e.g. general" value={form.name} onChange={(e) => onChange({ ...form, name: e.target.value })} />
      </label>
      <label className="sy-field">
        <span>Topic (optional)</span>
        <input value={form.topic} onChange={(e) => onChange({ ...form, topic: e.target.value })} />
      </label>
      <label className="sy-checkline">
        <input type="checkbox" checked={form.isPrivate} onChange={(e) => onChange({ ...form, isPrivate: e.target.checked })} />
        <span>Private — only admin-added members can see or join</span>
      </label>
    </>
  );
}

export function CreateChannelDialog({
  form,
  busy,
  onChange,
  onClose,
  onCreate,
}: {
  form: ChannelForm;
  busy: boolean;
  onChange(f: ChannelForm): void;
  onClose(): void;
  onCreate(): void;
}) {
  return (
    <Modal title="Create a Channel" onClose={onClose} width={420} id="sync-create-dialog">
      <ChannelFields form={form} onChange={onChange} />
      <div className="sy-dialog-buttons">
        <button className="primary" disabled={busy || form.name.trim() === ''} onClick={onCreate}>
          {busy ? 'Creating...' : 'Create Channel'}
        </button>
      </div>
    </Modal>
  );
}

export function BrowseChannelsDialog({ channels, onClose, onJoin }: { channels: readonly SyncChannel[]; onClose(): void; onJoin(ch: SyncChannel): void }) {
  const open = channels.filter((c) => !c.isMember);
  return (
    <Modal title="Browse Channels" onClose={onClose} width={440} id="sync-browse-dialog">
      {open.length === 0 ? (
        <div className="sy-muted sy-empty">No public channels to join right now.</div>
      ) : (
        <div className="sy-people">
          {open.map((ch) => (
            <div key={ch.id} className="sy-browse-row">
              <ChannelIcon ch={ch} />
              <div className="sy-browse-text">
                <div className="sy-browse-name" dir="auto">
                  {contained(ch.name)}
                </div>
                {ch.topic && (
                  <div className="sy-muted sy-small" dir="auto">
                    {contained(ch.topic)}
                  </div>
                )}
              </div>
              <button className="primary" onClick={() => onJoin(ch)}>
                Join
              </button>
            </div>
          ))}
        </div>
      )}
    </Modal>
  );
}

export function ChannelSettingsDialog({
  channel,
  form,
  saving,
  members,
  directory,
  userEmail,
  onChange,
  onSave,
  onAddMember,
  onRemoveMember,
  confirm,
  onConfirm,
  onCancelConfirm,
  onAskClear,
  onAskDelete,
  busy,
  onClose,
}: {
  channel: SyncChannel;
  form: ChannelForm;
  saving: boolean;
  members: readonly SyncPerson[];
  directory: readonly SyncPerson[];
  userEmail: string;
  onChange(f: ChannelForm): void;
  onSave(): void;
  onAddMember(p: SyncPerson): void;
  onRemoveMember(p: SyncPerson): void;
  confirm: 'clear' | 'delete' | null;
  onConfirm(): void;
  onCancelConfirm(): void;
  onAskClear(): void;
  onAskDelete(): void;
  busy: boolean;
  onClose(): void;
}) {
  const memberEmails = new Set(members.map(emailOf));
  const others = directory.filter((p) => !memberEmails.has(emailOf(p)));
  const me = userEmail.toLowerCase();
  return (
    <>
      <Modal
        title={
          <>
            #<bdi>{contained(channel.name)}</bdi> Settings
          </>
        }
        label={`#${channel.name} Settings`}
        onClose={onClose}
        width={480}
        id="sync-channel-settings"
      >
        <section className="sy-dsection">
          <h4>General</h4>
          <ChannelFields form={form} onChange={onChange} />
          <div className="sy-dialog-buttons">
            <button className="primary" disabled={saving || form.name.trim() === ''} onClick={onSave}>
              {saving ? 'Saving...' : 'Save Changes'}
            </button>
          </div>
        </section>
        <section className="sy-dsection">
          <h4>Members</h4>
          {members.map((p) => (
            <PersonRow key={p.email} p={p}>
              {emailOf(p) !== me && (
                <button className="sy-small-btn" onClick={() => onRemoveMember(p)}>
                  <UserMinus size={13} /> Remove
                </button>
              )}
            </PersonRow>
          ))}
        </section>
        <section className="sy-dsection">
          <h4>Add someone</h4>
          {others.length === 0 ? <div className="sy-muted sy-empty">No matches.</div> : others.map((p) => <PersonRow key={p.email} p={p} onClick={() => onAddMember(p)} />)}
        </section>
        <section className="sy-dsection danger">
          <h4>Danger Zone</h4>
          <div className="sy-dialog-buttons left">
            <button className="sy-danger" onClick={onAskClear}>
              Clear Chat History
            </button>
            <button className="sy-danger" onClick={onAskDelete}>
              Delete Channel
            </button>
          </div>
        </section>
      </Modal>
      {confirm === 'clear' && (
        <Confirm
          title="Clear Chat History"
          text={
            <>
              Permanently delete every message in #<bdi>{contained(channel.name)}</bdi>? This can&apos;t be undone.
            </>
          }
          confirm="Clear History"
          busyText="Clearing..."
          busy={busy}
          onCancel={onCancelConfirm}
          onConfirm={onConfirm}
        />
      )}
      {confirm === 'delete' && (
        <Confirm
          title="Delete Channel"
          text={
            <>
              Permanently delete #<bdi>{contained(channel.name)}</bdi> for everyone? All messages and membership will be gone. This can&apos;t be undone.
            </>
          }
          confirm="Delete Channel"
          busyText="Deleting..."
          busy={busy}
          onCancel={onCancelConfirm}
          onConfirm={onConfirm}
        />
      )}
    </>
  );
}

export function AdminsDialog({
  admins,
  directory,
  onAdd,
  onRemove,
  onClose,
}: {
  admins: readonly SyncPerson[];
  directory: readonly SyncPerson[];
  onAdd(p: SyncPerson): void;
  onRemove(p: SyncPerson): void;
  onClose(): void;
}) {
  const [filter, setFilter] = useState('');
  const adminEmails = new Set(admins.map(emailOf));
  const shownAdmins = filterPeople(admins, filter);
  const candidates = filterPeople(
    directory.filter((p) => !adminEmails.has(emailOf(p))),
    filter,
  );
  return (
    <Modal title="Sync Settings" onClose={onClose} width={440} id="sync-admins-dialog">
      <input autoFocus className="sy-filter" placeholder="Search people..." aria-label="Search people" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <section className="sy-dsection">
        <h4>Admins</h4>
        {shownAdmins.length === 0 ? (
          <div className="sy-muted sy-empty">No matches.</div>
        ) : (
          shownAdmins.map((p) => (
            <PersonRow key={p.email} p={p}>
              {admins.length > 1 && (
                <button className="sy-small-btn" onClick={() => onRemove(p)}>
                  <ShieldMinus size={13} /> Remove admin
                </button>
              )}
            </PersonRow>
          ))
        )}
      </section>
      <section className="sy-dsection">
        <h4>Add an admin</h4>
        {candidates.length === 0 ? <div className="sy-muted sy-empty">No matches.</div> : candidates.map((p) => <PersonRow key={p.email} p={p} onClick={() => onAdd(p)} />)}
      </section>
    </Modal>
  );
}
