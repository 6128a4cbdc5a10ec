// The one way the page reaches the backend. Three backends implement it: the
// desktop shell's injected bridge, the loopback test host used by the browser
// tests, and an in-page recorder with scripted answers. Which one is present is
// decided once here; nothing else in the interface knows.
import { bridgeBackend, findBridge } from "./bridge";
import { recorderBackend, findRecorder } from "./recorder";
import { testHostBackend, findTestHost } from "./testHost";
import type { Backend, OpenDialogResult, PickedPath } from "./backendTypes";

const unavailable: Backend = {
  invoke: () => Promise.reject("Backend not available"),
  listen: () => Promise.resolve(() => {}),
  openDialog: () => Promise.resolve(null),
  saveDialog: () => Promise.resolve(null),
  readFile: () => Promise.reject("Backend not available"),
  onCloseRequested: () => Promise.resolve(() => {}),
};

let current: Backend | null = null;

function detect(): Backend {
  const recorder = findRecorder();
  if (recorder) return recorderBackend(recorder);
  const bridge = findBridge();
  if (bridge) return bridgeBackend(bridge);
  const host = findTestHost();
  if (host) return testHostBackend(host);
  return unavailable;
}

export function backend(): Backend {
  if (!current) current = detect();
  return current;
}

/** Replaces the detected backend (unit tests); null detects again on next use. */
export function setBackend(next: Backend | null): void {
  current = next;
}

/** The chosen path of an open dialog, whichever form the shell returns it in. */
export function pickedPath(picked: PickedPath | null | undefined): string | null {
  if (picked == null) return null;
  return typeof picked === "string" ? picked : picked.path;
}

/** Every chosen path of an open dialog, as a list. */
export function pickedPaths(result: OpenDialogResult): string[] {
  if (result == null) return [];
  const list = Array.isArray(result) ? result : [result];
  return list.map(pickedPath).filter((p): p is string => p !== null);
}
