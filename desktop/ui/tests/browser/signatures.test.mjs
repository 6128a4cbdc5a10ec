// The signature wizard, its placement and the signature list against the
// real backend: the saved-signature library (with the legacy move), a drawn
// signature placed by a click, a photo, a SoftHSM token registered for the
// test, and a PFX signature over three pages that pdfsig accepts once saved;
// the list shows our verifier's verdict, before and after one flipped byte.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, drawStroke, handOver, needsCommands, onPage, openApp, openBrowser, startHost, tempDir, waitForLog,
} from "./harness.mjs";

const SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so";
const SCALE = 150 / 72; // page pixels a point at 100 %

function run(program, args, env = {}) {
  const result = spawnSync(program, args, { encoding: "utf8", env: { ...process.env, ...env } });
  if (result.error) throw new Error(`${program} is needed for this test: ${result.error.message}`);
  assert.equal(result.status, 0, `${program} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

/** A CA and a leaf "Ann Signer" (no organisation) below it, as PEM and DER files. */
function makeLeaf(dir) {
  const f = (name) => join(dir, name);
  run("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"),
    "-days", "30", "-subj", "/CN=Velora Test CA/O=Velora Tests"]);
  run("openssl", ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", f("leaf.key"), "-out", f("leaf.csr"),
    "-subj", "/CN=Ann Signer/C=FR"]);
  writeFileSync(f("leaf.ext"), "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n");
  run("openssl", ["x509", "-req", "-in", f("leaf.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-set_serial", "7",
    "-days", "30", "-extfile", f("leaf.ext"), "-out", f("leaf.pem")]);
  run("openssl", ["x509", "-in", f("leaf.pem"), "-outform", "DER", "-out", f("leaf.der")]);
  return { key: f("leaf.key"), pem: f("leaf.pem"), der: f("leaf.der"), ca: f("ca.pem") };
}

function makePfx(dir) {
  const leaf = makeLeaf(dir);
  const pfx = join(dir, "id.p12");
  run("openssl", ["pkcs12", "-export", "-inkey", leaf.key, "-in", leaf.pem, "-certfile", leaf.ca, "-out", pfx,
    "-passout", "pass:pw"]);
  return pfx;
}

/**
 * A SoftHSM token "t" (user PIN 1234) in a private store holding the leaf's
 * key and certificate, and the module registered as the user's own through
 * p11-kit; returns the environment the host needs to see both.
 */
function softHsmToken(dir) {
  const leaf = makeLeaf(dir);
  mkdirSync(join(dir, "tokens"));
  const conf = join(dir, "softhsm2.conf");
  writeFileSync(conf, `directories.tokendir = ${join(dir, "tokens")}\nobjectstore.backend = file\n`);
  const env = { SOFTHSM2_CONF: conf, XDG_CONFIG_HOME: join(dir, "config") };
  run("softhsm2-util", ["--init-token", "--free", "--label", "t", "--so-pin", "12345678", "--pin", "1234"], env);
  run("softhsm2-util", ["--import", leaf.key, "--token", "t", "--label", "k01", "--id", "01", "--pin", "1234"], env);
  run("pkcs11-tool", ["--module", SOFTHSM, "--token-label", "t", "--login", "--pin", "1234", "--write-object", leaf.der,
    "--type", "cert", "--id", "01", "--label", "c01"], env);
  mkdirSync(join(dir, "config", "pkcs11", "modules"), { recursive: true });
  writeFileSync(join(dir, "config", "pkcs11", "modules", "velora-test-token.module"), `module: ${SOFTHSM}\n`);
  return env;
}

const LIBRARY = ["list_saved_signatures", "save_signature_image", "load_signature_image", "rename_signature_image",
  "delete_signature_image"];

async function world(t, { pdf = { pages: 1 }, env = {}, needs = [] } = {}) {
  const dir = tempDir(t);
  const host = await startHost(t, { env });
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_tabs", ...LIBRARY, ...needs]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const path = writePdf(join(dir, "doc.pdf"), pdf);
  await handOver(host, path);
  await page.locator("[data-testid=page-image][data-page='0']").waitFor();
  return { host, page, problems, dir, path };
}

async function ribbon(page, button) {
  await page.getByRole("tab", { name: "Forms" }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: button, exact: true }).click();
}

const wizardOf = (page) => page.getByRole("dialog", { name: "Signature Wizard" });
const tab = (wizard, name) => wizard.getByRole("tab", { name, exact: true });
const button = (scope, name) => scope.getByRole("button", { name, exact: true });
const toast = (page, text) => page.getByTestId("toasts").getByText(text, { exact: true }).first().waitFor();
const callsOf = async (host, cmd) => (await host.log()).calls.filter((c) => c.cmd === cmd);

async function openWizard(page) {
  await ribbon(page, "Signature Wizard");
  const wizard = wizardOf(page);
  await wizard.waitFor();
  return wizard;
}

/** A PNG made by the page's canvas: dark ink strokes on light grey paper. */
async function makePhoto(page, path, width, height) {
  const base64 = await page.evaluate(([w, h]) => {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const c = canvas.getContext("2d");
    c.fillStyle = "#eeeeee";
    c.fillRect(0, 0, w, h);
    c.strokeStyle = "#101010";
    c.lineWidth = Math.max(4, w / 60);
    c.beginPath();
    c.moveTo(w * 0.1, h * 0.7);
    c.bezierCurveTo(w * 0.3, h * 0.1, w * 0.5, h * 0.9, w * 0.9, h * 0.3);
    c.stroke();
    return canvas.toDataURL("image/png").split(",")[1];
  }, [width, height]);
  writeFileSync(path, Buffer.from(base64, "base64"));
  return path;
}

test("the library opens on Photo when empty and on Saved when not; rename, delete and the legacy move", async (t) => {
  const w = await world(t);
  if (!w) return;
  const { page, host, problems } = w;
  let wizard = await openWizard(page);
  assert.equal(await tab(wizard, "Photo").getAttribute("aria-selected"), "true");
  await tab(wizard, "Saved (0)").click();
  await wizard.getByText("No saved signatures yet").waitFor();
  await wizard.getByText("Create a signature in the Photo or Draw tab and check \"Save for future use\"").waitFor();
  await button(wizard, "Cancel").click();

  // Two entries an older version left in local storage: 2 x 1 pixels each.
  await page.evaluate(() => localStorage.setItem("quira_saved_signatures", JSON.stringify([
    { name: "Old one", rgbBase64: btoa("\x00\x00\x00\x10\x20\x30"), alphaBase64: btoa("\xff\x80"), imgWidth: 2, imgHeight: 1 },
    { name: "Old two", rgbBase64: btoa("\x01\x02\x03"), alphaBase64: btoa("\xff"), imgWidth: 1, imgHeight: 1 },
  ])));
  wizard = await openWizard(page);
  await tab(wizard, "Saved (2)").waitFor();
  assert.equal(await tab(wizard, "Saved (2)").getAttribute("aria-selected"), "true");
  assert.equal(await page.evaluate(() => localStorage.getItem("quira_saved_signatures")), null);
  const cards = wizard.getByTestId("saved-signature");
  assert.deepEqual((await cards.allTextContents()).map((text) => text.replace(/\d+\/\d+\/\d+$/, "")).sort(), ["Old one", "Old two"]);
  const saves = (await callsOf(host, "save_signature_image")).map((c) => [c.args.name, c.args.width, c.args.height]);
  assert.deepEqual(saves, [["Old one", 2, 1], ["Old two", 1, 1]]);

  // Renames that change nothing call nothing; a real one does.
  const answers = ["Old one", "   ", "Signed by Ann"];
  page.on("dialog", (box) => {
    assert.equal(box.message(), "Rename signature");
    void box.accept(answers.shift());
  });
  const first = cards.filter({ hasText: "Old one" });
  for (let i = 0; i < 2; i++) await button(first, "Rename signature").click();
  assert.equal((await callsOf(host, "rename_signature_image")).length, 0);
  await button(first, "Rename signature").click();
  await cards.filter({ hasText: "Signed by Ann" }).waitFor();
  assert.equal((await callsOf(host, "rename_signature_image")).length, 1);

  const apply = button(wizard, "Apply Selected Signature");
  assert.equal(await apply.isDisabled(), true);
  const second = cards.filter({ hasText: "Old two" });
  await second.click();
  assert.equal(await apply.isEnabled(), true);
  await page.screenshot({ path: artifact("signatures-saved.png") });
  await button(second, "Delete signature").click();
  await waitForLog(host, (log) => commands(log).includes("delete_signature_image"), "the delete");
  assert.equal(await cards.count(), 1);
  assert.equal(await apply.isDisabled(), true);
  await tab(wizard, "Saved (1)").waitFor();
  const listed = await host.invoke("list_saved_signatures");
  assert.deepEqual(listed.ok.map((s) => s.name), ["Signed by Ann"]);
  assert.deepEqual(problems, []);
});

test("a drawn signature is placed by a click: one call on the page shown, ink only, Esc ends placement", async (t) => {
  const w = await world(t, { needs: ["add_image_signature", "get_signatures"] });
  if (!w) return;
  const { page, host, problems } = w;
  const wizard = await openWizard(page);
  await tab(wizard, "Draw").click();
  const apply = button(wizard, "Apply Signature");
  assert.equal(await apply.isDisabled(), true);
  await drawStroke(page, wizard);
  assert.equal(await apply.isEnabled(), true);
  await wizard.getByRole("checkbox", { name: "Save signature for future use" }).uncheck();
  await page.screenshot({ path: artifact("signatures-draw.png") });
  await apply.click();
  await wizardOf(page).waitFor({ state: "detached" });
  await toast(page, "Click anywhere on the page to place the signature. Press Esc when done.");
  assert.equal(await page.locator("[data-tool]").first().getAttribute("data-tool"), "signature");
  assert.equal((await callsOf(host, "save_signature_image")).length, 0);

  const at = await onPage(page, 300, 900);
  await page.mouse.click(at.x, at.y);
  await toast(page, "Signature placed on page 1. Click to place more, or press Esc to finish.");
  const [call] = await callsOf(host, "add_image_signature");
  const a = call.args;
  assert.deepEqual([a.pageIndices, a.signerName, a.width, a.imgWidth, a.imgHeight], [[0], "Signature", 150, 640, 200]);
  assert.ok(Math.abs(a.height - 150 * 200 / 640) < 1e-6, `height ${a.height}`);
  // Centred across the click, hanging below it.
  const box = [a.x, a.y, a.width, a.height];
  assert.ok(Math.abs(a.x + a.width / 2 - 300 / SCALE) < 1 && Math.abs(a.y + a.height - (792 - 900 / SCALE)) < 1, String(box));
  const alpha = Buffer.from(a.alphaBase64, "base64");
  assert.equal(alpha.length, 640 * 200);
  const opaque = (x0, x1, y0, y1) => {
    let n = 0;
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) n += alpha[y * 640 + x] > 0 ? 1 : 0;
    return n;
  };
  assert.equal(opaque(0, 639, 158, 162), 0, "the guide line is not part of the signature");
  assert.equal(opaque(28, 110, 165, 185), 0, "nor are the words Sign here");
  assert.ok(opaque(0, 639, 30, 120) > 500, "the stroke is");

  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelector("[data-tool]")?.getAttribute("data-tool") === "select");
  await page.mouse.click(at.x, at.y + 60);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal((await callsOf(host, "add_image_signature")).length, 1);
  assert.deepEqual(problems, []);
});

test("a photo loses its background; an oversized photo is refused before decoding", async (t) => {
  const w = await world(t, { needs: ["add_image_signature"] });
  if (!w) return;
  const { page, host, dir } = w;
  const logged = [];
  page.on("console", (message) => logged.push(message.text()));
  const photo = await makePhoto(page, join(dir, "photo.png"), 4000, 3000);
  const big = join(dir, "big.jpg");
  writeFileSync(big, Buffer.alloc(20 * 1024 * 1024 + 1, 7));
  await host.scriptDialogs({ open: [big, photo] });
  const wizard = await openWizard(page);
  const apply = button(wizard, "Apply Signature");
  await button(wizard, "Choose Image...").click();
  await waitForLog(host, () => logged.some((text) => text.startsWith("Failed to load photo:")), "the refusal");
  assert.equal(await wizard.getByRole("img", { name: "Original" }).count(), 0);
  assert.equal(await apply.isDisabled(), true);

  const started = Date.now();
  await button(wizard, "Choose Image...").click();
  await wizard.getByRole("img", { name: "Background Removed" }).waitFor();
  t.diagnostic(`4000 x 3000 photo read, decoded, cleared and shrunk in ${Date.now() - started} ms`);
  await wizard.getByText("220", { exact: true }).waitFor();
  await wizard.getByRole("checkbox", { name: "Save signature for future use" }).uncheck();
  await apply.click();
  const at = await onPage(page, 400, 700);
  await page.mouse.click(at.x, at.y);
  const [call] = await waitForLog(host, (log) => commands(log).includes("add_image_signature"), "the placement")
    .then((log) => log.calls.filter((c) => c.cmd === "add_image_signature"));
  // Reduced to the backend's 1200 pixels before it travels: a factor of 4.
  assert.deepEqual([call.args.imgWidth, call.args.imgHeight], [1000, 750]);
  const alpha = Buffer.from(call.args.alphaBase64, "base64");
  assert.equal(alpha[0], 0, "the grey paper is transparent");
  assert.ok(alpha.some((v) => v === 255), "the ink stays opaque");
});

test("a token certificate is chosen on load, needs its PIN, and one without a key cannot be chosen", async (t) => {
  const token = softHsmToken(tempDir(t, "velora-token-"));
  const w = await world(t, { env: token, needs: ["pkcs11_modules", "list_pkcs11_certificates", "sign_with_pkcs11"] });
  if (!w) return;
  const { page, host, problems } = w;
  const wizard = await openWizard(page);
  await tab(wizard, "Digital ID").click();
  const row = wizard.getByTestId("certificate-row").filter({ hasText: "Ann Signer" });
  await row.waitFor();
  assert.equal(await wizard.getByTestId("certificate-row").count(), 1);
  assert.equal(await row.getByRole("radio").isChecked(), true);
  assert.equal(await wizard.getByRole("textbox", { name: "Signer name" }).inputValue(), "Ann Signer");
  await row.getByText("Issuer: Velora Test CA").waitFor();
  assert.match(await row.textContent(), /Valid \d{4}-\d\d-\d\d — \d{4}-\d\d-\d\d · RSA · t$/);
  const [listing] = await callsOf(host, "list_pkcs11_certificates");
  assert.deepEqual(listing.args, {});
  const sign = button(wizard, "Sign Document");
  assert.equal(await sign.isDisabled(), true);
  await wizard.getByText("Enter the token PIN above to sign with this certificate.").waitFor();
  await page.screenshot({ path: artifact("signatures-token.png") });

  // A wrong PIN hides the key: the row stays, dimmed and not choosable.
  const pin = wizard.getByPlaceholder("Token PIN");
  await pin.fill("9999");
  await button(wizard, "Read Token").click();
  await row.filter({ hasText: "· no private key" }).waitFor();
  assert.equal(await row.getAttribute("title"), "No private key is available for this certificate");
  assert.equal(await row.getByRole("radio").isDisabled(), true);
  assert.equal(await row.getByRole("radio").isChecked(), false);
  assert.equal(await sign.isDisabled(), true);

  await pin.fill("1234");
  await pin.press("Enter");
  await row.filter({ hasNotText: "no private key" }).waitFor();
  assert.equal(await row.getByRole("radio").isChecked(), true);
  assert.equal(await sign.isEnabled(), true);
  const pins = (await callsOf(host, "list_pkcs11_certificates")).map((c) => c.args.pin);
  assert.deepEqual(pins, [undefined, "9999", "1234"]);
  await sign.click();
  await toast(page, "Draw a rectangle on the page where you want to place the digital signature");
  const from = await onPage(page, 200, 1300);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 200, from.y + 60, { steps: 5 });
  await page.mouse.move(from.x + 400, from.y + 120, { steps: 5 });
  await page.mouse.up();
  await toast(page, "Document signed with the token certificate — use Save to write the signed file to disk");
  const [signed] = await callsOf(host, "sign_with_pkcs11");
  assert.deepEqual([signed.args.modulePath.endsWith("libsofthsm2.so"), signed.args.keyId, signed.args.signerName],
    [true, "01", "Ann Signer"]);
  assert.deepEqual(problems, []);
});

test("a PFX signature over all three pages is one call, passes pdfsig once saved, and the list shows its check", async (t) => {
  const w = await world(t, { pdf: { pages: 3 }, needs: ["sign_with_pfx", "get_signatures", "save_pdf_and_wait"] });
  if (!w) return;
  const { page, host, problems, dir, path } = w;
  // No signature yet: the two empty lines and the way to the wizard.
  await ribbon(page, "View Signatures");
  let list = page.getByRole("dialog", { name: "Digital Signatures" });
  await list.getByText("No digital signature fields found in this document.").waitFor();
  await list.getByText("Use the Signature Wizard to add visual or digital signatures.").waitFor();
  await button(list, "Open Signature Wizard").click();
  let wizard = wizardOf(page);
  await wizard.waitFor();
  assert.equal(await list.count(), 0);

  // A drawn signature first, so the signed file holds it.
  await tab(wizard, "Draw").click();
  await drawStroke(page, wizard);
  await wizard.getByRole("checkbox", { name: "Save signature for future use" }).uncheck();
  await button(wizard, "Apply Signature").click();
  let at = await onPage(page, 300, 1400);
  await page.mouse.click(at.x, at.y);
  await toast(page, "Signature placed on page 1. Click to place more, or press Esc to finish.");
  await page.keyboard.press("Escape");

  const pfx = makePfx(tempDir(t, "velora-pfx-"));
  await host.scriptDialogs({ open: [pfx] });
  wizard = await openWizard(page);
  await tab(wizard, "Digital ID").click();
  await button(wizard, "PFX / P12 File").click();
  const sign = button(wizard, "Sign Document");
  assert.equal(await sign.isDisabled(), true);
  await button(wizard, "Browse").click();
  await page.waitForFunction((p) => document.querySelector("input[aria-label='PFX file']")?.value === p, pfx);
  assert.equal(await sign.isEnabled(), true, "ready without a password: the command decides");
  await wizard.getByPlaceholder("Certificate password").fill("pw");
  await wizard.getByPlaceholder("Reason (e.g., Approval)").fill("Approved");
  await tab(wizard, "Pages").click();
  await button(wizard, "All (3)").click();
  await wizard.getByText("Page preview — 3 page(s) selected").waitFor();
  await tab(wizard, "Digital ID").click();
  assert.equal(await wizard.getByPlaceholder("Certificate password").inputValue(), "pw");
  await sign.click();
  await toast(page, "Draw a rectangle on the page where you want to place the digital signature (will be stamped on 3 pages)");
  const from = await onPage(page, 200, 300);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 200, from.y + 50, { steps: 5 });
  await page.mouse.move(from.x + 400, from.y + 100, { steps: 5 });
  await page.mouse.up();
  await toast(page, "Document signed with PFX certificate — use Save to write the signed file to disk");
  const calls = await callsOf(host, "sign_with_pfx");
  assert.equal(calls.length, 1);
  const { pageIndex, sigRect, placements, pfxPassword, signerName, reason } = calls[0].args;
  assert.deepEqual([pageIndex, pfxPassword, signerName, reason], [0, "pw", "", "Approved"]);
  assert.deepEqual(placements, [0, 1, 2].map((page_index) => ({ page_index, rect: sigRect })));
  assert.ok(Math.abs(sigRect[2] - sigRect[0] - 400 / SCALE) < 2 && Math.abs(sigRect[3] - sigRect[1] - 100 / SCALE) < 2, String(sigRect));
  // The request was used: a second drag signs nothing.
  await page.waitForFunction(() => document.querySelector("[data-tool]")?.getAttribute("data-tool") === "select");
  at = await onPage(page, 300, 600);
  await page.mouse.click(at.x, at.y);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal((await callsOf(host, "sign_with_pfx")).length, 1);

  await ribbon(page, "View Signatures");
  list = page.getByRole("dialog", { name: "Digital Signatures" });
  const digital = list.getByTestId("signature-entry").filter({ hasText: "Filter: adbe.pkcs7.detached" });
  await digital.waitFor();
  const text = await digital.textContent();
  for (const part of ["Certificate Details", "CN:Ann Signer", "Country:FR", "Issued by:Velora Test CA", "Reason: Approved", "✓ Signed"]) {
    assert.ok(text.includes(part), `${part} in ${text}`);
  }
  assert.ok(!text.includes("Org:"), text);
  await list.getByTestId("signature-entry").filter({ hasText: "Visual: Signature" }).getByText("Filter: Visual Stamp").waitFor();
  await page.screenshot({ path: artifact("signatures-list.png") });
  await button(list, "Close").click();

  const saved = await host.invoke("save_pdf_and_wait", {});
  assert.ok(!("error" in saved), saved.error);
  const report = spawnSync("pdfsig", ["-nocert", "-no-ocsp", path], { encoding: "utf8" });
  if (report.error) throw new Error(`pdfsig is needed for this test: ${report.error.message}`);
  assert.match(report.stdout, /Signature is Valid\./, report.stdout + report.stderr);

  // One signed byte changed (the first page's width): our check fails, and no green mark is shown.
  const bytes = readFileSync(path);
  const width = bytes.indexOf("0 0 612 792");
  assert.ok(width > 0);
  bytes[width + 6] = "3".charCodeAt(0);
  const tampered = join(dir, "tampered.pdf");
  writeFileSync(tampered, bytes);
  await handOver(host, tampered);
  await page.getByTestId("title-file").getByText("tampered.pdf — Velora").waitFor();
  // This time from the sidebar's signatures panel.
  const sidebar = page.getByTestId("sidebar");
  await button(sidebar, "Signatures").click();
  await button(sidebar, "View Signatures").click();
  list = page.getByRole("dialog", { name: "Digital Signatures" });
  const entry = list.getByTestId("signature-entry").filter({ hasText: "Filter: adbe.pkcs7.detached" });
  await entry.getByText("⚠ Not verified").waitFor();
  assert.equal(await list.getByText("✓ Signed").count(), 0);
  assert.deepEqual(problems, []);
});
