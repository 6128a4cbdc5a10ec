// Toasts under the page's own clock: each stays 3,500 ms from the moment it
// was shown, and they leave in the order they came. The failures come from the
// real backend (files that do not exist).
import assert from "node:assert/strict";
import { test } from "node:test";
import { needsCommands, openApp, openBrowser, startHost } from "./harness.mjs";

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

test("two toasts shown 1 s apart each leave 3.5 s after they were shown, in order", async (t) => {
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive"]))) return;
  const browser = await openBrowser(t);
  const { page } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);

  await announceUntilShown(host, page, "/nonexistent/first.pdf", "File not found: first.pdf (removed from recent files)");
  await page.clock.runFor(1000);
  await announceUntilShown(host, page, "/nonexistent/second.pdf", "File not found: second.pdf (removed from recent files)");

  await page.clock.runFor(2490);
  assert.equal((await toastTexts(page)).length, 2);
  await page.clock.runFor(20);
  assert.deepEqual(await toastTexts(page), ["❌File not found: second.pdf (removed from recent files)"]);
  await page.clock.runFor(960);
  assert.equal((await toastTexts(page)).length, 1);
  await page.clock.runFor(40);
  assert.deepEqual(await toastTexts(page), []);
});
