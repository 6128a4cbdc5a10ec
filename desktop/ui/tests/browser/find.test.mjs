// Find and replace against the real backend: mod+F opens the dialog, the
// hits of every page are listed as text with their page, a click goes to
// the page, and replace-all is one undo step after which nothing is found.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, commands, needsCommands, openApp, openBrowser, startHost, tempDir, handOver } from "./harness.mjs";

test("find lists every page's hits and replace-all changes them in one step", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_tabs", "search_text", "replace_all_text"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "find.pdf"), { pages: 3, heading: "<b>Quarterly</b> notes" }));
  await page.getByTestId("title-file").waitFor();

  await page.keyboard.press("Control+f");
  const dialog = page.getByRole("dialog", { name: "Find and Replace" });
  await dialog.getByLabel("Find text").fill("BROWSER TEST");
  await dialog.getByRole("button", { name: "Find" }).click();
  await dialog.getByTestId("find-count").getByText("3 matches").waitFor();
  const rows = await dialog.getByRole("list", { name: "Matches" }).getByRole("button").allTextContents();
  assert.equal(rows.length, 3);
  assert.match(rows[0], /^Page 1<b>Quarterly<\/b> notes Page 1 of the browser test document\.$/);
  assert.match(rows[2], /^Page 3/);
  await page.screenshot({ path: artifact("find-dialog.png") });
  await dialog.getByRole("list", { name: "Matches" }).getByRole("button").nth(2).click();
  assert.equal(await page.getByTestId("page-number").textContent(), "3");

  await dialog.getByLabel("Replace with").fill("web check");
  await dialog.getByRole("button", { name: "Replace all" }).click();
  await page.getByRole("status").filter({ hasText: "Replaced 3 occurrences" }).waitFor();
  await dialog.getByTestId("find-count").getByText("0 matches").waitFor();
  const log = await host.log();
  assert.equal(commands(log).filter((cmd) => cmd === "replace_all_text").length, 1);
  await dialog.getByLabel("Find text").fill("web check");
  await dialog.getByRole("button", { name: "Find" }).click();
  await dialog.getByTestId("find-count").getByText("3 matches").waitFor();
  assert.deepEqual(problems, []);
});
