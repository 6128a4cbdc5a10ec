// The document checks and review packages against the real backend: the PDF/A
// dialog validates at two levels in turn and calls a PDF/A-4 file not
// checked, the accessibility check lists the
// findings of an untagged file without title or language whose first page is
// a scan, and a package from another file is imported only when confirmed.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog,
} from "./harness.mjs";

async function opened(t, pdf, needs) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_tabs", ...needs]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "doc.pdf"), pdf));
  await page.getByTestId("title-file").waitFor();
  return { host, page, problems };
}

async function ribbon(page, tab, button) {
  await page.getByRole("tab", { name: tab }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: button, exact: true }).click();
}

test("PDF/A validation lists the findings, and a second level replaces the result", async (t) => {
  const world = await opened(t, { pages: 1 }, ["validate_pdfa"]);
  if (!world) return;
  const { page, host, problems } = world;
  await ribbon(page, "Convert", "Check PDF/A");
  const dialog = page.getByRole("dialog", { name: "PDF/A Compliance" });
  assert.equal(await dialog.getByLabel("Validation profile").inputValue(), "A2b");
  await dialog.getByRole("button", { name: "Validate" }).click();
  const result = dialog.getByTestId("pdfa-result");
  await result.getByText("✗ Document is Not Conformant (A2b)").waitFor();
  const issues = await result.locator("li").allTextContents();
  assert.ok(issues.includes("[Error] Missing XMP Metadata stream in catalog (6.7.2)"), issues.join("\n"));
  assert.ok(issues.some((text) => text.startsWith("[Warning] ")), issues.join("\n"));
  await dialog.getByLabel("Validation profile").selectOption("A1b");
  await dialog.getByRole("button", { name: "Validate" }).click();
  await result.getByText("✗ Document is Not Conformant (A1b)").waitFor();
  assert.deepEqual((await host.log()).calls.filter((c) => c.cmd === "validate_pdfa").map((c) => c.args.level),
    ["A2b", "A1b"]);
  await page.screenshot({ path: artifact("review-pdfa.png") });
  assert.deepEqual(problems, []);
});

test("a PDF 2.0 file declaring PDF/A-4 is reported as not checked, never as conformant", async (t) => {
  const xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description pdfaid:part="4" pdfaid:rev="2020"/></x:xmpmeta>';
  const world = await opened(t, { pages: 1, xmp, version: "2.0" }, ["validate_pdfa"]);
  if (!world) return;
  const { page, problems } = world;
  await ribbon(page, "Convert", "Check PDF/A");
  const dialog = page.getByRole("dialog", { name: "PDF/A Compliance" });
  await dialog.getByRole("button", { name: "Validate" }).click();
  const result = dialog.getByTestId("pdfa-result");
  await result.getByText("Document not checked (A2b)").waitFor();
  await result.getByText("The document declares PDF/A-4, which this check does not cover").waitFor();
  assert.equal(await result.getByText(/Conformant/).count(), 0, await result.textContent());
  await page.screenshot({ path: artifact("review-pdfa-not-checked.png") });
  assert.deepEqual(problems, []);
});

test("the accessibility check lists document findings and the scanned page by its number", async (t) => {
  const world = await opened(t, { pages: 2, title: "", size: [200, 200], scannedFirstPage: true },
    ["check_accessibility"]);
  if (!world) return;
  const { page, host, problems } = world;
  await ribbon(page, "Review", "Accessibility");
  const dialog = page.getByRole("dialog", { name: "Accessibility Check" });
  const findings = dialog.getByTestId("accessibility-finding");
  await findings.first().waitFor();
  const rows = await findings.evaluateAll((list) => list.map((row) => row.firstElementChild.textContent));
  assert.deepEqual(rows, ["NOT_TAGGED", "NO_LANG", "NO_TITLE", "SCANNED_PAGE · Page 1"]);
  assert.equal(await dialog.getByTestId("accessibility-summary").textContent(), "3 warnings");
  await page.screenshot({ path: artifact("review-accessibility.png") });
  await dialog.getByText("Close", { exact: true }).click();
  assert.equal(await dialog.count(), 0);

  // The palette opens it again, and each opening checks afresh.
  await page.keyboard.press("Control+Shift+P");
  await page.keyboard.type("accessibility");
  await page.keyboard.press("Enter");
  await findings.first().waitFor();
  assert.equal(commands(await host.log()).filter((cmd) => cmd === "check_accessibility").length, 2);
  assert.deepEqual(problems, []);
});

test("a review package exported from one file asks before it goes into another", async (t) => {
  const world = await opened(t, { pages: 1, title: "First" }, ["save_review_package", "load_review_package"]);
  if (!world) return;
  const { page, host, problems } = world;
  const dir = tempDir(t);
  const packagePath = join(dir, "review-package.json");
  await host.scriptDialogs({ save: [packagePath] });
  await ribbon(page, "Review", "Export Review");
  await page.getByRole("status").filter({ hasText: "Exported 0 annotation(s) for shared review." }).waitFor();
  assert.equal(JSON.parse(readFileSync(packagePath, "utf8")).format, "quira-review/1");

  // The same page count (the backend refuses any other even on override), other content.
  await handOver(host, writePdf(join(dir, "other.pdf"), { pages: 1, title: "Other", heading: "Another file" }));
  await page.getByTestId("title-file").getByText("other.pdf — Velora").waitFor();
  const questions = [];
  let answer = false;
  page.on("dialog", (box) => {
    questions.push(box.message());
    void (answer ? box.accept() : box.dismiss());
  });
  const loads = async () => (await host.log()).calls.filter((c) => c.cmd === "load_review_package")
    .map((c) => c.args.allowMismatch);
  await host.scriptDialogs({ open: [packagePath, packagePath] });
  await ribbon(page, "Review", "Import Review");
  await waitForLog(host, () => questions.length === 1, "the question");
  assert.match(questions[0], /fingerprint mismatch[\s\S]*\n\nImport anyway\? Annotations may not align with this document\.$/);
  answer = true;
  await ribbon(page, "Review", "Import Review");
  await page.getByRole("status").filter({ hasText: "Imported 0 annotation(s) (fingerprint override)." }).waitFor();
  assert.deepEqual(await loads(), [false, false, true]);
  assert.deepEqual(problems, []);
});

/** A PKCS#12 identity made by openssl for the signature tests. */
function makeIdentity(dir) {
  const run = (args) => {
    const result = spawnSync("openssl", args, { encoding: "utf8" });
    if (result.error) throw new Error(`openssl is needed by this test: ${result.error.message}`);
    assert.equal(result.status, 0, result.stderr);
  };
  const [key, cert, pfx] = ["key.pem", "cert.pem", "id.p12"].map((name) => join(dir, name));
  run(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30",
    "-subj", "/CN=Ann Signer/O=Velora Tests/OU=Legal/L=Lyon/C=FR"]);
  run(["pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", "pass:pw"]);
  return pfx;
}

test("the sidebar's signatures panel lists the document's signatures when shown and after a change", async (t) => {
  const world = await opened(t, { pages: 1 }, ["get_signatures", "sign_with_pfx"]);
  if (!world) return;
  const { page, host, problems } = world;
  const tab = (name) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });
  await tab("Signatures").click();
  await page.getByText("No digital signatures found in this document.").waitFor();

  const pfx = makeIdentity(tempDir(t));
  const reply = await host.invoke("sign_with_pfx", {
    pfxPath: pfx, pfxPassword: "pw", signerName: "Ann", reason: "Approved", location: "Lyon", pageIndex: 0,
    sigRect: [50, 50, 250, 120], placements: null,
  });
  assert.ok(!("error" in reply), reply.error);
  // The open panel follows the signing's change, and lists it again when shown again.
  const card = page.getByTestId("signature-card");
  await card.waitFor();
  await tab("Thumbnails").click();
  await tab("Signatures").click();
  await card.waitFor();
  assert.deepEqual(await card.locator("div").allTextContents(), ["Ann", "Velora Tests, Lyon (FR)", "Approved", "Signed"]);
  assert.equal(await card.getByText("Velora Tests, Lyon (FR)").getAttribute("title"), "Velora Tests, Legal, Lyon, FR");
  // Green because our own check verified it.
  assert.match(await card.getByText("Signed", { exact: true }).getAttribute("class"), /emerald/);
  assert.equal(commands(await host.log()).filter((cmd) => cmd === "get_signatures").length, 3);
  await page.screenshot({ path: artifact("review-signatures.png") });
  assert.deepEqual(problems, []);
});
