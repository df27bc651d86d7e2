// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { sanitiseDescription } from './EventWindow';

describe('the full description view', () => {
  it.each([
    ['a script', 'a<script>window.x=1</script>b', 'ab'],
    ['an event handler', '<b onclick="alert(1)">bold</b>', '<b>bold</b>'],
    ['a javascript: link', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['styles and images', '<style>p{}</style><img src=x onerror=alert(1)><p style="color:red">t</p>', '<p>t</p>'],
    ['safe links and lists', '<a href="mailto:a@b.c">m</a><ul><li>one</li></ul><br>', '<a href="mailto:a@b.c">m</a><ul><li>one</li></ul><br>'],
    ['a bare address', 'see https://example.com/a?b=1 now', 'see <a href="https://example.com/a?b=1">https://example.com/a?b=1</a> now'],
    ['an address already linked', '<a href="https://x.org">https://x.org</a>', '<a href="https://x.org">https://x.org</a>'],
  ])('drops or keeps %s', (_n, html, want) => {
    expect(sanitiseDescription(html)).toBe(want);
  });
});
