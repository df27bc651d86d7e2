import { describe, expect, it } from 'vitest';
import { streamUrl } from './clip';

describe('streamUrl', () => {
  it('percent-encodes the whole path into the query', () => {
    expect(streamUrl(5173, '/home/me/Shoot 1/clip#2 &.mp4')).toBe(
      'http://127.0.0.1:5173/stream?path=%2Fhome%2Fme%2FShoot%201%2Fclip%232%20%26.mp4',
    );
  });
  it.each([0, -1, 65536, 1.5, NaN])('refuses port %s', (port) => {
    expect(() => streamUrl(port, '/a.mp4')).toThrow();
  });
});
