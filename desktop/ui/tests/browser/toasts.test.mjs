// Toasts under the page's own clock: each stays 3,500 ms from the moment it
// was shown, and they leave in the order they came. The failures come from the
// real backend (files that do not exist).
import assert from "node:assert/strict";
import { test } from "node:test";
import { needsCommands, openApp, openBrowser, startHost } from "./harness.mjs";

const toastTexts = (page) => page.getByRole("status").allTextContents();

test("two toasts shown 1 s apart each leave 3.5 s after they were shown, in order", async (t) => {
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive"]))) return;
  const browser = await openBrowser(t);
  const { page } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);

  await host.emit("file-open-request", { action: "open", paths: ["/nonexistent/first.pdf"] });
  await page.getByText("File not found: first.pdf (removed from recent files)").waitFor();
  await page.clock.runFor(1000);
  await host.emit("file-open-request", { action: "open", paths: ["/nonexistent/second.pdf"] });
  await page.getByText("File not found: second.pdf (removed from recent files)").waitFor();

  await page.clock.runFor(2490);
  assert.equal((await toastTexts(page)).length, 2);
  await page.clock.runFor(20);
  assert.deepEqual(await toastTexts(page), ["❌File not found: second.pdf (removed from recent files)"]);
  await page.clock.runFor(960);
  assert.equal((await toastTexts(page)).length, 1);
  await page.clock.runFor(40);
  assert.deepEqual(await toastTexts(page), []);
});
