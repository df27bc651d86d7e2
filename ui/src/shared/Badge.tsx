import { badgeText } from './badgeText';

export function Badge({ count, label }: { count: number; label?: string }) {
  const text = badgeText(count);
  if (!text) return null;
  return (
    <span className="badge" aria-label={label ?? `${count}`}>
      {text}
    </span>
  );
}
