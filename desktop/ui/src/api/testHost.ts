// The loopback test host: the real dispatcher behind HTTP on 127.0.0.1, used by
// the browser tests. The page learns the host's token from its own address
// (`?hostToken=`); calls are POSTs, events arrive by long polling. As over the
// shell's bridge, events emitted before a call's answer are delivered first.
import type { Backend, OpenDialogResult, Unlisten } from "./backendTypes";

export interface TestHost {
  origin: string;
  token: string;
}

// `events`: those emitted by the time a call was answered, when asked for.
type Reply = ({ ok: unknown } | { error: string }) & { events?: EventBatch };
type EventBatch = { next: number; events: { seq: number; name: string; payload: unknown }[] };

const CLOSE_EVENT = "window:close-requested";
const RETRY_MS = 250;

export function findTestHost(): TestHost | null {
  if (typeof location === "undefined" || location.protocol !== "http:") return null;
  if (location.hostname !== "127.0.0.1") return null;
  const token = new URLSearchParams(location.search).get("hostToken");
  return token ? { origin: location.origin, token } : null;
}

export function testHostBackend(host: TestHost): Backend {
  const headers = { "Content-Type": "application/json", "X-Host-Token": host.token };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let cursor: Promise<number> | null = null;
  let delivered = 0; // the sequence number of the last event handed to the page
  let following = false; // once `delivered` stands where the log stood at the first subscription

  async function send(path: string, body: unknown): Promise<Reply> {
    const response = await fetch(host.origin + path, { method: "POST", headers, body: JSON.stringify(body) });
    return (await response.json()) as Reply;
  }

  function answer(reply: Reply): unknown {
    if ("error" in reply) throw reply.error;
    return reply.ok;
  }

  const post = async (path: string, body: unknown): Promise<unknown> => answer(await send(path, body));

  async function poll(after: number, wait: boolean): Promise<EventBatch> {
    const query = `?after=${after}&wait=${wait ? 1 : 0}`;
    const response = await fetch(`${host.origin}/ipc/events${query}`, { headers });
    if (!response.ok) throw new Error(`events: HTTP ${response.status}`);
    return (await response.json()) as EventBatch;
  }

  function deliver(batch: EventBatch): void {
    for (const event of batch.events) {
      if (event.seq <= delivered) continue;
      delivered = event.seq;
      for (const handler of [...(listeners.get(event.name) ?? [])]) handler(event.payload);
    }
  }

  async function pump(next: number): Promise<void> {
    for (;;) {
      try {
        const batch = await poll(next, true);
        deliver(batch);
        next = batch.next;
      } catch {
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
      }
    }
  }

  // The first subscription learns where the event log stands and starts the
  // pump from there, so every event after it is delivered exactly once.
  function start(): Promise<number> {
    cursor ??= poll(-1, false).then((batch) => {
      delivered = batch.next;
      following = true;
      void pump(batch.next);
      return batch.next;
    });
    return cursor;
  }

  async function subscribe(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    await start();
    return () => set!.delete(handler);
  }

  /** Hands over the events already emitted, once events are being followed. */
  async function catchUp(): Promise<void> {
    if (!cursor) return;
    await cursor;
    deliver(await poll(delivered, false));
  }

  async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // The call's own events reach the page before its answer: they come
    // with it once events are followed, else by a poll.
    let reply: Reply | null = null;
    try {
      reply = await send("/ipc/invoke", following ? { cmd, args, eventsAfter: delivered } : { cmd, args });
      return answer(reply);
    } finally {
      if (reply?.events) deliver(reply.events);
      else await catchUp().catch(() => {});
    }
  }

  return {
    invoke,
    listen: subscribe,
    openDialog: (options) => post("/ipc/dialog", { kind: "open", options }) as Promise<OpenDialogResult>,
    saveDialog: (options) => post("/ipc/dialog", { kind: "save", options }) as Promise<string | null>,
    async readFile(path, maxBytes) {
      const bytes = (await post("/ipc/read_file", { path, maxBytes: maxBytes ?? null })) as number[];
      return Uint8Array.from(bytes);
    },
    onCloseRequested: (handler) => subscribe(CLOSE_EVENT, () => handler()),
  };
}
