import { afterEach, describe, expect, it, vi } from "vitest";
import { setBackend } from "../../src/api/adapter";
import type { Backend } from "../../src/api/backendTypes";
import { checkForUpdate, installUpdate } from "../../src/update/updateFlow";
import type { UpdateProgress } from "../../src/update/updateModel";
import {
  applyProgress, CHECK_FAILED_TEXT, formatBytes, percentOf, phaseOfResult, progressRecord, progressText, versionLine,
} from "../../src/update/updateModel";

describe("the Update dialog's texts", () => {
  it.each([
    [0, "0 B"], [-5, "0 B"], [1, "1.0 B"], [1023, "1023.0 B"], [1024, "1.0 KB"], [1536, "1.5 KB"],
    [1572864, "1.5 MB"], [12582912, "12.0 MB"], [5 * 1024 ** 3, "5.0 GB"], [3 * 1024 ** 4, "3072.0 GB"],
  ])("%i bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [{ downloaded: 1572864, total: 12582912 }, 12.5, "1.5 MB / 12.0 MB (13%)"],
    [{ downloaded: 500, total: 0 }, 0, "500.0 B / 0 B (0%)"],
    [{ downloaded: 0, total: 0 }, 0, "0 B / 0 B (0%)"],
    [{ downloaded: 3000, total: 2000 }, 100, "2.9 KB / 2.0 KB (100%)"],
  ])("progress %j is %f %%, %s", (progress, percent, text) => {
    expect(percentOf(progress)).toBe(percent);
    expect(progressText(progress)).toBe(text);
  });

  it("shows the date in the local format only when it reads as one", () => {
    const base = { currentVersion: "0.3.17", version: "0.3.18", available: true };
    expect(versionLine(base)).toBe("0.3.17 → 0.3.18");
    expect(versionLine({ ...base, date: "2026-12-01T10:00:00Z" }, "en-US")).toBe("0.3.17 → 0.3.18 · 12/1/2026");
    expect(versionLine({ ...base, date: "soon" })).toBe("0.3.17 → 0.3.18");
  });

  it.each([
    [{ available: true }, "available", ""],
    [{ available: false }, "uptodate", ""],
    [{ available: false, failed: true }, "error", CHECK_FAILED_TEXT],
    [{ available: false, failed: true, reason: "Updates are not enabled in this build" }, "error",
      `${CHECK_FAILED_TEXT}\nUpdates are not enabled in this build`],
  ])("a check of %j leads to %s", (found, phase, error) => {
    expect(phaseOfResult({ version: "0.3.17", currentVersion: "0.3.17", ...found })).toEqual({ phase, error });
  });
});

describe("progress events", () => {
  it.each([
    ["Started", { contentLength: 10 }, { event: "Started", data: { contentLength: 10 } }],
    ["Started", undefined, { event: "Started" }],
    ["Started", {}, { event: "Started" }],
    ["Progress", { chunkLength: 7 }, { event: "Progress", data: { chunkLength: 7 } }],
    ["Progress", undefined, { event: "Progress", data: { chunkLength: 0 } }],
    ["Finished", {}, { event: "Finished", data: {} }],
  ])("%s with %j is passed on as %j", (event, data, record) => {
    expect(progressRecord(event, data)).toEqual(record);
  });

  const run = (events: UpdateProgress[]) => events.reduce(applyProgress, { downloaded: 0, total: 0 });

  it("counts the chunks against the announced length", () => {
    expect(run([{ event: "Started", data: { contentLength: 300 } }, { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 50 } }])).toEqual({ downloaded: 150, total: 300 });
  });

  it("keeps the total at 0 without a length, up to and after Finished", () => {
    const seen = run([{ event: "Started" }, { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 100 } }, { event: "Finished", data: {} }]);
    expect(seen).toEqual({ downloaded: 200, total: 0 });
    expect(percentOf(seen)).toBe(0);
  });
});

/** A backend whose updater answers from a script and records the calls. */
function scriptedUpdater(answers: Record<string, () => unknown>, events: unknown[] = []) {
  const calls: string[] = [];
  const listeners = new Set<(payload: unknown) => void>();
  const backend: Backend = {
    async invoke(cmd) {
      calls.push(cmd);
      if (cmd === "shell:updater.download_and_install") events.forEach((e) => listeners.forEach((l) => l(e)));
      if (!(cmd in answers)) throw `Command ${cmd} not found`;
      return answers[cmd]();
    },
    async listen(event, handler) {
      calls.push(`listen ${event}`);
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    openDialog: async () => null,
    saveDialog: async () => null,
    readFile: async () => new Uint8Array(),
    onCloseRequested: async () => () => {},
  };
  setBackend(backend);
  return { calls, listeners };
}

const OFFER = { available: true, currentVersion: "0.3.17", version: "0.3.18", date: "2026-12-01", body: "Notes", rawJson: "{}" };

describe("checkForUpdate and installUpdate", () => {
  afterEach(() => {
    setBackend(null);
    vi.restoreAllMocks();
  });

  it("reads the running version, then the offer", async () => {
    const { calls } = scriptedUpdater({ "shell:app.version": () => "0.3.17", "shell:updater.check": () => OFFER });
    expect(await checkForUpdate()).toEqual(
      { version: "0.3.18", currentVersion: "0.3.17", date: "2026-12-01", body: "Notes", available: true });
    expect(calls).toEqual(["shell:app.version", "shell:updater.check"]);
  });

  it("gives the running version twice when nothing is offered, with the failure mark when the check failed", async () => {
    scriptedUpdater({ "shell:app.version": () => "0.3.17", "shell:updater.check": () => null });
    expect(await checkForUpdate()).toEqual({ version: "0.3.17", currentVersion: "0.3.17", available: false });
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    scriptedUpdater({
      "shell:app.version": () => "0.3.17",
      "shell:updater.check": () => { throw "Could not check for updates: Couldn't connect to server"; },
    });
    expect(await checkForUpdate()).toEqual({
      version: "0.3.17", currentVersion: "0.3.17", available: false, failed: true,
      reason: "Could not check for updates: Couldn't connect to server",
    });
    expect(info).toHaveBeenCalledWith("[OTA] check() failed:", "Could not check for updates: Couldn't connect to server");
  });

  it("installs what the second check offers, passes its events on and relaunches", async () => {
    const events = [{ event: "Started", data: { contentLength: 4 } }, { event: "Progress", data: { chunkLength: 4 } },
      { event: "Finished", data: {} }];
    const { calls, listeners } = scriptedUpdater({
      "shell:updater.check": () => OFFER, "shell:updater.download_and_install": () => null,
      "shell:process.restart": () => null,
    }, events);
    const seen: UpdateProgress[] = [];
    expect(await installUpdate((p) => seen.push(p))).toBe(true);
    expect(seen).toEqual(events);
    expect(calls).toEqual(["shell:updater.check", "listen shell:updater-progress", "shell:updater.download_and_install",
      "shell:process.restart"]);
    expect(listeners.size).toBe(0);
  });

  it.each([
    ["the second check finds nothing", null, ["shell:updater.check"]],
    ["the shell's own check before the download finds nothing", OFFER,
      ["shell:updater.check", "listen shell:updater-progress", "shell:updater.download_and_install"]],
  ])("installs nothing and relaunches nothing when %s", async (_, offer, expected) => {
    const { calls } = scriptedUpdater({
      "shell:updater.check": () => offer, "shell:updater.download_and_install": () => null,
      "shell:process.restart": () => null,
    });
    expect(await installUpdate(() => {})).toBe(false);
    expect(calls).toEqual(expected);
  });

  it("rejects with the install's failure and stops listening", async () => {
    const { calls, listeners } = scriptedUpdater({
      "shell:updater.check": () => OFFER,
      "shell:updater.download_and_install": () => { throw "The update was signed with another key"; },
    });
    await expect(installUpdate(() => {})).rejects.toBe("The update was signed with another key");
    expect(calls).not.toContain("shell:process.restart");
    expect(listeners.size).toBe(0);
  });
});
