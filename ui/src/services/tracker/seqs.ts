// A set of positive whole numbers kept as ranges: the numbers of the run's
// uploaded files that a page of this run has dealt with.
export type SeqRanges = [number, number][];

export class SeqSet {
  private ranges: SeqRanges = [];

  static from(value: unknown): SeqSet {
    const s = new SeqSet();
    if (Array.isArray(value))
      for (const r of value)
        if (Array.isArray(r) && r.length === 2 && Number.isSafeInteger(r[0]) && Number.isSafeInteger(r[1]) && r[0] >= 1 && r[0] <= r[1])
          s.addRange(r[0], r[1]);
    return s;
  }

  has(n: number): boolean {
    return this.ranges.some(([a, b]) => a <= n && n <= b);
  }

  add(n: number) {
    this.addRange(n, n);
  }

  addAll(other: SeqSet) {
    for (const [a, b] of other.ranges) this.addRange(a, b);
  }

  // The largest number up to which every number is in (0 when 1 is not).
  get low(): number {
    const first = this.ranges[0];
    return first && first[0] === 1 ? first[1] : 0;
  }

  toJSON(): SeqRanges {
    return this.ranges.map(([a, b]) => [a, b]);
  }

  private addRange(a: number, b: number) {
    const out: SeqRanges = [];
    let lo = a;
    let hi = b;
    for (const [x, y] of this.ranges) {
      if (y < lo - 1 || x > hi + 1) out.push([x, y]);
      else {
        lo = Math.min(lo, x);
        hi = Math.max(hi, y);
      }
    }
    out.push([lo, hi]);
    out.sort((p, q) => p[0] - q[0]);
    this.ranges = out;
  }
}
