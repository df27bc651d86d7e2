// The loopback server's address of a local clip.
export function streamUrl(port: number, path: string): string {
  if (!Number.isInteger(port) || port <= 0 || port > 65535) throw `invalid video server port ${port}`;
  return `http://127.0.0.1:${port}/stream?path=${encodeURIComponent(path)}`;
}
