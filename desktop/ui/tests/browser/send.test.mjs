// Sign & Send against the real backend: the signature check, its two steps,
// the recipient check, the save dialog's suggested name and a cancelled
// save; the sign-first round through the signature wizard and back; and the
// e-mail export with stand-ins for xdg-email and xdg-open alone on the
// host's search path, which record how they were called: the arguments the
// dialog sends, the toast each way of handing the copy over gives, and a
// failure that keeps the dialog.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, drawStroke, handOver, needsCommands, onPage, openApp, openBrowser, recordToasts, startHost,
  tempDir, toastsShown,
} from "./harness.mjs";

const STEP_1 = "Sign & Send — Step 1 of 2";
const STEP_2 = "Sign & Send — Step 2 of 2";
const SUBJECT = "Signed PDF document";
const BODY = "Please find the signed PDF attached.";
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

/** The workspace on a one-page "Quarterly.PDF" over a host started with these options. */
async function world(t, hostOptions = {}) {
  const dir = tempDir(t);
  const host = await startHost(t, hostOptions);
  if (!(await needsCommands(t, host, ["has_any_signatures", "add_image_signature", "export_for_email"]))) return null;
  const context = await openBrowser(t);
  await recordToasts(context);
  const { page, problems } = await openApp(context, host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "Quarterly.PDF"), { pages: 1 }));
  await page.getByTestId("title-file").waitFor();
  return { dir, host, page, problems };
}

const signatureChecks = async (host) => commands(await host.log()).filter((c) => c === "has_any_signatures").length;

test("unsigned first, then the copy's details; a cancelled save sends nothing", async (t) => {
  const w = await world(t);
  if (!w) return;
  const { host, page, problems } = w;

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
  assert.equal(await dialog.getByLabel("Subject").inputValue(), SUBJECT);
  assert.equal(await dialog.getByLabel("Message").inputValue(), BODY);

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

  // An image signature placed in this session goes straight to step 2.
  assert.deepEqual(await host.invoke("add_image_signature", IMAGE_SIGNATURE), { ok: null });
  const before = await signatureChecks(host);
  await openSignAndSend(page);
  await page.getByRole("dialog", { name: STEP_2 }).waitFor();
  assert.equal(await signatureChecks(host), before + 1);
  assert.equal(await page.getByRole("dialog", { name: STEP_1 }).count(), 0);
  assert.deepEqual(problems, []);
});

test("sign first: the wizard takes over, and Sign & Send comes back once it is done", async (t) => {
  const w = await world(t);
  if (!w) return;
  const { host, page, problems } = w;
  const wizard = page.getByRole("dialog", { name: "Signature Wizard" });
  const signFirst = async () => {
    await openSignAndSend(page);
    await page.getByRole("dialog", { name: STEP_1 }).getByRole("button", { name: "Add signature…" }).click();
    await wizard.waitFor();
    assert.equal(await page.getByRole("dialog", { name: /^Sign & Send/ }).count(), 0);
  };

  // Cancelled: nothing was signed, so a fresh check finds step 1 again.
  await signFirst();
  let before = await signatureChecks(host);
  await wizard.getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByRole("dialog", { name: STEP_1 }).waitFor();
  assert.equal(await signatureChecks(host), before + 1);
  await page.getByRole("dialog", { name: STEP_1 }).getByRole("button", { name: "Cancel" }).click();

  // A drawn signature: nothing covers the page while it is placed; once
  // placing ends, the fresh check finds it and step 2 shows.
  await signFirst();
  await wizard.getByRole("tab", { name: "Draw", exact: true }).click();
  await drawStroke(page, wizard);
  await wizard.getByRole("checkbox", { name: "Save signature for future use" }).uncheck();
  await wizard.getByRole("button", { name: "Apply Signature", exact: true }).click();
  await wizard.waitFor({ state: "detached" });
  await toast(page, "Click anywhere on the page to place the signature. Press Esc when done.", "info").waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0, "the page is free for the placement");
  before = await signatureChecks(host);
  const at = await onPage(page, 300, 300);
  await page.mouse.click(at.x, at.y);
  await toast(page, "Signature placed on page 1. Click to place more, or press Esc to finish.", "success").waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0, "placing more stays possible");
  assert.equal(commands(await host.log()).filter((c) => c === "add_image_signature").length, 1);

  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: STEP_2 }).waitFor();
  assert.equal(await signatureChecks(host), before + 1);
  await page.screenshot({ path: artifact("send-after-signing.png") });
  assert.deepEqual(problems, []);
});

/**
 * A stand-in for a mail program or the opener: records its arguments in a
 * file of its own beside it (the count, then each argument, NUL-ended),
 * then ends with this shell line. Only shell built-ins: the search path
 * holds nothing else.
 */
const standIn = (ending) => `#!/bin/sh
printf '%s\\0' "$#" "$@" > "$0-$$.call"
${ending}
`;

/** How the stand-in of this name was called, in no particular order. */
function callsOf(bin, name) {
  return readdirSync(bin).filter((file) => file.startsWith(`${name}-`) && file.endsWith(".call")).map((file) => {
    const [, ...args] = readFileSync(join(bin, file), "utf8").split("\0").slice(0, -1);
    return args;
  }).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
}

/** The stand-in's calls once there are `count` of them (the opener is not waited for). */
async function callsWhen(bin, name, count) {
  for (let i = 0; i < 200 && callsOf(bin, name).length < count; i++) await new Promise((r) => setTimeout(r, 50));
  return callsOf(bin, name);
}

/**
 * The workspace over a host whose search path holds only these stand-ins
 * (name → the shell line it ends with), on step 2 of Sign & Send after an
 * image signature; "Save & Send" clicked with these inputs, the save
 * dialog answering `copy` in the test's folder.
 */
async function sendWith(t, programs, fill) {
  const dir = tempDir(t, "velora-send-");
  const bin = join(dir, "bin");
  mkdirSync(bin);
  for (const [name, ending] of Object.entries(programs)) writeFileSync(join(bin, name), standIn(ending), { mode: 0o755 });
  // No session bus, so no file manager over D-Bus: the copy is revealed by the opener.
  const w = await world(t, { env: { PATH: bin, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, "no-bus")}` } });
  if (!w) return null;
  const { host, page } = w;
  assert.deepEqual(await host.invoke("add_image_signature", IMAGE_SIGNATURE), { ok: null });
  await openSignAndSend(page);
  const dialog = page.getByRole("dialog", { name: STEP_2 });
  await dialog.waitFor();
  if (fill.flatten === false) await dialog.getByLabel("Flatten annotations and form fields into page content").uncheck();
  await dialog.getByLabel("Recipient email").fill(fill.recipient);
  if (fill.subject !== undefined) await dialog.getByLabel("Subject").fill(fill.subject);
  if (fill.message !== undefined) await dialog.getByLabel("Message").fill(fill.message);
  const copy = join(dir, "Quarterly (Signed).pdf");
  await host.scriptDialogs({ save: [copy] });
  await dialog.getByRole("button", { name: "Save & Send" }).click();
  return { ...w, bin, copy, dialog };
}

function assertPdf(path) {
  assert.equal(readFileSync(path).subarray(0, 5).toString(), "%PDF-", path);
  const check = spawnSync("qpdf", ["--check", path], { encoding: "utf8" });
  if (check.error) throw new Error(`qpdf is needed for this test: ${check.error.message}`);
  assert.equal(check.status, 0, `qpdf --check ${path}: ${check.stdout}${check.stderr}`);
}

const draftOf = (copy) => copy.replace(/\.pdf$/, ".eml");
const SENT_BY_XDG_EMAIL = "Email opened with the PDF attached.";

const SENDS = [
  {
    name: "xdg-email takes the message with the copy attached; a blank subject and message go as null",
    programs: { "xdg-email": "exit 0", "xdg-open": "exit 0" },
    fill: { flatten: false, recipient: "  carol@example.com ", subject: "  ", message: "\n  \n" },
    sent: { flatten: false, email: "carol@example.com", subject: null, body: null },
    toast: () => ["success", SENT_BY_XDG_EMAIL],
    mailed: (copy) => [["--utf8", "--subject", SUBJECT, "--body", BODY, "--attach", copy, "carol@example.com"]],
    opened: (copy) => [[dirname(copy)]],
    draftKept: false,
  },
  {
    name: "without xdg-email the opener takes a draft with the copy attached",
    programs: { "xdg-open": "exit 0" },
    fill: { recipient: "erin@example.com" },
    sent: { flatten: true, email: "erin@example.com", subject: SUBJECT, body: BODY },
    toast: () => ["success", SENT_BY_XDG_EMAIL],
    mailed: () => [],
    opened: (copy) => [[dirname(copy)], [draftOf(copy)]],
    draftKept: true,
  },
  {
    name: "when xdg-email fails and nothing takes the draft, only the opener's mailto: link is left: info",
    programs: { "xdg-email": "exit 3", "xdg-open": 'case "$1" in *.eml) exit 4;; esac' },
    fill: { recipient: "dan@example.com", subject: " Contract " },
    sent: { flatten: true, email: "dan@example.com", subject: "Contract", body: BODY },
    toast: (copy) => ["info", `Email opened — attach the PDF from the folder that was revealed:\n${copy}`],
    mailed: (copy) => [["--utf8", "--subject", "Contract", "--body", BODY, "--attach", copy, "dan@example.com"]],
    opened: (copy) => [[dirname(copy)], [draftOf(copy)],
      ["mailto:dan%40example.com?subject=Contract&body=Please%20find%20the%20signed%20PDF%20attached."]],
    draftKept: false,
  },
];

for (const [n, row] of SENDS.entries()) {
  test(row.name, async (t) => {
    const s = await sendWith(t, row.programs, row.fill);
    if (!s) return;
    const { bin, copy, dialog, host, page, problems } = s;
    const [type, text] = row.toast(copy);
    await toast(page, text, type).waitFor();
    await dialog.waitFor({ state: "detached" });
    await page.screenshot({ path: artifact(`send-export-${n + 1}.png`) });
    assert.ok((await toastsShown(page)).includes(`${type}: ${text}`), "the backend's message, line feed and all");
    const sent = (await host.log()).calls.filter((c) => c.cmd === "export_for_email").map((c) => c.args);
    assert.deepEqual(sent, [{ savePath: copy, ...row.sent }]);

    assert.deepEqual(callsOf(bin, "xdg-email"), row.mailed(copy));
    const opened = row.opened(copy);
    assert.deepEqual(await callsWhen(bin, "xdg-open", opened.length), opened);
    assertPdf(copy);
    assert.equal(existsSync(draftOf(copy)), row.draftKept, "a draft stays only where it was opened");
    if (row.draftKept) {
      const draft = readFileSync(draftOf(copy), "latin1");
      assert.match(draft, /^To: erin@example\.com\r$/m);
      assert.match(draft, /^Content-Type: application\/pdf; name\*=UTF-8''Quarterly%20%28Signed%29\.pdf\r$/m);
    }
    assert.deepEqual(problems, []);
  });
}

test("with no mail program and no opener the export fails; the dialog stays with its inputs", async (t) => {
  const s = await sendWith(t, {}, { recipient: "dan@example.com", subject: "Contract" });
  if (!s) return;
  const { copy, dialog, page, problems } = s;
  await toast(page, "Failed to open email client: xdg-open: No such file or directory", "error").waitFor();
  const send = dialog.getByRole("button", { name: "Save & Send" });
  await send.waitFor();
  assert.equal(await send.isEnabled(), true);
  assert.equal(await dialog.getByLabel("Recipient email").inputValue(), "dan@example.com");
  assert.equal(await dialog.getByLabel("Subject").inputValue(), "Contract");
  assertPdf(copy);
  assert.equal(existsSync(draftOf(copy)), false);
  await page.screenshot({ path: artifact("send-failed.png") });
  assert.deepEqual(problems, []);
});
