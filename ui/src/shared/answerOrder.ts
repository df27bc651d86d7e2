// Reads that can end out of order: each takes a ticket when it is sent, and
// its answer counts only while no answer to a later read has counted yet, so
// a slow old read never undoes what a newer one showed. Answers are kept
// apart by key (one shoot's status does not outdate another's).
export class AnswerOrder<K = string, A = string> {
  private sent = 0;
  private taken = new Map<K | undefined, number>();
  private open: A | undefined;

  // `asked`: what the read is for (a folder), known as the newest asked for
  // until the read ends.
  ticket(asked?: A): number {
    this.open = asked;
    return ++this.sent;
  }

  // Whether the answer to `ticket` still counts; when it does, it is the
  // newest one taken under `key`.
  take(ticket: number, key?: K): boolean {
    if ((this.taken.get(key) ?? 0) > ticket) return false;
    this.taken.set(key, ticket);
    return true;
  }

  // The read of `ticket` has ended, answered or not.
  end(ticket: number) {
    if (ticket === this.sent) this.open = undefined;
  }

  // What the newest read asked for, while it runs.
  asked(): A | undefined {
    return this.open;
  }
}

// "Newest request wins": an async step takes a ticket when it starts and asks
// it, once its answer is in, whether anything newer began meanwhile.
export class Newest {
  private n = 0;

  // A new request; older tickets stop being current.
  begin(): () => boolean {
    const mine = ++this.n;
    return () => mine === this.n;
  }

  // Watches without starting a request: still current while nothing begins.
  since(): () => boolean {
    const at = this.n;
    return () => at === this.n;
  }
}
