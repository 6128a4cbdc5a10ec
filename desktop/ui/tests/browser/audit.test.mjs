// The audit viewer against the real backend: entries from real saves beside
// crafted lines, the newest 200 of 250 shown newest first, untrusted details
// shown as text, and the CSV export through a scripted save dialog.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, handOver, needsCommands, openApp, openBrowser, startHost, tempDir } from "./harness.mjs";

const line = (n, fields = {}) => JSON.stringify({
  id: n.toString(16), timestamp: "2024-03-05T10:20:30.123456789+00:00", action: `action_${n}`, actor: "ann",
  document: null, details: { n }, device_id: "host", ...fields,
});

async function openViewer(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Audit Log");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Audit Trail" });
  await dialog.waitFor();
  return dialog;
}

test("the viewer shows the newest entries and exports them", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["get_audit_log", "export_audit_log_csv", "save_pdf_and_wait"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();

  let dialog = await openViewer(page);
  await dialog.getByText("No audit events yet.").waitFor();
  await dialog.getByRole("button", { name: "Close" }).last().click();

  // A real save, then crafted lines after it.
  const doc = writePdf(join(dir, "doc.pdf"), { pages: 1 });
  await handOver(host, doc);
  await page.getByTestId("title-file").waitFor();
  const saved = await host.invoke("save_pdf_and_wait", {});
  assert.ok(!("error" in saved), JSON.stringify(saved));
  const log = join(host.home, "data", "quira", "audit.jsonl");
  mkdirSync(join(host.home, "data", "quira"), { recursive: true });
  const crafted = [];
  for (let n = 1; n <= 248; n++) crafted.push(line(n));
  crafted.push(line(249, { document: "C:\\Users\\ann\\windows.pdf" }));
  crafted.push(line(250, { details: { note: "<img src=x onerror=alert(1)>" } }));
  writeFileSync(log, readFileSync(log, "utf8") + crafted.join("\n") + "\n");

  dialog = await openViewer(page);
  const rows = dialog.getByTestId("audit-table").locator("tbody tr");
  await rows.first().waitFor();
  assert.equal(await rows.count(), 200);
  const first = rows.nth(0).locator("td");
  assert.equal(await first.nth(1).textContent(), "action_250");
  assert.equal(await first.nth(2).textContent(), "—");
  assert.equal(await first.nth(2).getAttribute("title"), "");
  assert.equal(await first.nth(3).textContent(), '{"note":"<img src=x onerror=alert(1)>"}');
  assert.equal(await dialog.locator("img").count(), 0, "details are text, never markup");
  const timeShown = await first.nth(0).textContent();
  assert.equal(timeShown, await page.evaluate(() => new Date(Date.UTC(2024, 2, 5, 10, 20, 30, 123)).toLocaleString()));
  const second = rows.nth(1).locator("td");
  assert.equal(await second.nth(2).textContent(), "windows.pdf");
  assert.equal(await second.nth(2).getAttribute("title"), "C:\\Users\\ann\\windows.pdf");
  await page.screenshot({ path: artifact("audit-viewer.png") });

  const csv = join(dir, "audit.csv");
  await host.scriptDialogs({ save: [csv] });
  await dialog.getByRole("button", { name: "Export CSV" }).click();
  await page.getByRole("status").filter({ hasText: "Exported 251 audit entries." }).waitFor();
  const asked = (await host.log()).dialogs.find((d) => d.kind === "save");
  assert.equal(asked?.options?.defaultPath, "quira-audit.csv");
  const text = readFileSync(csv, "utf8");
  assert.ok(text.startsWith("id,timestamp,action,actor,document,device_id,details\n"));
  assert.ok(text.trimEnd().split("\n").at(-1).includes("document_saved"), "the save is the oldest row");
  assert.deepEqual(problems, []);
});
