// The cloud browser and the cloud conflict against the real backend beside
// velora-fake-cloud, whose sign-in, Drive and browser stand-in it reaches
// through an endpoints file and the URL opener; the tokens go to a
// gnome-keyring of the host's own. Also the event a save's upload sends when
// someone else changed the cloud file: the Replace dialog, Cancel leaving
// everything and saying where the changes are, Replace overwriting.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makePdf, writePdf } from "./fixtures.mjs";
import {
  artifact, commands, handOver, needsCommands, openApp, openBrowser, recordToasts, startFakeCloud, startHost, tempDir,
  toastsShown, waitForLog,
} from "./harness.mjs";

const CLIENT_ID = "browser-test-client";
const CLIENT_SECRET = "browser-test-secret";
const CLOUD_COMMANDS = ["get_cloud_auth_status", "get_cloud_oauth_config", "cloud_auth_login", "cloud_auth_logout",
  "cloud_list_pdfs", "cloud_open_pdf", "get_cloud_source", "list_dms_pdfs"];
const SIGNED_IN = "Signed in to Google Drive.";
const NOVEMBER_2023 = 1700000000;

const toast = (page, text, type) => page.locator(`[role=status][data-toast-type=${type}]`).filter({ hasText: text });
const browserDialog = (page) => page.getByRole("dialog", { name: "Open from Google Drive" });

/**
 * The program's environment for the fake: its hosts in an endpoints file,
 * its browser stand-in as the URL opener, and the client id and secret
 * given (an empty one counts as none).
 */
function cloudEnv(dir, fake, { id = CLIENT_ID, secret = CLIENT_SECRET } = {}) {
  const endpoints = join(dir, "endpoints.json");
  writeFileSync(endpoints, JSON.stringify({
    google_auth_base: fake.base, google_token_base: fake.base, google_drive_base: fake.base,
  }));
  const opener = join(dir, "browser.sh");
  writeFileSync(opener, `#!/bin/sh\nexec '${process.env.VELORA_FAKE_CLOUD}' open "$1" >/dev/null 2>&1\n`, { mode: 0o755 });
  return {
    QUIRA_CLOUD_ENDPOINTS: endpoints, QUIRA_URL_OPENER: opener, QUIRA_GOOGLE_CLIENT_ID: id,
    QUIRA_GOOGLE_CLIENT_SECRET: secret,
  };
}

/** The host beside a fake that wants the client secret; the page with its toasts recorded. */
async function cloudWorld(t, { keyring = true, ...ids } = {}) {
  const dir = tempDir(t);
  const fake = await startFakeCloud(t);
  await fake.control("/fake/config", { google_client_secret: CLIENT_SECRET });
  const host = await startHost(t, { keyring, env: cloudEnv(dir, fake, ids) });
  if (!(await needsCommands(t, host, CLOUD_COMMANDS))) return null;
  const context = await openBrowser(t);
  await recordToasts(context);
  const { page, problems } = await openApp(context, host);
  await page.getByTestId("welcome").waitFor();
  return { dir, fake, host, page, problems };
}

async function openCloudBrowser(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Open from Google Drive");
  await page.keyboard.press("Enter");
  const dialog = browserDialog(page);
  await dialog.waitFor();
  return dialog;
}

const putDriveFile = (fake, id, name, bytes, modified) => fake.control("/fake/files", {
  provider: "google", id, name, content_base64: Buffer.from(bytes).toString("base64"), modified,
});

const fakeRequests = async (fake, path) => (await fake.requests()).filter((r) => r.target.startsWith(path));

/** Polls for up to 20 s: the sanitizer builds are slow. */
async function until(check, what) {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`never: ${what}`);
}

const listCalls = async (host) => (await host.log()).calls.filter((c) => c.cmd === "cloud_list_pdfs").map((c) => c.args);

test("without a client id the browser says so; the local tab lists the watch folders", async (t) => {
  const w = await cloudWorld(t, { keyring: false, id: "", secret: "" });
  if (!w) return;
  const { dir, host, page, problems } = w;
  let dialog = await openCloudBrowser(page);
  await dialog.getByText("Google Drive sign-in is not available in this build.").waitFor();
  await dialog.getByText("Google Drive sign-in is not configured in this build.").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Sign in with Google Drive" }).count(), 0);
  const box = await dialog.boundingBox();
  assert.equal(Math.round(box.width), 720, "the dialog is wider than the common 600 px");

  await dialog.getByRole("tab", { name: "Local folders" }).click();
  await dialog.getByText("No PDFs in watch folders. Add folders in Settings → DMS watch folders.").waitFor();
  assert.deepEqual((await host.log()).calls.filter((c) => c.cmd === "list_dms_pdfs").map((c) => c.args), [{ limit: 80 }]);

  const watched = join(dir, "Watched <b>folder</b>");
  mkdirSync(join(watched, "sub"), { recursive: true });
  const older = writePdf(join(watched, "older.pdf"), { pages: 1 });
  writePdf(join(watched, "sub", "<i>newer.PDF"), { pages: 2 });
  writeFileSync(join(watched, "notes.txt"), "not a PDF");
  utimesSync(older, NOVEMBER_2023, NOVEMBER_2023);
  const stored = (await host.invoke("get_app_settings")).ok;
  assert.deepEqual(await host.invoke("save_app_settings", { settings: { ...stored, dms_folders: ["  ", watched] } }),
    { ok: null });
  await dialog.getByRole("tab", { name: "Google Drive" }).click();
  await dialog.getByRole("tab", { name: "Local folders" }).click();
  const rows = dialog.getByTestId("local-files").getByRole("button");
  await rows.first().waitFor();
  assert.deepEqual(await rows.allInnerTexts(), [`<i>newer.PDF\n${watched}`, `older.pdf\n${watched}`]);
  assert.equal(await dialog.locator("b, i").count(), 0, "file and folder names are text");
  await page.screenshot({ path: artifact("cloud-local.png") });

  await rows.filter({ hasText: "older.pdf" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("title-file").filter({ hasText: "older.pdf" }).waitFor();

  // In the workspace the ribbon opens it; "Open Settings" leads on to the settings.
  await page.getByRole("button", { name: "Open Drive" }).first().click();
  dialog = browserDialog(page);
  await dialog.getByRole("button", { name: "Open Settings" }).click();
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  assert.equal(await browserDialog(page).count(), 0);
  assert.deepEqual(problems, []);
});

test("a client id without its secret: the warning, the hint, and a refused sign-in as text", async (t) => {
  const w = await cloudWorld(t, { secret: "" });
  if (!w) return;
  const { fake, page, problems } = w;
  const dialog = await openCloudBrowser(page);
  await dialog.getByText("This build is missing the embedded Google client secret. Contact support or add the " +
    "secret in Settings → Cloud sign-in.").waitFor();
  await dialog.getByText("Google Drive sign-in needs a client secret in Settings → Cloud sign-in.").waitFor();
  await dialog.getByText("Sign in with Google Drive to browse, edit, and save PDFs online.").waitFor();
  await dialog.getByText('Google may show an "unverified app" warning until Velora completes OAuth verification').waitFor();

  await fake.script({ route: "token", status: 401, body: { error: "invalid_request", error_description: "<b>no</b> secret" } });
  await dialog.getByRole("button", { name: "Sign in with Google Drive" }).click();
  await toast(page, "Opening browser for sign-in…", "info").waitFor();
  const error = dialog.getByTestId("sign-in-error");
  await error.waitFor();
  const text = await error.innerText();
  assert.match(text, /<b>no<\/b> secret/);
  assert.match(text, /Authorized redirect URIs:\nhttp:\/\/127\.0\.0\.1:38473\/callback$/, "line breaks are kept");
  assert.equal(await dialog.locator("b").count(), 0, "the backend's text is never markup");
  await toast(page, "<b>no</b> secret", "error").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Sign in with Google Drive" }).isEnabled(), true);
  assert.deepEqual(problems, []);
});

test("sign-in noticed by the poll, the Drive list and its search, a row opened", async (t) => {
  const w = await cloudWorld(t);
  if (!w) return;
  const { fake, host, page, problems } = w;
  const quarterly = makePdf({ pages: 2, title: "Quarterly" });
  await putDriveFile(fake, "g1", "Quarterly <i>report</i>.pdf", quarterly, NOVEMBER_2023);
  await putDriveFile(fake, "g2", "Older.pdf", quarterly, NOVEMBER_2023 - 86400 * 40);
  await fake.control("/fake/config", { accounts: { google: { emailAddress: "ada@example.com", displayName: "Ada" } } });

  const dialog = await openCloudBrowser(page);
  await dialog.getByText(`Google may show an "unverified app" warning`, { exact: false }).waitFor();
  assert.equal(await dialog.getByText("This build is missing the embedded Google client secret.", { exact: false }).count(), 0);

  // The page's token exchange is held back at the fake; meanwhile another
  // part of the program signs in, and the page's poll notices it.
  await fake.script({ route: "token", delay_ms: 10000 });
  await dialog.getByRole("button", { name: "Sign in with Google Drive" }).click();
  await dialog.getByRole("button", { name: "Completing sign-in…" }).waitFor();
  await dialog.getByText("Finish sign-in in your browser, then return here.").waitFor();
  await until(async () => (await fakeRequests(fake, "/token")).length === 1, "the page's token request");
  const beside = await host.invoke("cloud_auth_login", { provider: "google" });
  assert.equal(beside.ok?.google_connected, true, JSON.stringify(beside));
  await toast(page, SIGNED_IN, "success").waitFor();
  assert.equal((await fakeRequests(fake, "/drive/v3/about")).length, 1,
    "the poll showed the sign-in before the held token reply came back");
  assert.deepEqual((await toastsShown(page)).filter((s) => s.endsWith(SIGNED_IN)), [`success: ${SIGNED_IN}`]);

  const rows = dialog.getByTestId("drive-files").getByRole("button");
  await rows.first().waitFor();
  const november = await page.evaluate((s) => new Date(s * 1000).toLocaleDateString(), NOVEMBER_2023);
  const october = await page.evaluate((s) => new Date(s * 1000).toLocaleDateString(), NOVEMBER_2023 - 86400 * 40);
  assert.deepEqual(await rows.allInnerTexts(), [
    `Quarterly <i>report</i>.pdf\nGoogle Drive\n${november}`, `Older.pdf\nGoogle Drive\n${october}`,
  ]);
  assert.equal(await dialog.locator("i").count(), 0, "a file name is text");
  assert.deepEqual((await listCalls(host))[0], { provider: "google", query: null, limit: 60 });

  // The held reply arrives: the command's own answer says it again.
  await until(async () => (await fakeRequests(fake, "/drive/v3/about")).length === 2, "the page's account look-up");
  await until(async () => (await toastsShown(page)).filter((s) => s === `success: ${SIGNED_IN}`).length === 2,
    "the second sign-in toast");
  await dialog.getByText("ada@example.com").waitFor();
  await page.screenshot({ path: artifact("cloud-drive.png") });

  // Search: trimmed, blank as null; an entry without a time shows "—".
  await fake.script({ route: "list", body: { files: [{ id: "g3", name: "Undated q.pdf", size: "10" }] } });
  const search = dialog.getByPlaceholder("Search PDFs…");
  await search.fill("  q  ");
  await search.press("Enter");
  await dialog.getByText("Undated q.pdf").waitFor();
  assert.deepEqual(await rows.allInnerTexts(), ["Undated q.pdf\nGoogle Drive\n—"]);
  await search.fill("   ");
  await dialog.getByRole("button", { name: "Search", exact: true }).click();
  await dialog.getByText("Older.pdf").waitFor();
  assert.deepEqual((await listCalls(host)).slice(-2).map((a) => a.query), ["q", null]);

  await fake.script({ route: "list", status: 500, body: "quota <b>exceeded</b>" });
  await dialog.getByRole("button", { name: "Search", exact: true }).click();
  await toast(page, "Google Drive list failed: quota <b>exceeded</b>", "error").waitFor();
  await dialog.getByText("No PDFs found.").waitFor();
  await dialog.getByRole("button", { name: "Search", exact: true }).click();
  await rows.first().waitFor();

  // A row: the dialog closes at once and the root opens the file.
  await rows.filter({ hasText: "Quarterly" }).click();
  await toast(page, "Downloading Quarterly <i>report</i>.pdf…", "info").waitFor();
  await browserDialog(page).waitFor({ state: "detached" });
  await toast(page, "Opened from cloud: Quarterly <i>report</i>.pdf", "success").waitFor();
  await page.getByTestId("title-file").waitFor();
  const open = (await host.log()).calls.filter((c) => c.cmd === "cloud_open_pdf").map((c) => c.args);
  assert.deepEqual(open, [{ provider: "google", fileId: "g1", fileName: "Quarterly <i>report</i>.pdf", forceRefresh: true }]);
  const source = (await host.invoke("get_cloud_source")).ok;
  assert.deepEqual([source.provider, source.file_id, source.file_name, source.remote_modified],
    ["google", "g1", "Quarterly <i>report</i>.pdf", NOVEMBER_2023]);
  const info = (await host.invoke("get_doc_info")).ok;
  const recent = (await host.invoke("get_recent_files")).ok;
  assert.equal(recent[0].path, info.file_path);
  assert.equal(recent[0].name, "Quarterly <i>report</i>.pdf");
  assert.equal(await page.getByRole("button", { name: "Save to Cloud" }).first().isEnabled(), true);

  // Signing out from the workspace's ribbon.
  await page.getByRole("button", { name: "Open Drive" }).first().click();
  await browserDialog(page).getByRole("button", { name: "Sign out" }).click();
  await toast(page, "Signed out of Google Drive.", "info").waitFor();
  await browserDialog(page).getByRole("button", { name: "Sign in with Google Drive" }).waitFor();
  assert.equal((await host.invoke("get_cloud_auth_status")).ok.google_connected, false);
  assert.deepEqual(problems, []);
});

const driveBytes = async (fake, id) =>
  Buffer.from((await fake.control(`/fake/files?provider=google&id=${id}`)).content_base64, "base64");

test("a save over a file changed on the Drive: Cancel keeps the Drive's bytes, Replace sends ours", async (t) => {
  const w = await cloudWorld(t);
  if (!w) return;
  const { fake, host, page, problems } = w;
  const theirs = makePdf({ pages: 1, title: "Theirs" });
  await putDriveFile(fake, "g1", "shared.pdf", theirs, NOVEMBER_2023);
  const dialog = await openCloudBrowser(page);
  await dialog.getByRole("button", { name: "Sign in with Google Drive" }).click();
  await dialog.getByTestId("drive-files").getByRole("button", { name: /shared\.pdf/ }).click();
  await toast(page, "Opened from cloud: shared.pdf", "success").waitFor();
  const local = (await host.invoke("get_doc_info")).ok.file_path;
  assert.deepEqual(await host.invoke("set_metadata", { key: "Title", value: "Ours" }), { ok: null });

  const save = async () => {
    await page.keyboard.press("Control+s");
    const replace = page.getByRole("dialog", { name: "Replace the file on Google Drive?" });
    await replace.waitFor();
    return replace;
  };
  await fake.control("/fake/touch", { provider: "google", id: "g1" });
  let replace = await save();
  await replace.getByRole("button", { name: "Cancel" }).click();
  await toast(page, `Your changes stay saved at ${local}.`, "info").waitFor();
  assert.ok((await driveBytes(fake, "g1")).equals(theirs), "Cancel leaves the Drive's own bytes");
  const ours = readFileSync(local);
  assert.ok(!ours.equals(theirs), "the saved copy differs from the Drive's");

  replace = await save();
  await replace.getByRole("button", { name: "Replace" }).click();
  await toast(page, "Uploaded to Google Drive", "success").waitFor();
  assert.ok((await driveBytes(fake, "g1")).equals(readFileSync(local)), "Replace puts the local bytes on the Drive");
  assert.deepEqual(problems, []);
});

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
