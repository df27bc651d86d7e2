// Time texts of the chat, in the user's locale.

export function messageTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

/** The message time for a reply of today, else the short month and the day. */
export function lastReplyTime(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const n = new Date(now);
  const today = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return today ? messageTime(ms) : d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export function repliesText(n: number): string {
  return n === 1 ? '1 reply' : `${n} replies`;
}

/** "Ann is typing…", "Ann and Bo are typing…", "3 people are typing…". */
export function typingText(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  if (names.length === 1) return `${names[0]} is typing…`;
  if (names.length === 2) return `${names[0]} and ${names[1]} are typing…`;
  return `${names.length} people are typing…`;
}
