// The security, optimisation and page-mark dialogs against the real backend,
// judged by outside readers of the files they leave: qpdf for the encryption
// and the structure, pdfimages for image resolutions, pdftotext for the text
// that watermarks, headers, footers and Bates numbers put on the pages.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog,
} from "./harness.mjs";

function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8" });
  if (result.error) throw new Error(`${program} is needed by this test: ${result.error.message}`);
  return result;
}

const pdftotext = (path, page, password = "") =>
  run("pdftotext", ["-upw", password, "-f", String(page), "-l", String(page), path, "-"]).stdout;

/** The x-ppi of each image pdfimages lists. */
function imageResolutions(path) {
  const rows = run("pdfimages", ["-list", path]).stdout.split("\n").slice(2).filter((line) => line.trim());
  return rows.map((row) => Number(row.trim().split(/\s+/)[12]));
}

function qpdfCheck(path) {
  const result = run("qpdf", ["--check", path]);
  assert.equal(result.status, 0, result.stdout + result.stderr);
}

async function opened(t, pdf, needs, name = "doc.pdf") {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_tabs", "save_pdf_and_wait", ...needs]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const path = writePdf(join(dir, name), pdf);
  await handOver(host, path);
  await page.getByTestId("title-file").getByText(`${name} — Velora`).waitFor();
  const alerts = [];
  page.on("dialog", (box) => {
    alerts.push(box.message());
    void box.accept();
  });
  /** The open document saved to a new file of the test's folder. */
  const save = async (file) => {
    const target = join(dir, file);
    const reply = await host.invoke("save_pdf_and_wait", { path: target });
    assert.ok(!("error" in reply), JSON.stringify(reply));
    return target;
  };
  return { host, page, problems, dir, path, alerts, save };
}

async function ribbon(page, tab, button) {
  await page.getByRole("tab", { name: tab }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: button, exact: true }).click();
}

/** The latest toast holding the text (each toast starts with its kind's sign). */
const toast = (page, text) => page.getByRole("status").filter({ hasText: text }).last();

/** The newest toast, once it holds the text. */
const newestToast = (page, text) => page.getByRole("status").last().filter({ hasText: text });

/** mod+S as the user presses it, then the wait until the save has ended. */
async function pressSave(page, host) {
  await page.keyboard.press("Control+s");
  for (let i = 0; i < 100; i++) {
    const dirty = (await host.invoke("is_document_dirty")).ok;
    if (dirty === false && (await page.getByText("Saving…").count()) === 0) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("the save did not end");
}

const ENCRYPTIONS = [
  { algorithm: "AES-256", revision: "6", method: "AESv3" },
  { algorithm: "AES-128", revision: "4", method: "AESv2" },
  { algorithm: "RC4-128", revision: "3", method: null },
  { algorithm: "RC4-40", revision: "2", method: null },
];

test("security: each algorithm with two permissions taken away, kept through an edit and mod+S", async (t) => {
  const world = await opened(t, { pages: 3 }, ["encrypt_with_permissions", "decrypt_pdf", "rotate_page"]);
  if (!world) return;
  const { page, host, dir, problems } = world;
  const logged = [];
  page.on("console", (message) => logged.push(message.text()));
  const dialog = page.getByRole("dialog", { name: "Encryption & Permissions" });
  for (const [i, { algorithm, revision, method }] of ENCRYPTIONS.entries()) {
    const path = i === 0 ? world.path : writePdf(join(dir, `doc${i}.pdf`), { pages: 3 });
    if (i > 0) {
      await handOver(host, path);
      await page.getByTestId("title-file").getByText(`doc${i}.pdf — Velora`).waitFor();
    }
    await ribbon(page, "Protect", "Security Setup");
    await dialog.getByLabel("Algorithm").selectOption({ label: algorithm });
    await dialog.getByLabel("User Password").fill("u1");
    await dialog.getByLabel("Print", { exact: true }).uncheck();
    await dialog.getByLabel("Copy", { exact: true }).uncheck();
    await dialog.getByRole("button", { name: "Encrypt", exact: true }).click();
    await toast(page, "Document encrypted and saved").waitFor();
    await dialog.waitFor({ state: "detached" });
    const shown = run("qpdf", ["--password=u1", "--show-encryption", path]).stdout;
    assert.match(shown, new RegExp(`^R = ${revision}$`, "m"), `${algorithm}:\n${shown}`);
    assert.match(shown, /^P = -24$/m, `${algorithm}:\n${shown}`);
    assert.match(shown, /^Supplied password is owner password$/m, `${algorithm}: u1 is the owner's too\n${shown}`);
    if (method) assert.match(shown, new RegExp(`^stream encryption method: ${method}$`, "m"), shown);
  }

  // The protection stays with the tab: an edit and mod+S write the file encrypted again.
  const last = join(dir, "doc3.pdf");
  await ribbon(page, "Home", "Rotate");
  await toast(page, "Page rotated 90°").waitFor();
  await pressSave(page, host);
  assert.equal(run("qpdf", ["--requires-password", last]).status, 0, "the saved file needs its password");
  assert.match(run("qpdf", ["--password=u1", "--show-encryption", last]).stdout, /^R = 2$/m);
  assert.match(pdftotext(last, 1, "u1"), /Page 1 of the browser test document/);

  // A failed write keeps the dialog and its values.
  rmSync(dir, { recursive: true, force: true });
  await ribbon(page, "Protect", "Security Setup");
  await dialog.getByLabel("User Password").fill("u2");
  await dialog.getByLabel("Algorithm").selectOption({ label: "AES-128" });
  await dialog.getByRole("button", { name: "Encrypt", exact: true }).click();
  await toast(page, "Encrypt failed: ").waitFor();
  assert.equal(await dialog.getByLabel("User Password").inputValue(), "u2");
  assert.equal(await dialog.getByLabel("Algorithm").inputValue(), "aes-128");

  // Decrypt with the field emptied asks; a cancelled prompt still sends "".
  await dialog.getByLabel("User Password").fill("");
  await dialog.getByRole("button", { name: "Decrypt", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Password Required" });
  await prompt.getByText("Enter decryption password:").waitFor();
  await prompt.getByRole("button", { name: "Cancel" }).click();
  await toast(page, "Decrypt failed: ").waitFor();
  const decrypts = (await host.log()).calls.filter((c) => c.cmd === "decrypt_pdf").map((c) => c.args.password);
  assert.deepEqual(decrypts, [""]);
  await dialog.getByLabel("User Password").fill("u1");
  await dialog.getByRole("button", { name: "Decrypt", exact: true }).click();
  await toast(page, "Document decrypted").waitFor();
  await page.screenshot({ path: artifact("protect-security.png") });
  assert.deepEqual(logged.filter((text) => /u1|u2/.test(text)), [], "no password reaches the console");
  assert.deepEqual(problems, []);
});

test("optimise downsamples in place and one mod+Z restores; compress writes a smaller copy", async (t) => {
  const world = await opened(t, { pages: 1, image: { dpi: 600, inches: 0.5 } },
    ["optimize_pdf", "compress_pdf", "undo", "create_new"]);
  if (!world) return;
  const { page, host, dir, save, problems } = world;
  assert.deepEqual(imageResolutions(world.path), [600]);

  // Compress first, while the document is as opened: the copy, not the document, changes.
  const copy = join(dir, "copy.pdf");
  await host.scriptDialogs({ save: [copy] });
  await ribbon(page, "Convert", "Compress PDF");
  const compress = page.getByRole("dialog", { name: "Compress PDF" });
  await compress.getByText("Smallest size").click();
  await compress.getByRole("button", { name: "Compress & Save…" }).click();
  await toast(page, "Compressed: ").waitFor();
  await compress.waitFor({ state: "detached" });
  qpdfCheck(copy);
  assert.ok(imageResolutions(copy)[0] <= 97, `compressed copy at ${imageResolutions(copy)} ppi`);
  assert.ok(statSync(copy).size < statSync(world.path).size);
  assert.equal((await host.invoke("is_document_dirty")).ok, false);
  assert.equal(await page.getByText("• Unsaved changes").count(), 0);
  const compressCalls = (await host.log()).calls.filter((c) => c.cmd === "compress_pdf");
  assert.deepEqual(compressCalls.map((c) => c.args), [{ savePath: copy, targetDpi: 96, removeMetadata: false }]);
  assert.equal((await host.log()).dialogs.at(-1).options.defaultPath, join(dir, "doc-compressed.pdf"));

  await ribbon(page, "Convert", "Optimize");
  const optimize = page.getByRole("dialog", { name: "Optimize PDF" });
  await optimize.getByLabel("150 DPI — eBook / Email").check();
  await optimize.getByRole("button", { name: "Optimize", exact: true }).click();
  await optimize.waitFor({ state: "detached" });
  await toast(page, /Optimized: .+ → .+ \(.+% reduction\)\. .*1 images downsampled\.$/).waitFor();
  assert.ok(imageResolutions(await save("optimized.pdf"))[0] <= 151);
  await page.keyboard.press("Control+z");
  await waitForLog(host, (log) => commands(log).includes("undo"), "the undo");
  assert.deepEqual(imageResolutions(await save("restored.pdf")), [600]);

  // An untitled document proposes document-compressed.pdf (the dialog cancelled here).
  await ribbon(page, "File", "New");
  await page.getByTestId("title-file").waitFor({ state: "detached" });
  await ribbon(page, "Convert", "Compress PDF");
  await compress.getByRole("button", { name: "Compress & Save…" }).click();
  await waitForLog(host, (log) => log.dialogs.length === 2, "the second save dialog");
  assert.equal((await host.log()).dialogs.at(-1).options.defaultPath, "document-compressed.pdf");
  assert.equal(commands(await host.log()).filter((cmd) => cmd === "compress_pdf").length, 1);
  await page.screenshot({ path: artifact("protect-compress.png") });
  assert.deepEqual(problems, []);
});

test("watermark: blank text refused, DRAFT flat on the even pages, values kept until the last document closes", async (t) => {
  const world = await opened(t, { pages: 4 }, ["add_watermark", "close_document"]);
  if (!world) return;
  const { page, host, save, alerts, problems } = world;
  const dialog = page.getByRole("dialog", { name: "Add Text Watermark" });
  await ribbon(page, "Page Layout", "Watermark");
  await dialog.getByLabel("Text", { exact: true }).fill("   ");
  await dialog.getByRole("button", { name: "Apply Watermark" }).click();
  assert.deepEqual(alerts, ["Please enter watermark text."]);
  assert.equal(commands(await host.log()).includes("add_watermark"), false);

  await dialog.getByLabel("Text", { exact: true }).fill("DRAFT");
  await dialog.getByLabel("Rotation").selectOption({ label: "0° Flat" });
  await dialog.getByLabel("Even Pages").check();
  await page.screenshot({ path: artifact("protect-watermark.png") });
  await dialog.getByRole("button", { name: "Apply Watermark" }).click();
  await toast(page, "Watermark applied successfully").waitFor();
  await dialog.waitFor({ state: "detached" });
  const sent = (await host.log()).calls.find((c) => c.cmd === "add_watermark").args.params;
  assert.deepEqual([sent.text, sent.rotation, sent.pages_type, "custom_pages" in sent], ["DRAFT", 0, "even", false]);
  const saved = await save("marked.pdf");
  assert.deepEqual([1, 2, 3, 4].map((n) => pdftotext(saved, n).includes("DRAFT")), [false, true, false, true]);

  await ribbon(page, "Page Layout", "Watermark");
  assert.equal(await dialog.getByLabel("Text", { exact: true }).inputValue(), "DRAFT");
  assert.equal(await dialog.getByLabel("Even Pages").isChecked(), true);
  await dialog.getByRole("button", { name: "Cancel" }).click();

  // Closing the last document resets the dialog.
  await ribbon(page, "File", "Close");
  await page.getByTestId("welcome").waitFor();
  await handOver(host, world.path);
  await page.getByTestId("title-file").waitFor();
  await ribbon(page, "Page Layout", "Watermark");
  assert.equal(await dialog.getByLabel("Text", { exact: true }).inputValue(), "CONFIDENTIAL");
  assert.deepEqual(problems, []);
});

const NOTHING_TO_REMOVE = "No removable headers or footers found. Use Undo (Ctrl+Z) if you recently added them.";

test("header and footer: preview, numbering from 5, undo, removal only right after, and per tab", async (t) => {
  const world = await opened(t, { pages: 12 }, ["add_header_footer", "remove_header_footer", "undo", "rotate_page",
    "switch_tab"], "q3.pdf");
  if (!world) return;
  const { page, host, dir, save, problems } = world;
  const dialog = page.getByRole("dialog", { name: "Header & Footer" });
  const preview = dialog.getByTestId("hf-preview");
  const apply = dialog.getByRole("button", { name: "Apply to Document" });
  await ribbon(page, "Page Layout", "Header & Footer");
  await dialog.getByText("Preview — Page 1").waitFor();
  assert.match(await preview.textContent(), /Page 1 of 12/);

  // Insert goes to the centre footer until a zone has had the focus.
  await dialog.getByRole("button", { name: "Total Pages" }).click();
  assert.equal(await dialog.getByLabel("Footer Center").inputValue(), "Page {page} of {pages}{pages}");
  await dialog.getByLabel("Header Left").focus();
  await dialog.getByRole("button", { name: "File Name" }).click();
  assert.equal(await dialog.getByLabel("Header Left").inputValue(), "{filename}");
  assert.match(await preview.textContent(), /q3\.pdf/);
  for (const zone of ["Header Left", "Footer Center"]) await dialog.getByLabel(zone).fill("");
  assert.equal(await apply.isDisabled(), true, "Apply with every zone empty");
  await dialog.getByRole("button", { name: "Reset to Defaults" }).click();
  assert.equal(await apply.isDisabled(), false);

  await dialog.getByRole("tab", { name: "📐 Layout" }).click();
  await dialog.getByLabel("Start Page Numbering At").fill("5");
  await dialog.getByRole("tab", { name: "📝 Content" }).click();
  assert.match(await preview.textContent(), /Page 5 of 12/);
  await page.screenshot({ path: artifact("protect-header-footer.png") });
  await apply.click();
  await toast(page, "Headers & footers applied successfully").waitFor();
  await dialog.waitFor({ state: "detached" });
  let saved = await save("numbered.pdf");
  assert.match(pdftotext(saved, 1), /Page 5 of 12/);
  assert.match(pdftotext(saved, 12), /Page 16 of 12/);

  // One mod+Z takes the stamp back.
  await page.keyboard.press("Control+z");
  await waitForLog(host, (log) => commands(log).includes("undo"), "the undo");
  assert.doesNotMatch(pdftotext(await save("undone.pdf"), 1), /Page 5 of 12/);

  // Remove H/F right after an apply removes it; after another edit it explains and changes nothing.
  const applyAgain = async () => {
    await ribbon(page, "Page Layout", "Header & Footer");
    await apply.click();
    await dialog.waitFor({ state: "detached" });
  };
  await applyAgain();
  await ribbon(page, "Page Layout", "Header & Footer");
  await dialog.getByRole("button", { name: "Remove H/F" }).click();
  await toast(page, "Headers and footers removed").waitFor();
  assert.doesNotMatch(pdftotext(await save("removed.pdf"), 1), /Page 5 of 12/);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await applyAgain();
  await ribbon(page, "Home", "Rotate");
  await toast(page, "Page rotated 90°").waitFor();
  await ribbon(page, "Page Layout", "Header & Footer");
  await dialog.getByRole("button", { name: "Remove H/F" }).click();
  await newestToast(page, NOTHING_TO_REMOVE).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  saved = await save("kept.pdf");
  assert.match(pdftotext(saved, 1), /Page 5 of 12/);

  // Per tab: a stamp on this tab is not the last edit of another, whose Remove H/F leaves its own edit.
  const other = writePdf(join(dir, "other.pdf"), { pages: 2 });
  await handOver(host, other);
  await page.getByTestId("title-file").getByText("other.pdf — Velora").waitFor();
  await ribbon(page, "Home", "Rotate");
  await toast(page, "Page rotated 90°").waitFor();
  await page.getByTestId("tab-strip").getByText("kept.pdf", { exact: true }).click();
  await page.getByTestId("title-file").getByText("kept.pdf — Velora").waitFor();
  await applyAgain();
  await page.getByTestId("tab-strip").getByText("other.pdf", { exact: true }).click();
  await page.getByTestId("title-file").getByText("other.pdf — Velora").waitFor();
  await ribbon(page, "Page Layout", "Header & Footer");
  await dialog.getByRole("button", { name: "Remove H/F" }).click();
  await waitForLog(host, (log) => commands(log).filter((cmd) => cmd === "remove_header_footer").length === 3, "the removal");
  await newestToast(page, NOTHING_TO_REMOVE).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  const otherSaved = await save("other-saved.pdf");
  assert.match(run("pdfinfo", ["-f", "1", "-l", "1", otherSaved]).stdout, /rot:\s+90/, "the other tab's rotation stays");
  assert.doesNotMatch(pdftotext(otherSaved, 1), /Page \d+ of \d+/);
  assert.deepEqual(problems, []);
});

test("Bates numbers with prefix and suffix on every page; text extraction and flattening", async (t) => {
  const world = await opened(t, { pages: 3, heading: (i) => `Heading ${["one", "two", "three"][i]}` },
    ["add_bates_numbers", "save_text_to_file", "flatten_pdf"]);
  if (!world) return;
  const { page, host, dir, save, problems } = world;
  await ribbon(page, "Page Layout", "Bates Numbers");
  const dialog = page.getByRole("dialog", { name: "Bates Numbering" });
  await dialog.getByLabel("Prefix").fill("ABC-");
  await dialog.getByLabel("Suffix").fill("-CONF");
  assert.equal(await dialog.getByTestId("bates-preview").textContent(), "Preview: ABC-000001-CONF");
  await page.screenshot({ path: artifact("protect-bates.png") });
  await dialog.getByRole("button", { name: "Apply", exact: true }).click();
  await toast(page, "Bates numbers added to 3 pages").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.match(pdftotext(await save("bates.pdf"), 3), /ABC-000003-CONF/);

  const text = join(dir, "extracted.txt");
  await host.scriptDialogs({ save: [text] });
  await ribbon(page, "Convert", "Extract Text");
  await toast(page, /Text saved \(\d+\.\d KB\)$/).waitFor();
  const extracted = readFileSync(text, "utf8");
  for (const heading of ["Heading one", "Heading two", "Heading three"]) assert.ok(extracted.includes(heading), extracted);
  assert.equal((await host.log()).dialogs.at(-1).options.defaultPath, "extracted.txt");

  // A note and a filled field become page content.
  const form = writePdf(join(dir, "form.pdf"), { pages: 1, note: true, field: { name: "Name", page: 0, value: "Ann Lee" } });
  await handOver(host, form);
  await page.getByTestId("title-file").getByText("form.pdf — Velora").waitFor();
  await ribbon(page, "Protect", "Flatten PDF");
  await toast(page, "Flattened 1 annotation(s) and 1 form field(s)").waitFor();
  const flat = await save("flat.pdf");
  qpdfCheck(flat);
  const objects = run("qpdf", ["--qdf", "--object-streams=disable", flat, "-"]).stdout;
  assert.doesNotMatch(objects, /\/Annots/);
  assert.match(pdftotext(flat, 1), /Ann Lee/);

  // One page: the singular; digits emptied: 6.
  await ribbon(page, "Page Layout", "Bates Numbers");
  await dialog.getByLabel("Digits (zero-padded)").fill("");
  await dialog.getByRole("button", { name: "Apply", exact: true }).click();
  await toast(page, "Bates numbers added to 1 page").waitFor();
  assert.match(pdftotext(await save("one.pdf"), 1), /000001/);
  assert.deepEqual(problems, []);
});

const CONVERSIONS = [["To Word", "docx"], ["To Excel", "xlsx"], ["To PPT", "pptx"], ["To HTML", "html"],
  ["To Text", "txt"], ["To Markdown", "md"], ["To CSV", "csv"], ["To RTF", "rtf"], ["To JSON", "json"],
  ["To OFD", "ofd"]];
const conversionCommand = (format) => (format === "md" ? "convert_to_markdown" : `convert_to_${format}`);

test("every conversion of the ribbon writes its file and reports its size; the palette exports the page", async (t) => {
  const world = await opened(t, { pages: 2 }, [...CONVERSIONS.map(([, format]) => conversionCommand(format)),
    "save_page_as_png"]);
  if (!world) return;
  const { page, host, dir, problems } = world;
  for (const [button, format] of CONVERSIONS) {
    const out = join(dir, `out.${format}`);
    await host.scriptDialogs({ save: [out] });
    await ribbon(page, "Convert", button);
    await toast(page, new RegExp(`Exported ${format.toUpperCase()} \\(\\d+\\.\\d KB\\)$`)).waitFor();
    assert.ok(existsSync(out) && statSync(out).size > 0, out);
    // The document's own name with the format's extension, in its own folder.
    assert.equal((await host.log()).dialogs.at(-1).options.defaultPath, join(dir, `doc.${format}`));
  }
  const png = join(dir, "page.png");
  await host.scriptDialogs({ save: [png] });
  await page.keyboard.press("Control+Shift+P");
  await page.keyboard.type("convert to image");
  await page.keyboard.press("Enter");
  await toast(page, /Exported PNG \(\d+\.\d KB\)$/).waitFor();
  assert.equal(readFileSync(png).subarray(1, 4).toString("latin1"), "PNG");
  assert.deepEqual(problems, []);
});

test("with only the user password of a file that forbids changes, the tools that change it are disabled", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "open_pdf_with_password", "get_tabs"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const plain = writePdf(join(dir, "plain.pdf"), { pages: 1 });
  const locked = join(dir, "locked.pdf");
  const made = run("qpdf", ["--encrypt", "user", "owner", "256", "--modify=none", "--annotate=n", "--", plain, locked]);
  assert.equal(made.status, 0, made.stderr);
  await handOver(host, locked);
  const prompt = page.getByRole("dialog", { name: "Password Required" });
  await prompt.getByPlaceholder("Enter password").fill("user");
  await prompt.getByRole("button", { name: "OK" }).click();
  await page.getByTestId("title-file").getByText("locked.pdf — Velora").waitFor();

  const ribbon = page.getByTestId("ribbon-panel");
  const typeText = ribbon.getByRole("button", { name: "Type Text", exact: true });
  assert.equal(await typeText.isDisabled(), true);
  assert.equal(await typeText.getAttribute("title"), "This document does not allow content modification.");
  assert.equal(await ribbon.getByRole("button", { name: "Hand", exact: true }).isDisabled(), false);
  await page.getByRole("tab", { name: "Review" }).click();
  const note = ribbon.getByRole("button", { name: "Add Note", exact: true });
  assert.equal(await note.isDisabled(), true);
  assert.equal(await note.getAttribute("title"), "This document does not allow adding annotations.");
  await page.screenshot({ path: artifact("protect-refused-tools.png") });
  assert.deepEqual(problems, []);
});
