// Scanning from a device against the real backend, with a stand-in
// scanimage on the search path: it reports progress as `scanimage
// --progress` does, waits while hold files exist, and then writes a sheet
// rendered by pdftoppm. The page follows the reports while the scan runs.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

const toast = (page, text, type) =>
  page.locator(`[role=status]${type ? `[data-toast-type=${type}]` : ""}`).filter({ hasText: text });

// Lists no device (the default one is offered); a scan waits while "quiet"
// exists, reports, waits while "hold" exists, reports its end and writes.
const STAND_IN_SCANIMAGE = `#!/bin/sh
here="$(dirname "$0")"
[ "$1" = "-f" ] && exit 0
for arg; do case "$arg" in --output-file=*) out="\${arg#--output-file=}";; esac; done
while [ -e "$here/quiet" ]; do sleep 0.05; done
printf 'Progress: 12.5%%\\rProgress: 40.0%%\\r' >&2
while [ -e "$here/hold" ]; do sleep 0.05; done
printf 'Progress: 100.0%%\\r' >&2
cp "$here/sheet.png" "$out"
`;

function renderSheet(dir, bin) {
  const pdf = writePdf(join(dir, "sheet.pdf"), { pages: 1, heading: "Scanned sheet" });
  const run = spawnSync("pdftoppm", ["-png", "-r", "40", "-singlefile", pdf, join(bin, "sheet")], { encoding: "utf8" });
  assert.equal(run.error, undefined, "pdftoppm is needed (poppler-utils)");
  assert.equal(run.status, 0, run.stderr);
}

async function scanWorld(t) {
  const dir = tempDir(t);
  const bin = join(dir, "bin");
  mkdirSync(bin);
  mkdirSync(join(dir, "runtime"), { mode: 0o700 });
  writeFileSync(join(bin, "scanimage"), STAND_IN_SCANIMAGE, { mode: 0o755 });
  renderSheet(dir, bin);
  const host = await startHost(t, {
    env: { PATH: `${bin}:${process.env.PATH}`, XDG_RUNTIME_DIR: join(dir, "runtime") },
  });
  if (!(await needsCommands(t, host, ["list_scanners", "scan_from_device", "get_doc_info"]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  const holds = ["quiet", "hold"].map((name) => join(bin, name));
  t.after(() => holds.forEach((path) => rmSync(path, { force: true })));
  return { host, page, problems, hold: () => holds.forEach((path) => writeFileSync(path, "")), quiet: holds[0], holdFile: holds[1] };
}

/**
 * Follows one held scan: no figure before the first report, then the last
 * one (in the status bar too, when there is one), then gone.
 */
async function followScan(page, world, shot, { statusBar = false } = {}) {
  const note = page.getByTestId("scan-progress");
  await note.filter({ hasText: /^Scanning…$/ }).waitFor();
  assert.equal(await note.getAttribute("aria-valuenow"), null);
  rmSync(world.quiet);
  await note.filter({ hasText: "Scanning… 40%" }).waitFor();
  assert.equal(await note.getAttribute("aria-valuenow"), "40");
  if (statusBar) await page.getByTestId("status-bar").filter({ hasText: "Scanning… 40%" }).waitFor();
  await page.screenshot({ path: artifact(shot) });
  rmSync(world.holdFile);
  await toast(page, "Scanned via scanimage (SANE).", "success").waitFor();
  await note.waitFor({ state: "detached" });
}

test("a scan shows the scanner's progress while it runs and opens the scanned page", async (t) => {
  const world = await scanWorld(t);
  if (!world) return;
  const { host, page, problems } = world;
  await page.getByTestId("welcome").waitFor();

  // From the welcome screen, through the palette.
  world.hold();
  await page.keyboard.press("Control+Shift+P");
  await page.keyboard.type("Scan from Device");
  await page.keyboard.press("Enter");
  await followScan(page, world, "scan-progress-welcome.png");
  await page.getByTestId("title-file").filter({ hasText: "Scanned Document.pdf — Velora" }).waitFor();

  // The subscription ended with the scan: a late report shows nothing. The
  // save error after it is seen only once the report has been delivered.
  await host.emit("scan-progress", { percent: 70 });
  await host.emit("document-save-error", { message: "after the late report" });
  await toast(page, "Save failed: after the late report", "error").waitFor();
  assert.equal(await page.getByTestId("scan-progress").count(), 0);

  // From the workspace, through the ribbon.
  world.hold();
  await page.getByRole("tab", { name: "Review" }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: "Scan Device", exact: true }).click();
  await followScan(page, world, "scan-progress-workspace.png", { statusBar: true });
  await page.getByTestId("title-file").filter({ hasText: "Scanned Document (1).pdf — Velora" }).waitFor();

  const log = await waitForLog(host, (l) => l.calls.filter((c) => c.cmd === "scan_from_device").length === 2,
    "two scans");
  assert.deepEqual(log.calls.filter((c) => c.cmd === "scan_from_device").map((c) => c.args),
    [1, 2].map(() => ({ deviceId: "default", dpi: null, savePath: null })));
  assert.deepEqual(problems, []);
});
