// A fake shell for tests: answers commands and plug-in calls from handlers and
// records every call.
import { Channel } from './channel';
import { setChannel } from './bridge';

export type Call = { cmd: string; args: Record<string, unknown> };
export type Answer = (args: Record<string, unknown>) => unknown;

export class FakeNative {
  calls: Call[] = [];
  private answers = new Map<string, Answer>();
  private nextListener = 1;
  readonly channel: Channel;

  constructor(answers: Record<string, Answer> = {}) {
    for (const [k, v] of Object.entries(answers)) this.answers.set(k, v);
    this.channel = new Channel(async (message) => {
      const { cmd, args } = JSON.parse(message) as Call;
      this.calls.push({ cmd, args: args ?? {} });
      if (cmd === 'plugin:event|listen') return JSON.stringify({ ok: this.nextListener++ });
      const answer = this.answers.get(cmd);
      if (!answer) return JSON.stringify({ err: `command ${cmd} not found` });
      try {
        return JSON.stringify({ ok: (await answer(args ?? {})) ?? null });
      } catch (e) {
        return JSON.stringify({ err: typeof e === 'string' ? e : String(e) });
      }
    });
    setChannel(this.channel);
  }

  on(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  // A command that fails with the text.
  fail(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  deliver(event: string, payload: unknown = null) {
    this.channel.deliver(event, payload);
  }
}
