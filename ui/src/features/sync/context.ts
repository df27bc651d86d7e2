// What message rows, the thread panel and the viewer need from the screen: the
// reads and the one-call actions, bound to the chat store by SyncTab.
import { createContext, useContext } from 'react';
import type { SyncAttachment, SyncMessage } from '../../services/chat/model';

export interface Rect {
  top: number;
  left: number;
  bottom: number;
  right: number;
}

export interface RowApi {
  userEmail: string;
  isMobile: boolean;
  mentionNames: readonly string[];
  nameOf(email: string): string;
  canChange(m: SyncMessage): boolean;
  downloadingId: number | null;
  editingId: number | null;
  react(m: SyncMessage, emoji: string): void;
  openThread(m: SyncMessage): void;
  startEdit(m: SyncMessage): void;
  saveEdit(m: SyncMessage, text: string): void;
  cancelEdit(): void;
  askDelete(m: SyncMessage): void;
  copyText(m: SyncMessage): void;
  removePreview(m: SyncMessage, url: string): void;
  openViewer(m: SyncMessage, index: number): void;
  download(att: SyncAttachment): void;
  openPicker(m: SyncMessage, rect: Rect): void;
  openMenu(m: SyncMessage, rect: Rect, inThread: boolean): void;
  /** Phones: the sheet of a held message. */
  openSheet(m: SyncMessage, inThread: boolean): void;
}

export const RowContext = createContext<RowApi | null>(null);

export function useRowApi(): RowApi {
  const api = useContext(RowContext);
  if (!api) throw new Error('Message rows need the Sync screen around them');
  return api;
}

export const rectOf = (el: Element): Rect => {
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, bottom: r.bottom, right: r.right };
};
