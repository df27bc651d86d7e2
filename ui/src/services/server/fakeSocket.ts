// For tests: a socket the test opens, feeds and closes by hand, and every one
// made since the last reset, newest last.
export class FakeSocket {
  static made: FakeSocket[] = [];
  static last() {
    return FakeSocket.made[FakeSocket.made.length - 1];
  }
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  // As a browser's: closing a closed socket tells nobody again.
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  // A string arrives as it is, anything else as its JSON.
  receive(data: unknown) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  types() {
    return this.sent.map((m) => m.type);
  }
}
