// The browser tests' world: the loopback test host around the real
// dispatcher, and Debian's chromium driven headless by playwright-core.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const ARTIFACTS = join(here, "artifacts");
const CHROMIUM = process.env.VELORA_CHROMIUM ?? "/usr/bin/chromium";

function required(name) {
  const value = process.env[name];
  if (!value || !existsSync(value)) {
    throw new Error(`${name} must name an existing path (the test host and the built interface); got ${value}`);
  }
  return value;
}

/** A fresh folder removed when the test ends. */
export function tempDir(t, prefix = "velora-ui-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// How long a host may take to leave once its input closes before it is
// killed: a host left running would hold the test file open for ever.
const HOST_EXIT_MS = 10_000;

// The host inside a private session bus with an unlocked gnome-keyring, as
// the settings' Secret Service tests run: secrets then reach a real store.
const KEYRING_SHELL =
  "printf velora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$1\"";

/**
 * Starts a test host with its own data folders, which are removed only once
 * the host has ended (it may still be writing its settings until then).
 * Options: `keyring` (a Secret Service of its own), `env` (more variables).
 */
export async function startHost(t, { keyring = false, env = {} } = {}) {
  const program = required("VELORA_TEST_HOST");
  const dist = required("VELORA_UI_DIST");
  const home = mkdtempSync(join(tmpdir(), "velora-home-"));
  const [command, args] = keyring
    ? ["dbus-run-session", ["--", "sh", "-c", KEYRING_SHELL, program, dist]]
    : [program, [dist]];
  const child = spawn(command, args, {
    stdio: ["pipe", "pipe", "inherit"],
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      // Where captures and exports land by default: never a folder shared by tests.
      XDG_DOCUMENTS_DIR: join(home, "Documents"),
      ...env,
    },
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  t.after(async () => {
    child.stdin.end();
    const killer = setTimeout(() => child.kill("SIGKILL"), HOST_EXIT_MS);
    await exited;
    clearTimeout(killer);
    rmSync(home, { recursive: true, force: true });
  });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`test host exited with ${code} before it was ready`)));
  });
  const { port, token } = JSON.parse(first);
  const origin = `http://127.0.0.1:${port}`;
  // One connection per call: the host's server waits out an idle kept-alive
  // connection (seconds) before it can stop at the end of each test.
  const headers = { "Content-Type": "application/json", "X-Host-Token": token, Connection: "close" };
  const post = async (path, body) => (await fetch(origin + path, { method: "POST", headers, body: JSON.stringify(body) })).json();
  return {
    url: `${origin}/?hostToken=${token}`,
    home,
    /** Calls a command as another part of the program would, beside the page. */
    invoke: (cmd, args = {}) => post("/ipc/invoke", { cmd, args }),
    emit: (name, payload = null) => post("/host/emit", { name, payload }),
    /** Hands files over as a launch of the program with these arguments would. */
    launch: (args) => post("/host/launch", { args }),
    scriptDialogs: (script) => post("/host/dialogs", script),
    /** Asks for a native dialog as the page does; the scripted answer comes back. */
    askDialog: (kind, options = {}) => post("/ipc/dialog", { kind, options }),
    log: async () => (await fetch(`${origin}/host/log`, { headers })).json(),
    bound: async () => (await fetch(`${origin}/host/bound`, { headers })).json(),
  };
}

/**
 * velora-fake-cloud (the cloud and AI services on 127.0.0.1) for one test:
 * its base address, its script and log controls. It stops with the test.
 */
export async function startFakeCloud(t) {
  const child = spawn(required("VELORA_FAKE_CLOUD"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  t.after(async () => {
    child.stdin.end();
    await exited;
  });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`velora-fake-cloud exited with ${code} before it was ready`)));
  });
  const base = `http://127.0.0.1:${JSON.parse(first).port}`;
  const control = async (path, body) => {
    const reply = await fetch(base + path, body === undefined ? { headers: { Connection: "close" } } : {
      method: "POST", headers: { "Content-Type": "application/json", Connection: "close" }, body: JSON.stringify(body),
    });
    return reply.json();
  };
  return {
    base,
    /** The next answer of a route (status, body, delay_ms, ...). */
    script: (answer) => control("/fake/script", answer),
    /** Another control route: GET without a body, else POST (files, touch, config, ...). */
    control,
    /** The requests that came in, control requests left out. */
    requests: async () => (await control("/fake/log")).requests,
    audio: async () => Buffer.from(await (await fetch(`${base}/fake/audio`, { headers: { Connection: "close" } })).arrayBuffer()),
  };
}

/**
 * A test that cannot run here. Under CI (CI=true) that is a failure, since
 * node --test counts a skip as a pass and a lost binding would go unnoticed;
 * elsewhere the test is skipped and the reason printed. Returns false.
 */
export function cannotRun(t, reason) {
  if (process.env.CI === "true") throw new Error(`cannot run under CI: ${reason}`);
  console.log(`# skipped ${t.name}: ${reason}`);
  t.skip(reason);
  return false;
}

let browser = null;
after(async () => {
  if (browser) await (await browser).close();
});

/**
 * A fresh browser context (own storage) in the file's headless chromium,
 * which runs on a fresh profile folder of its own.
 */
export async function openBrowser(t) {
  browser ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
    ],
  });
  const context = await (await browser).newContext({ viewport: { width: 1280, height: 800 } });
  t.after(() => context.close());
  return context;
}

/**
 * Keeps, in the pages of this context, every toast that appears as
 * "{type}: {text}" in `window.__toastsShown`; read with `toastsShown`.
 * Toasts go after 3.5 s, so a test that asks whether one came twice reads
 * this log. A change between welcome screen and workspace shows the toasts
 * still up once more.
 */
export async function recordToasts(context) {
  await context.addInitScript(() => {
    const shown = (window.__toastsShown = []);
    const toastsIn = (node) => (node.matches("[role=status]") ? [node] : [...node.querySelectorAll("[role=status]")]);
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (!(node instanceof HTMLElement)) continue;
          for (const toast of toastsIn(node)) {
            shown.push(`${toast.dataset.toastType}: ${toast.querySelector("[data-toast-text]")?.textContent ?? ""}`);
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

export const toastsShown = (page) => page.evaluate(() => window.__toastsShown);

/** Opens the interface from the host; resolves once the root has rendered. */
export async function openApp(context, host) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(host.url);
  await page.waitForSelector("#root > *");
  return { page, problems };
}

/** Waits until the host's call log satisfies the check, polling briefly. */
export async function waitForLog(host, check, what) {
  for (let i = 0; i < 100; i++) {
    const log = await host.log();
    if (check(log)) return log;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the host's log never showed ${what}: ${JSON.stringify((await host.log()).calls.map((c) => c.cmd))}`);
}

/**
 * Whether the backend binds every named command; when not, the test cannot
 * run (a failure under CI), and the missing names are reported.
 */
export async function needsCommands(t, host, names) {
  const bound = new Set(await host.bound());
  const missing = names.filter((name) => !bound.has(name));
  if (missing.length) return cannotRun(t, `the backend does not bind ${missing.join(", ")}`);
  return true;
}

export function commands(log) {
  return log.calls.map((call) => call.cmd);
}

export function artifact(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return join(ARTIFACTS, name);
}

/**
 * Hands a file to the running program as a second launch does: it waits in
 * the start-up slot and is announced by event, so the page takes it whether
 * or not it is already following the hand-over events. Returns after the
 * second announcement (500 ms later), so it cannot follow a later hand-over.
 */
export async function handOver(host, path) {
  const reply = await host.launch([path]);
  if ("error" in reply) throw new Error(`the hand-over failed: ${reply.error}`);
  await new Promise((resolve) => setTimeout(resolve, 600));
}

/** The page image's pixel (x, y) on screen, scrolled into view. */
export async function onPage(page, x, y) {
  await page.getByTestId("page-view").evaluate((view, [px, py]) => {
    const image = view.querySelector("[data-testid=page-image]").getBoundingClientRect();
    const frame = view.getBoundingClientRect();
    view.scrollLeft += image.left + px - (frame.left + 100);
    view.scrollTop += image.top + py - (frame.top + 100);
  }, [x, y]);
  const box = await page.getByTestId("page-image").boundingBox();
  return { x: box.x + x, y: box.y + y };
}

/** A stroke across the signature wizard's drawing pad (640 x 200 pad units). */
export async function drawStroke(page, wizard) {
  const pad = wizard.getByLabel("Signature drawing pad");
  const box = await pad.boundingBox();
  const at = (x, y) => [box.x + (x / 640) * box.width, box.y + (y / 200) * box.height];
  await page.mouse.move(...at(100, 60));
  await page.mouse.down();
  for (const [x, y] of [[200, 100], [300, 40], [400, 110], [520, 70]]) await page.mouse.move(...at(x, y), { steps: 4 });
  await page.mouse.up();
}
