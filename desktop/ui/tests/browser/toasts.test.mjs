// Toasts under the page's own clock: each stays 3,500 ms from the moment it
// was shown, but a failure stays until the user dismisses it. The failures
// come from the real backend (files that do not exist).
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { needsCommands, openApp, openBrowser, startHost, tempDir } from "./harness.mjs";

const toastTexts = (page) => page.getByRole("status").allTextContents();

// Announces an open request as the program does, again and again until the
// page shows its toast: the page follows these events only once its start-up
// file is handled, and it ignores a repeat of the same request within 1.5 s
// of its own (paused) clock, so the toast shows once.
async function announceUntilShown(host, page, path, text) {
  const toast = page.getByText(text);
  for (let attempt = 0; attempt < 60; attempt++) {
    await host.emit("file-open-request", { action: "open", paths: [path] });
    if (await toast.waitFor({ timeout: 500 }).then(() => true, () => false)) return;
  }
  throw new Error(`the page never showed "${text}"`);
}

test("a success toast leaves 3.5 s after it was shown; a failure stays until dismissed", async (t) => {
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive"]))) return;
  const file = writePdf(join(tempDir(t), "good.pdf"), { pages: 1 });
  const browser = await openBrowser(t);
  const { page } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);

  await announceUntilShown(host, page, "/nonexistent/first.pdf", "File not found: first.pdf (removed from recent files)");
  await page.clock.runFor(1000);
  await announceUntilShown(host, page, "/nonexistent/second.pdf", "File not found: second.pdf (removed from recent files)");
  await page.clock.runFor(1000);
  await announceUntilShown(host, page, file, "Opened: good.pdf");
  const opened = await toastTexts(page);

  await page.clock.runFor(3490);
  assert.deepEqual(await toastTexts(page), opened);
  await page.clock.runFor(20);
  const failures = ["❌File not found: first.pdf (removed from recent files)",
    "❌File not found: second.pdf (removed from recent files)"];
  assert.deepEqual(await toastTexts(page), failures, "the success toast has gone, the failures stay");
  await page.clock.runFor(60_000);
  assert.deepEqual(await toastTexts(page), failures);

  await page.getByRole("status").filter({ hasText: "first.pdf" }).getByRole("button", { name: "Dismiss" }).click();
  assert.deepEqual(await toastTexts(page), [failures[1]]);
});
