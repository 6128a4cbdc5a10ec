// Sign & Send: against the real backend the signature check, its two steps,
// the recipient check, the save dialog's suggested name and a cancelled
// save, and the hand-over to the signature wizard; against the recorder,
// with scripted answers, the e-mail export's arguments, its success and
// info toasts, and a failure that keeps the dialog.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, handOver, needsCommands, openApp, openBrowser, recordToasts, startHost, tempDir, toastsShown,
} from "./harness.mjs";

const STEP_1 = "Sign & Send — Step 1 of 2";
const STEP_2 = "Sign & Send — Step 2 of 2";
const toast = (page, text, type) => page.locator(`[role=status][data-toast-type=${type}]`).filter({ hasText: text });

async function openSignAndSend(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Sign & Send");
  await page.keyboard.press("Enter");
}

// A 2 x 1 image signature: red then blue, both opaque.
const IMAGE_SIGNATURE = {
  pageIndices: [0], x: 100, y: 100, width: 120, height: 40,
  rgbBase64: Buffer.from([255, 0, 0, 0, 0, 255]).toString("base64"),
  alphaBase64: Buffer.from([255, 255]).toString("base64"), imgWidth: 2, imgHeight: 1, signerName: "Ada",
};

test("unsigned first, then the copy's details; a cancelled save sends nothing", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["has_any_signatures", "add_image_signature"]))) return;
  const context = await openBrowser(t);
  await recordToasts(context);
  const { page, problems } = await openApp(context, host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "Quarterly.PDF"), { pages: 1 }));
  await page.getByTestId("title-file").waitFor();

  await openSignAndSend(page);
  let dialog = page.getByRole("dialog", { name: STEP_1 });
  await dialog.getByText(
    "This document does not have a signature yet. Add your signature before sending it to the other party.").waitFor();
  await dialog.getByText("You can draw, upload, or pick a saved signature, then place it on the page.").waitFor();
  await page.screenshot({ path: artifact("send-step1.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await openSignAndSend(page);
  await page.getByRole("dialog", { name: STEP_1 }).getByRole("button", { name: "Continue without signing" }).click();
  dialog = page.getByRole("dialog", { name: STEP_2 });
  await dialog.getByText("Save a copy of this document and open your email client with the PDF attached.", { exact: true })
    .waitFor();
  assert.equal(await dialog.getByText("Mail on macOS", { exact: false }).count(), 0);
  assert.equal(await dialog.getByLabel("Flatten annotations and form fields into page content").isChecked(), true);
  assert.equal(await dialog.getByLabel("Subject").inputValue(), "Signed PDF document");
  assert.equal(await dialog.getByLabel("Message").inputValue(), "Please find the signed PDF attached.");

  const recipient = dialog.getByLabel("Recipient email");
  await recipient.fill("   ");
  await dialog.getByRole("button", { name: "Save & Send" }).click();
  await toast(page, "Enter a recipient email address.", "error").waitFor();
  assert.deepEqual((await host.log()).dialogs, [], "no save dialog without a recipient");

  await host.scriptDialogs({ save: [null] });
  await recipient.fill(" bob@example.com ");
  await dialog.getByRole("button", { name: "Save & Send" }).click();
  await dialog.getByRole("button", { name: "Save & Send" }).waitFor();
  const asked = (await host.log()).dialogs;
  assert.equal(asked.length, 1);
  assert.equal(asked[0].options.defaultPath, "Quarterly (Signed).pdf");
  assert.deepEqual(asked[0].options.filters, [{ name: "PDF", extensions: ["pdf"] }]);
  assert.equal(commands(await host.log()).includes("export_for_email"), false, "a cancelled save calls nothing");
  assert.equal(await recipient.inputValue(), "bob@example.com", "the dialog keeps its inputs");
  assert.deepEqual((await toastsShown(page)).filter((s) => !s.includes("Opened:")),
    ["error: Enter a recipient email address."]);
  await page.screenshot({ path: artifact("send-step2.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();

  // "Add signature…" hands over to the signature wizard's slot.
  await openSignAndSend(page);
  await page.getByRole("dialog", { name: STEP_1 }).getByRole("button", { name: "Add signature…" }).click();
  await page.waitForFunction(() => document.querySelector("[data-open-dialogs]")?.dataset.openDialogs
    .split(" ").includes("signatureWizard"));
  assert.equal(await page.getByRole("dialog", { name: STEP_1 }).count(), 0);

  // An image signature placed in this session goes straight to step 2.
  assert.deepEqual(await host.invoke("add_image_signature", IMAGE_SIGNATURE), { ok: null });
  const before = commands(await host.log()).filter((c) => c === "has_any_signatures").length;
  await openSignAndSend(page);
  await page.getByRole("dialog", { name: STEP_2 }).waitFor();
  assert.equal(commands(await host.log()).filter((c) => c === "has_any_signatures").length, before + 1);
  assert.equal(await page.getByRole("dialog", { name: STEP_1 }).count(), 0);
  assert.deepEqual(problems, []);
});

/** The workspace over the in-page recorder: one open document and these answers. */
async function recorded(t, answers) {
  const host = await startHost(t);
  const context = await openBrowser(t);
  await recordToasts(context);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  const doc = { page_count: 1, file_path: "/docs/Contract.pdf", tab_id: "t1", title: "Contract" };
  await page.addInitScript((script) => { window.__VELORA_RECORDER__ = script; }, {
    answers: {
      get_recent_files: { value: [] }, add_recent_file: { value: null }, get_tabs: { value: [] },
      get_startup_file: { value: { action: "open", paths: [doc.file_path] } }, open_pdf_progressive: { value: doc },
      get_all_page_info: { value: [{ index: 0, width: 612, height: 792, rotation: 0, visual_width: 612, visual_height: 792 }] },
      can_undo: { value: false }, can_redo: { value: false }, get_cloud_source: { value: null },
      has_any_signatures: { value: true }, ...answers,
    },
  });
  await page.goto(host.url);
  await page.getByTestId("title-file").waitFor();
  const calls = (cmd) => page.evaluate((name) => window.__VELORA_RECORDER__.calls.filter((c) => c.cmd === name), cmd);
  const scriptSave = (path) => page.evaluate((p) => { window.__VELORA_RECORDER__.dialogs = [p]; }, path);
  return { page, problems, calls, scriptSave };
}

test("the export gets the trimmed details; its outcome decides the toast", async (t) => {
  const { page, problems, calls, scriptSave } = await recorded(t, {
    export_for_email: [
      { error: "This document does not allow content modification." },
      { value: { path: "/out/Contract (Signed).pdf", attachment_added: true, message: "Email draft <b>opened</b>." } },
      { value: { path: "/out/Contract (Signed).pdf", attachment_added: false, message: "Saved to /out; attach it yourself." } },
    ],
  });
  await openSignAndSend(page);
  let dialog = page.getByRole("dialog", { name: STEP_2 });
  await dialog.waitFor();
  await dialog.getByLabel("Flatten annotations and form fields into page content").uncheck();
  await dialog.getByLabel("Recipient email").fill("  carol@example.com ");
  await dialog.getByLabel("Subject").fill("  ");
  await dialog.getByLabel("Message").fill("\n  \n");

  await scriptSave("/out/Contract (Signed).pdf");
  await dialog.getByRole("button", { name: "Save & Send" }).click();
  await toast(page, "This document does not allow content modification.", "error").waitFor();
  await dialog.getByRole("button", { name: "Save & Send" }).waitFor();
  assert.equal(await dialog.getByLabel("Recipient email").inputValue(), "carol@example.com", "a failure keeps the inputs");

  await scriptSave("/out/Contract (Signed).pdf");
  await dialog.getByRole("button", { name: "Save & Send" }).click();
  await toast(page, "Email draft <b>opened</b>.", "success").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator("[role=status] b").count(), 0, "the backend's message is text");
  const sent = (await calls("export_for_email")).map((c) => c.args);
  const expected = { savePath: "/out/Contract (Signed).pdf", flatten: false, email: "carol@example.com", subject: null, body: null };
  assert.deepEqual(sent, [expected, expected]);

  await openSignAndSend(page);
  dialog = page.getByRole("dialog", { name: STEP_2 });
  await dialog.getByLabel("Recipient email").fill("dan@example.com");
  await dialog.getByLabel("Subject").fill(" Contract ");
  await scriptSave("/out/Contract (Signed).pdf");
  await dialog.getByRole("button", { name: "Save & Send" }).click();
  await toast(page, "Saved to /out; attach it yourself.", "info").waitFor();
  assert.deepEqual((await calls("export_for_email")).at(-1).args, {
    savePath: "/out/Contract (Signed).pdf", flatten: true, email: "dan@example.com", subject: "Contract",
    body: "Please find the signed PDF attached.",
  });
  assert.deepEqual(problems, []);
});
