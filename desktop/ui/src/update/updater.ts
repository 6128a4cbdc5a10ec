// The shell's self-updater, loaded the first time an update check runs: the
// offer of the configured manifest, its download and install with progress
// events, and the stop of that download. The page names no address: the
// shell always installs what its own manifest offers.
import { backend } from "../api/adapter";

/** One progress event of an install, as the shell sends it. */
export interface UpdaterEvent {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
}

export interface UpdateOffer {
  available: boolean;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: string;
}

export interface Update extends UpdateOffer {
  /** Downloads, verifies and installs the offer; settles once it is in place, or rejects. */
  downloadAndInstall(onEvent: (event: UpdaterEvent) => void): Promise<void>;
}

const PROGRESS_EVENT = "shell:updater-progress";

async function downloadAndInstall(onEvent: (event: UpdaterEvent) => void): Promise<void> {
  const unlisten = await backend().listen(PROGRESS_EVENT, (payload) => onEvent(payload as UpdaterEvent));
  try {
    await backend().invoke("shell:updater.download_and_install", {});
  } finally {
    unlisten();
  }
}

/** The offer when a newer version is offered, else null; rejects when the manifest cannot be read. */
export async function check(): Promise<Update | null> {
  const offer = (await backend().invoke("shell:updater.check", {})) as UpdateOffer | null;
  return offer ? { ...offer, downloadAndInstall } : null;
}

/** Stops a running download; its downloadAndInstall then rejects and nothing is installed. */
export async function cancel(): Promise<void> {
  await backend().invoke("shell:updater.cancel", {});
}
