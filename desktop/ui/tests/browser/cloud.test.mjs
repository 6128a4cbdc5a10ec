// The cloud conflict against the real backend: the event a save's upload
// sends when someone else changed the cloud file opens the Replace dialog;
// Cancel leaves everything and says where the changes are, Replace asks the
// backend to overwrite (which refuses here: the file has no cloud origin).
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

test("a changed cloud file is replaced only when the user says so", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["cloud_save_pdf"]))) return;
  const { page } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const doc = writePdf(join(dir, "doc.pdf"), { pages: 1 });
  await handOver(host, doc);
  await page.getByTestId("title-file").waitFor();

  const message = `Google Drive: doc.pdf changed since it was opened. Your changes are saved at ${doc}; nothing was uploaded. <b>x</b>`;
  const conflict = { message, conflict: true, remote_modified: 1700000100 };
  await host.emit("cloud-upload-error", conflict);
  let dialog = page.getByRole("dialog", { name: "Replace the file on Google Drive?" });
  await dialog.getByText(message).waitFor();
  assert.equal(await dialog.locator("b").count(), 0, "the message is text, never markup");
  await page.screenshot({ path: artifact("cloud-conflict.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.getByText(`Your changes stay saved at ${doc}.`).waitFor();
  assert.equal(commands(await host.log()).filter((c) => c === "cloud_save_pdf").length, 0);

  await host.emit("cloud-upload-error", conflict);
  dialog = page.getByRole("dialog", { name: "Replace the file on Google Drive?" });
  await dialog.getByRole("button", { name: "Replace" }).click();
  await waitForLog(host, (log) => log.calls.some((c) => c.cmd === "cloud_save_pdf" && c.args?.overwrite === true),
    "cloud_save_pdf with overwrite");
  await page.getByText("Cloud upload failed: This document was not opened from the cloud.").waitFor();

  // Without `conflict` the failure is only reported.
  await host.emit("cloud-upload-error", { message: "OneDrive upload failed (HTTP 500 Internal Server Error): boom" });
  await page.getByText("Cloud upload failed: OneDrive upload failed (HTTP 500 Internal Server Error): boom").waitFor();
  assert.equal(await page.getByRole("dialog", { name: "Replace the file on Google Drive?" }).count(), 0);
});
