// Turns console arguments into one bounded line of text.

const MAX_DEPTH = 4;
const MAX_ITEMS = 100;
const MAX_KEYS = 50;
export const TEXT_CLIP = 4000;

function isElement(v: object): v is Element {
  return typeof Element !== 'undefined' && v instanceof Element;
}

function formatList(items: unknown[], depth: number, seen: Set<object>): string {
  const shown = items.slice(0, MAX_ITEMS).map((v) => formatValue(v, depth + 1, seen));
  if (items.length > MAX_ITEMS) shown.push(`…${items.length - MAX_ITEMS} more`);
  return `[${shown.join(', ')}]`;
}

function formatObject(entries: Array<[string, unknown]>, depth: number, seen: Set<object>, prefix = '', total = entries.length): string {
  const shown = entries.slice(0, MAX_KEYS).map(([k, v]) => `${k}: ${formatValue(v, depth + 1, seen)}`);
  if (total > MAX_KEYS) shown.push(`…${total - MAX_KEYS} more`);
  return `${prefix}{ ${shown.join(', ')} }`;
}

export function formatValue(value: unknown, depth = 0, seen: Set<object> = new Set()): string {
  try {
    if (value === null) return 'null';
    if (value === undefined) return 'undefined';
    switch (typeof value) {
      case 'string':
        return depth === 0 ? value : JSON.stringify(value);
      case 'number':
      case 'boolean':
      case 'bigint':
        return String(value);
      case 'symbol':
        return value.description ?? '';
      case 'function':
        return `ƒ ${value.name || 'anonymous'}()`;
    }
    const obj = value as object;
    if (obj instanceof Error) return `${obj.name}: ${obj.message}`;
    if (isElement(obj)) {
      const id = obj.id ? `#${obj.id}` : '';
      const cls = typeof obj.className === 'string' && obj.className.trim() ? '.' + obj.className.trim().split(/\s+/).join('.') : '';
      return `<${obj.tagName.toLowerCase()}${id}${cls}>`;
    }
    if (obj instanceof Date) return isNaN(obj.getTime()) ? 'Invalid Date' : obj.toISOString();
    if (seen.has(obj)) return '[Circular]';
    if (depth > MAX_DEPTH) return Array.isArray(obj) ? '[Array]' : '[Object]';
    seen.add(obj);
    try {
      if (obj instanceof Map)
        return `Map(${obj.size}) ` + formatObject([...obj.entries()].map(([k, v]) => [typeof k === 'string' ? k : formatValue(k, depth + 1, seen), v]), depth, seen);
      if (obj instanceof Set) return `Set(${obj.size}) ` + formatList([...obj], depth, seen);
      if (Array.isArray(obj)) return formatList(obj, depth, seen);
      const proto = Object.getPrototypeOf(obj);
      const name = proto && proto !== Object.prototype ? proto.constructor?.name : '';
      const keys = Object.keys(obj);
      const entries: Array<[string, unknown]> = keys.slice(0, MAX_KEYS).map((k) => [k, (obj as Record<string, unknown>)[k]]);
      return formatObject(entries, depth, seen, name ? `${name} ` : '', keys.length);
    } finally {
      seen.delete(obj);
    }
  } catch (e) {
    return `[Unserializable: ${e instanceof Error ? e.message : String(e)}]`;
  }
}

export function formatMessage(values: unknown[]): string {
  const text = values.map((v) => formatValue(v)).join(' ');
  if (text.length <= TEXT_CLIP) return text;
  return `${text.slice(0, TEXT_CLIP)}… (${text.length - TEXT_CLIP} chars clipped)`;
}
