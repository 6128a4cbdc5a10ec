// Start-up against the real backend: the order of the first calls, the
// pending start-up file opened once although it also arrives twice as an
// event, the page shown, and no console errors in the production build.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { cannotRun, commands, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

test("start-up runs its steps in order and opens the handed-over file once", async (t) => {
  const dir = tempDir(t);
  const file = writePdf(join(dir, "handed-over.pdf"), { pages: 2 });
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["get_startup_file", "open_pdf_progressive", "get_tabs"]))) return;
  const launched = await host.launch([file]);
  if ("error" in launched) return cannotRun(t, launched.error);
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);

  await page.getByTestId("title-file").waitFor();
  await page.waitForTimeout(1600); // the second announcement comes 500 ms after the first
  const calls = commands(await host.log());
  assert.ok(calls.indexOf("get_recent_files") < calls.indexOf("get_startup_file"), calls.join(" "));
  assert.equal(calls.filter((cmd) => cmd === "open_pdf_progressive").length, 1, calls.join(" "));
  assert.equal(await page.getByTestId("title-file").textContent(), "handed-over.pdf — Velora");
  assert.equal(await page.getByTestId("page-number").textContent(), "1");
  assert.equal(await page.getByTestId("page-count").textContent(), "of 2");
  assert.equal(await page.getByRole("status").filter({ hasText: "Opened: handed-over.pdf" }).count(), 1);
  assert.deepEqual(problems, []);
});

test("without a start-up file the welcome screen shows and nothing is opened", async (t) => {
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["get_startup_file"]))) return;
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  const log = await waitForLog(host, (l) => commands(l).includes("get_startup_file"), "get_startup_file");
  assert.ok(!commands(log).includes("open_pdf_progressive"));
  assert.ok(await page.getByText("No recent documents").isVisible());
  assert.deepEqual(problems, []);
});
