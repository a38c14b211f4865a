// A core for the chart tests: a Channel whose calls are recorded and answered by
// the test's table, and which delivers events as the core would.

import { Channel, type CallMessage, type Reply } from "../../bridge/channel";

export function fakeCore(answers: Record<string, (params: Record<string, unknown>) => unknown> = {}) {
  const calls: CallMessage[] = [];
  const channel = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      const answer = answers[message.method];
      return { ok: true, value: answer ? answer(message.params as Record<string, unknown>) : null };
    },
  });
  return {
    channel,
    calls,
    /** The params of every call of a method, in order. */
    paramsOf: (method: string) =>
      calls.filter((call) => call.method === method).map((call) => call.params as Record<string, unknown>),
    emit: (event: string, payload: unknown) => channel.receive({ event, payload }),
  };
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
