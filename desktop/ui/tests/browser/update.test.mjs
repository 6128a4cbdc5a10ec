// Software Update: the phases against scripted answers and events (the
// start-up toast, an offer shown without a second check, up to date, a
// failed check, a failed install, nothing left to install), a build
// without the maker's key whose check fails and says why, and the real
// updater of the test host against a manifest and package served on
// 127.0.0.1 by this test, signed by minisign: progress, a cancelled
// download that changes nothing, and an install that relaunches.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { artifact, cannotRun, openApp, openBrowser, startHost, tempDir } from "./harness.mjs";

const toast = (page, text) => page.getByRole("status").filter({ hasText: text });
const updateDialog = (page) => page.getByRole("dialog", { name: "Software Update" });
const phase = (dialog) => dialog.getAttribute("data-phase");
const PLATFORM = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;
const OFFER = {
  available: true, currentVersion: "0.3.17", version: "0.3.18", date: "2026-12-01T10:00:00Z",
  body: "Faster pages\nFewer <b>bugs</b>", rawJson: "{}",
};

async function openUpdates(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Check for Updates");
  await page.keyboard.press("Enter");
  const dialog = updateDialog(page);
  await dialog.waitFor();
  return dialog;
}

async function waitForPhase(dialog, want) {
  await dialog.page().waitForFunction((name) =>
    document.querySelector('[role=dialog][aria-label="Software Update"]')?.getAttribute("data-phase") === name, want);
}

/**
 * The interface over the recorder: the updater's checks answer in turn, and
 * the install sends `events` before it gives `installAnswer`, as the shell does.
 */
async function recorded(t, { checks, events = [], installAnswer = { value: null } }) {
  const host = await startHost(t);
  const page = await (await openBrowser(t)).newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(m.text()); });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript(({ checks, events, installAnswer }) => {
    const script = {
      answers: {
        get_recent_files: { value: [] }, get_startup_file: { value: null }, get_tabs: { value: [] },
        "shell:app.version": { value: "0.3.17" }, "shell:updater.check": checks,
        "shell:updater.cancel": { value: null }, "shell:process.restart": { value: null },
      },
    };
    Object.defineProperty(script.answers, "shell:updater.download_and_install", {
      enumerable: true,
      get() {
        for (const event of events) script.emit("shell:updater-progress", event);
        return installAnswer;
      },
    });
    window.__VELORA_RECORDER__ = script;
  }, { checks, events, installAnswer });
  const started = Date.now();
  await page.goto(host.url);
  await page.getByTestId("welcome").waitFor();
  const calls = (cmd) => page.evaluate((name) => window.__VELORA_RECORDER__.calls.filter((c) => c.cmd === name).length, cmd);
  return { page, problems, calls, started };
}

test("an update found at start-up: the toast after 2 s, the offer shown at once, the install relaunches", async (t) => {
  const { page, problems, calls, started } = await recorded(t, {
    checks: { value: OFFER },
    events: [{ event: "Started", data: { contentLength: 12582912 } }, { event: "Progress", data: { chunkLength: 1572864 } },
      { event: "Finished", data: {} }],
  });
  await toast(page, "Velora 0.3.18 is available").waitFor();
  assert.ok(Date.now() - started >= 2000, "the start-up check waits 2000 ms");
  assert.equal(await page.getByRole("status").filter({ hasText: "Velora 0.3.18 is available" }).getAttribute("data-toast-type"), "info");

  const dialog = await openUpdates(page);
  assert.equal(await phase(dialog), "available");
  assert.equal(await calls("shell:updater.check"), 1, "the start-up result is shown without a second check");
  await dialog.getByText("A new version is available").waitFor();
  const versions = await dialog.getByTestId("update-versions").textContent();
  assert.match(versions, /^0\.3\.17 → 0\.3\.18 · \S+/);
  const notes = dialog.getByTestId("update-notes");
  assert.equal(await notes.innerText(), "Faster pages\nFewer <b>bugs</b>", "notes keep their lines and show as text");
  assert.equal(await notes.locator("b").count(), 0);

  await dialog.getByRole("button", { name: "Download & Install" }).click();
  await waitForPhase(dialog, "installing");
  await dialog.getByText("Installing update…").waitFor();
  await dialog.getByText("The app will relaunch automatically when ready.").waitFor();
  assert.equal(await calls("shell:updater.check"), 2, "the install checks again");
  assert.equal(await calls("shell:process.restart"), 1);
  assert.equal(await dialog.getByRole("button", { name: "Close" }).isDisabled(), true);
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.equal(await updateDialog(page).count(), 1, "neither Escape nor a click outside closes it while installing");
  assert.deepEqual(problems, []);
});

test("up to date, a failed check, a failed install and nothing left to install", async (t) => {
  const { page, problems, calls } = await recorded(t, {
    checks: [
      { error: "Could not check for updates: Couldn't connect to server" }, // start-up: shows nothing
      { value: null }, // dialog 1
      { error: "Could not check for updates: HTTP 500" }, // dialog 2
      { value: OFFER }, { value: OFFER }, // dialog 3 and its install
      { value: OFFER }, { value: null }, // dialog 4, whose install finds nothing
    ],
    events: [{ event: "Started" }, { event: "Progress", data: { chunkLength: 100 } }],
    installAnswer: { error: "The update was signed with another key" },
  });
  for (let i = 0; i < 100 && (await calls("shell:updater.check")) < 1; i++) await page.waitForTimeout(50);
  assert.equal(await calls("shell:updater.check"), 1, "the start-up check ran");
  await page.waitForTimeout(300);
  assert.equal(await page.getByRole("status").count(), 0, "a failed start-up check shows nothing");

  let dialog = await openUpdates(page);
  await dialog.getByText("Velora is up to date").waitFor();
  await dialog.getByText("Version 0.3.17").waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();

  dialog = await openUpdates(page);
  await waitForPhase(dialog, "error");
  await dialog.getByText("Update failed").waitFor();
  // The failure says why on a line of its own.
  assert.equal(await dialog.getByTestId("update-error").textContent(),
    "Could not check for updates. Please try again later.\nCould not check for updates: HTTP 500");
  await dialog.getByRole("button", { name: "Close" }).last().click();

  dialog = await openUpdates(page);
  await waitForPhase(dialog, "available");
  await dialog.getByRole("button", { name: "Download & Install" }).click();
  await waitForPhase(dialog, "error");
  assert.equal(await dialog.getByTestId("update-error").textContent(), "The update was signed with another key");
  await toast(page, "Update failed: The update was signed with another key").waitFor();
  assert.equal(await calls("shell:process.restart"), 0);
  await page.keyboard.press("Escape");
  await updateDialog(page).waitFor({ state: "detached" });

  dialog = await openUpdates(page);
  await waitForPhase(dialog, "available");
  await dialog.getByRole("button", { name: "Download & Install" }).click();
  await waitForPhase(dialog, "uptodate");
  assert.equal(await dialog.getByRole("button", { name: "Close" }).isEnabled(), true, "the dialog can be closed again");
  assert.equal(await calls("shell:updater.download_and_install"), 1);
  assert.deepEqual(problems, []);
});

function run(command, args) {
  const result = spawnSync(command, args, { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${result.stderr || result.error}`);
}

/**
 * The maker's server: a key made by minisign, a package signed for 0.3.18 on
 * this platform, the manifest, and the package sent whole, or its first half
 * and then nothing until `release` (while `holdNext` is set).
 */
async function makerServer(t, dir) {
  let package_ = "";
  for (let i = 0; package_.length < 300_000; i++) package_ += `new velora build, line ${i}\n`;
  writeFileSync(join(dir, "velora.new"), package_);
  run("minisign", ["-G", "-f", "-W", "-p", join(dir, "maker.pub"), "-s", join(dir, "maker.key")]);
  run("minisign", ["-S", "-s", join(dir, "maker.key"), "-m", join(dir, "velora.new"), "-x", join(dir, "velora.minisig"),
    "-t", `velora 0.3.18 ${PLATFORM}`]);
  const base64 = (file) => readFileSync(join(dir, file)).toString("base64");
  const server = { holdNext: false, requests: [], publicKey: base64("maker.pub"), package: package_ };
  const http = createServer((request, response) => {
    server.requests.push(request.url);
    const origin = `http://127.0.0.1:${http.address().port}`;
    if (request.url === "/downloads/releases/latest.json") {
      response.setHeader("Content-Type", "application/json");
      response.end(JSON.stringify({
        version: "0.3.18", notes: "Faster pages", pub_date: "2026-12-01T10:00:00Z",
        platforms: { [PLATFORM]: { url: `${origin}/velora`, signature: base64("velora.minisig") } },
      }));
    } else if (request.url === "/velora") {
      response.setHeader("Content-Length", package_.length);
      if (!server.holdNext) return response.end(package_);
      server.holdNext = false;
      response.write(package_.slice(0, package_.length / 2));
      response.on("close", () => response.destroy());
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((resolve) => http.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => { http.closeAllConnections(); http.close(resolve); }));
  server.endpoint = `http://127.0.0.1:${http.address().port}/downloads/releases/latest.json`;
  return server;
}

test("the real updater of a build without the maker's key says the check failed and why", async (t) => {
  const host = await startHost(t);
  const { page, problems } = await openApp(await openBrowser(t), host);
  const dialog = await openUpdates(page);
  await waitForPhase(dialog, "error");
  assert.equal(await dialog.getByText("Velora is up to date").count(), 0);
  assert.equal(await dialog.getByTestId("update-error").textContent(),
    "Could not check for updates. Please try again later.\nUpdates are not enabled in this build");
  await page.screenshot({ path: artifact("update-not-enabled.png") });
  assert.deepEqual(problems, []);
});

test("the real updater: start-up offer, progress, a cancelled download, then the install", async (t) => {
  if (spawnSync("minisign", ["-v"]).error) return cannotRun(t, "minisign is not installed");
  const dir = tempDir(t);
  const folder = tempDir(t, "velora-install-");
  const target = join(folder, "velora");
  writeFileSync(target, "old program");
  const maker = await makerServer(t, dir);
  const host = await startHost(t, { env: {
    QUIRA_UPDATE_ENDPOINT: maker.endpoint, QUIRA_UPDATE_PUBLIC_KEY: maker.publicKey, QUIRA_UPDATE_TARGET: target,
  } });
  const { page, problems } = await openApp(await openBrowser(t), host);
  await toast(page, "Velora 0.3.18 is available").waitFor();
  const dialog = await openUpdates(page);
  assert.equal(await phase(dialog), "available");
  await dialog.getByText("Faster pages").waitFor();

  maker.holdNext = true;
  await dialog.getByRole("button", { name: "Download & Install" }).click();
  const progress = dialog.getByTestId("update-progress");
  await page.waitForFunction(() =>
    document.querySelector("[data-testid=update-progress]")?.textContent === "146.5 KB / 293.0 KB (50%)");
  assert.equal(await phase(dialog), "downloading");
  assert.equal(await dialog.getByRole("progressbar").getAttribute("aria-valuenow"), "50");
  assert.equal(await dialog.getByRole("button", { name: "Close" }).isDisabled(), true);
  await page.keyboard.press("Escape");
  assert.equal(await updateDialog(page).count(), 1, "Escape does not close it while downloading");

  await dialog.getByRole("button", { name: "Cancel" }).click();
  await waitForPhase(dialog, "available");
  assert.equal(await progress.count(), 0);
  assert.equal(readFileSync(target, "utf8"), "old program", "a cancelled download changes nothing");
  assert.deepEqual(readdirSync(folder), ["velora"], "and leaves no temporary file");

  await dialog.getByRole("button", { name: "Download & Install" }).click();
  await waitForPhase(dialog, "installing");
  await dialog.getByText("The app will relaunch automatically when ready.").waitFor();
  for (let i = 0; i < 100 && (await host.log()).restarts < 1; i++) await page.waitForTimeout(50);
  assert.equal((await host.log()).restarts, 1, "the application relaunches once installed");
  assert.equal(readFileSync(target, "utf8"), maker.package);
  assert.deepEqual(readdirSync(folder), ["velora"]);
  assert.deepEqual(maker.requests.filter((r) => r === "/velora").length, 2);
  assert.deepEqual(problems, []);
});
