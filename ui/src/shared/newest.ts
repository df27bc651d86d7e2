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
