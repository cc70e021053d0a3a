import type { Args, ShellBridge } from "../bridge";

export interface Call {
  cmd: string;
  args: Args;
}

type Answer = (args: Args) => unknown;

// A stand-in for the shell's page bridge: records every call and answers from a table; a
// command without an answer fails with "command NAME not found", as the shell does. An answer
// that throws makes the call fail with the thrown value, unchanged.
export class MockBridge implements ShellBridge {
  calls: Call[] = [];
  label = "settings";
  private answers = new Map<string, Answer>();
  private callbacks = new Map<number, (value: never) => void>();
  private nextId = 1;

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  invoke(cmd: string, args?: Args): Promise<unknown> {
    const sent = args ?? {};
    this.calls.push({ cmd, args: sent });
    const answer = this.answers.get(cmd);
    if (answer === undefined) return Promise.reject(`command ${cmd} not found`);
    try {
      return Promise.resolve(answer(sent));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  transformCallback(callback: (value: never) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  // Delivers an event record to every live callback subscribed to `event`.
  emit(event: string, payload: unknown): void {
    for (const { args } of this.calls.filter((c) => c.cmd === "plugin:event|listen")) {
      if (args.event !== event) continue;
      const callback = this.callbacks.get(args.handler as number);
      callback?.({ event, id: 0, payload } as never);
    }
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  live_callbacks(): number {
    return this.callbacks.size;
  }
}
