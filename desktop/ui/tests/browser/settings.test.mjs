// The settings dialog: against the real backend (folders, sync, save, the
// fields it does not show kept, a refused save) and against the recorder
// with scripted answers and events (the sign-in override, the model-pack
// status and its download, the subscription ending with the dialog).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { needsCommands, openApp, openBrowser, startHost, tempDir } from "./harness.mjs";

const MASK = "••••••••";
const toast = (page, text) => page.getByRole("status").filter({ hasText: text });

async function openSettings(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Settings");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor();
  return dialog;
}

test("folders, sync and save against the real backend", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t, { keyring: true });
  if (!(await needsCommands(t, host, ["get_app_settings", "save_app_settings", "sync_recent_now",
    "get_paddle_ocr_status", "get_cloud_oauth_config"]))) return;
  const stored = await host.invoke("get_app_settings");
  const preset = await host.invoke("save_app_settings", { settings: {
    ...stored.ok, azure_ocr_key: "az-secret", google_oauth_client_secret: "g-secret",
    microsoft_oauth_client_id: "ms-client", dms_folders: ["/srv/dms/a"],
  } });
  assert.deepEqual(preset, { ok: null });
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const dialog = await openSettings(page);
  await dialog.getByText("/srv/dms/a").waitFor();
  assert.equal(await dialog.getByLabel("Sync folder").inputValue(), "(not set)");
  assert.equal(await dialog.getByLabel("Enable cloud sync").isChecked(), false);
  assert.equal(await dialog.getByRole("button", { name: "Sync now" }).isDisabled(), true);

  const sync = join(dir, "Sync <i>folder");
  mkdirSync(sync);
  await host.scriptDialogs({ open: [sync, "/srv/dms/a", "/srv/dms/b"] });
  await dialog.getByRole("button", { name: "Browse…" }).click();
  await page.waitForFunction((want) => document.querySelector('[aria-label="Sync folder"]')?.value === want, sync);
  assert.equal(await dialog.getByLabel("Enable cloud sync").isChecked(), true, "choosing a folder ticks sync");
  assert.equal(await dialog.locator("i").count(), 0, "a folder name is text");
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await dialog.getByRole("button", { name: "Add folder…" }).click();
  await dialog.getByText("/srv/dms/b").waitFor();
  assert.deepEqual(await dialog.getByTestId("dms-folders").locator("span").allTextContents(), ["/srv/dms/a", "/srv/dms/b"],
    "a folder listed already is not added again");
  await dialog.getByTestId("dms-folders").locator("li").filter({ hasText: "/srv/dms/a" })
    .getByRole("button", { name: "Remove" }).click();
  assert.deepEqual(await dialog.getByTestId("dms-folders").locator("span").allTextContents(), ["/srv/dms/b"]);
  const asked = (await host.log()).dialogs.map((d) => d.options.title);
  assert.deepEqual(asked, ["Choose cloud sync folder", "Add DMS watch folder", "Add DMS watch folder"]);

  // The backend syncs by the saved settings, where sync is still off.
  await dialog.getByRole("button", { name: "Sync now" }).click();
  await toast(page, "Cloud sync is disabled or no sync folder is configured.").waitFor();

  await dialog.getByRole("radio", { name: "Azure Document Intelligence (cloud)" }).check();
  assert.equal(await dialog.getByLabel("Azure API key").inputValue(), MASK);
  await dialog.getByRole("button", { name: "Save" }).click();
  await toast(page, "Settings saved.").waitFor();
  await dialog.waitFor({ state: "detached" });
  const saved = (await host.invoke("get_app_settings")).ok;
  assert.deepEqual(saved, { ...stored.ok, ocr_engine: "azure", sync_enabled: true, sync_folder: sync,
    dms_folders: ["/srv/dms/b"], azure_ocr_key: MASK, google_oauth_client_secret: MASK,
    microsoft_oauth_client_id: "ms-client" });
  assert.deepEqual(problems, []);
});

test("a refused save keeps the dialog open", async (t) => {
  const host = await startHost(t); // no secret store: a changed key is refused
  if (!(await needsCommands(t, host, ["get_app_settings", "save_app_settings"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const dialog = await openSettings(page);
  await dialog.getByRole("radio", { name: "Azure Document Intelligence (cloud)" }).check();
  await dialog.getByLabel("Azure API key").fill("az-new");
  await dialog.getByRole("button", { name: "Save" }).click();
  await toast(page, "No secret store is available, so the cloud OCR key was not saved; the other settings were saved.").waitFor();
  assert.equal(await dialog.isVisible(), true);
  assert.equal(await dialog.getByRole("button", { name: "Save" }).isEnabled(), true);
  assert.deepEqual(problems, []);
});

const RECORDED_SETTINGS = {
  ocr_engine: "paddle", sync_enabled: false, sync_folder: "", dms_folders: [], azure_ocr_endpoint: "",
  azure_ocr_key: "", google_oauth_client_id: "stored-client", google_oauth_client_secret: MASK,
  microsoft_oauth_client_id: "", paddle_model_base_url: "https://models.example/", paddle_dict_base_url: "https://dict.example/",
};

/** The interface over the in-page recorder, with these answers. */
async function recorded(t, answers) {
  const host = await startHost(t);
  const context = await openBrowser(t);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(m.text()); });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript((script) => { window.__VELORA_RECORDER__ = script; }, {
    answers: {
      get_recent_files: { value: [] }, get_startup_file: { value: null }, get_tabs: { value: [] },
      get_app_settings: { value: RECORDED_SETTINGS }, save_app_settings: { value: null }, ...answers,
    },
  });
  await page.goto(host.url);
  await page.getByTestId("welcome").waitFor();
  const calls = (cmd) => page.evaluate((name) => window.__VELORA_RECORDER__.calls.filter((c) => c.cmd === name), cmd);
  const emit = (payload) => page.evaluate((p) => window.__VELORA_RECORDER__.emit("paddle-ocr-download", p), payload);
  return { page, problems, calls, emit };
}

const NOT_INSTALLED = { value: { installed: false, models_dir: "/m", missing: ["det.onnx"], message: "Paddle OCR models are missing." } };
const INSTALLED = { value: { installed: true, models_dir: "/m", missing: [], message: "Paddle OCR engine pack is installed." } };

test("the sign-in override follows the built-in client; the pack downloads", async (t) => {
  const { page, problems, calls, emit } = await recorded(t, {
    get_cloud_oauth_config: { value: { google_builtin_ready: true } },
    get_paddle_ocr_status: [NOT_INSTALLED, INSTALLED],
    download_paddle_ocr_pack: { value: null },
  });
  let dialog = await openSettings(page);
  const box = dialog.getByTestId("paddle-status");
  await box.getByText("Paddle OCR models are missing.").waitFor();
  assert.match(await box.getAttribute("class"), /amber/);
  assert.equal(await dialog.getByText("Google Drive sign-in (advanced)").count(), 0, "a ready built-in client hides it");
  await dialog.getByRole("button", { name: "Download Paddle OCR pack (~15 MB)" }).click();
  await dialog.getByText("Starting download…").waitFor();
  await emit({ current: 1, total: 3, file: "det.onnx", status: "downloading" });
  await dialog.getByText("Downloading det.onnx (1/3)…").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Downloading…" }).isDisabled(), true);
  await emit({ current: 3, total: 3, file: "", status: "done" });
  await toast(page, "Paddle OCR engine pack installed.").waitFor();
  await box.getByText("Paddle OCR engine pack is installed.").waitFor();
  assert.match(await box.getAttribute("class"), /green/);
  assert.equal((await calls("get_paddle_ocr_status")).length, 2, "the status is reloaded");

  await dialog.getByRole("button", { name: "Save" }).click();
  await toast(page, "Settings saved.").waitFor();
  assert.deepEqual((await calls("save_app_settings")).map((c) => c.args.settings), [RECORDED_SETTINGS],
    "the hidden override goes back as loaded");

  // Closed, the dialog follows no event.
  await dialog.waitFor({ state: "detached" });
  await emit({ current: 2, total: 3, file: "rec.onnx", status: "downloading" });
  await emit({ current: 3, total: 3, file: "", status: "done" });
  assert.equal((await calls("get_paddle_ocr_status")).length, 2);
  assert.equal(await toast(page, "Paddle OCR engine pack installed.").count() <= 1, true);
  dialog = await openSettings(page);
  await dialog.getByText("Paddle OCR engine pack is installed.").waitFor();
  assert.deepEqual(problems, []);
});

test("without the sign-in configuration the override shows; a failed download can be retried", async (t) => {
  const { page, problems, calls } = await recorded(t, {
    get_cloud_oauth_config: { error: "not loaded" },
    get_paddle_ocr_status: NOT_INSTALLED,
    download_paddle_ocr_pack: { error: "Download failed: 503 Service Unavailable" },
  });
  const dialog = await openSettings(page);
  await dialog.getByText("Google Drive sign-in (advanced)").waitFor();
  assert.equal(await dialog.getByLabel("Google OAuth client ID (optional override)").inputValue(), "stored-client");
  const download = dialog.getByRole("button", { name: "Download Paddle OCR pack (~15 MB)" });
  await download.click();
  await toast(page, "Download failed: 503 Service Unavailable").waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll("button")]
    .some((b) => b.textContent === "Download Paddle OCR pack (~15 MB)" && !b.disabled));
  assert.equal(await dialog.getByText("Starting download…").count(), 0);
  assert.equal((await calls("download_paddle_ocr_pack")).length, 1);
  assert.deepEqual(problems, []);
});
