// Checking for an update and installing it, through the three modules
// loaded on first use: the updater, the version and the relaunch.
import { errorText } from "../api/helpers";
import type { UpdateCheckResult, UpdateProgress } from "./updateModel";
import { progressRecord } from "./updateModel";

/** The offer of the maker's manifest, or the running version with available false (and failed when the check failed). */
export async function checkForUpdate(): Promise<UpdateCheckResult> {
  const [{ check }, { getVersion }] = await Promise.all([import("./updater"), import("./version")]);
  const currentVersion = await getVersion();
  const nothing = { version: currentVersion, currentVersion, available: false };
  try {
    const update = await check();
    if (!update?.available) return nothing;
    return { version: update.version, currentVersion, date: update.date, body: update.body, available: true };
  } catch (error) {
    console.info("[OTA] check() failed:", error);
    return { ...nothing, failed: true, reason: errorText(error) };
  }
}

/**
 * Checks again, then downloads and installs that offer and relaunches the
 * application. False when nothing was installed: the second check found no
 * update, or the shell's own check before the download did.
 */
export async function installUpdate(onProgress: (progress: UpdateProgress) => void): Promise<boolean> {
  const [{ check }, { relaunch }] = await Promise.all([import("./updater"), import("./relaunch")]);
  const update = await check();
  if (!update?.available) return false;
  let finished = false;
  await update.downloadAndInstall(({ event, data }) => {
    const progress = progressRecord(event, data);
    finished ||= progress.event === "Finished";
    onProgress(progress);
  });
  if (!finished) return false;
  await relaunch();
  return true;
}

/** Stops the running download; installUpdate then rejects and the program stays as it was. */
export async function cancelUpdate(): Promise<void> {
  const { cancel } = await import("./updater");
  await cancel();
}
