// The AI assistant panel against the real backend and velora-fake-cloud as
// every AI service, the key kept by a real Secret Service: a summary while
// the service waits, the key check, the chat's page fields, a refused
// request, an image, the podcast through the save dialog, copying, an
// answer that looks like markup and a very long answer.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, handOver, needsCommands, openApp, openBrowser, startFakeCloud, startHost, tempDir, waitForLog,
} from "./harness.mjs";

const AI_COMMANDS = ["get_ai_settings", "save_ai_settings", "ai_summarize", "ai_chat", "ai_generate_image",
  "ai_text_to_speech"];
const DEFAULT_PROMPT = "Summarize this document concisely, highlighting key points.";

const toast = (page, text) => page.getByRole("status").filter({ hasText: text });
const aiBodies = async (fake) => (await fake.requests()).filter((r) => r.target.startsWith("/v1"));

async function assistant(t) {
  const dir = tempDir(t);
  const fake = await startFakeCloud(t);
  const endpoints = join(dir, "ai_endpoints.json");
  writeFileSync(endpoints, JSON.stringify({
    openai_base: fake.base, anthropic_base: fake.base, gemini_base: fake.base, request_timeout_seconds: 20,
  }));
  const host = await startHost(t, { keyring: true, env: { QUIRA_AI_ENDPOINTS: endpoints } });
  if (!(await needsCommands(t, host, AI_COMMANDS))) return null;
  const context = await openBrowser(t);
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const { page, problems } = await openApp(context, host);
  await page.getByTestId("welcome").waitFor();
  const doc = writePdf(join(dir, "doc.pdf"), { pages: 5, heading: (i) => `MARK${i + 1} words` });
  await handOver(host, doc);
  await page.getByTestId("title-file").waitFor();
  const open = async () => {
    await page.keyboard.press("Control+Shift+P");
    await page.getByPlaceholder("Type a command…").fill("AI Assistant");
    await page.keyboard.press("Enter");
    const panel = page.getByRole("dialog", { name: "AI Assistant" });
    await panel.waitFor();
    return panel;
  };
  return { dir, fake, host, page, problems, open };
}

test("a summary, the key check, the chat, an image, a podcast and copying", async (t) => {
  const world = await assistant(t);
  if (!world) return;
  const { dir, fake, host, page, problems, open } = world;
  let panel = await open();

  // No key yet: nothing is sent.
  await panel.getByRole("button", { name: "✨ Generate Summary" }).click();
  await toast(page, "Please set your API key in Settings tab first.").waitFor();

  await panel.getByRole("tab", { name: "⚙️ Settings" }).click();
  await panel.getByLabel("OpenAI API Key").fill("sk-browser-key");
  await panel.getByRole("button", { name: "💾 Save Settings" }).click();
  await toast(page, "AI settings saved!").waitFor();
  assert.equal(await panel.getByText("OpenAI API Key ✓ Set").count(), 1);

  // The key check follows the selected service, not any key that is set.
  await panel.getByRole("button", { name: "🔵 Google Gemini" }).click();
  await panel.getByRole("tab", { name: "📝 Summarizer" }).click();
  await panel.getByRole("button", { name: "✨ Generate Summary" }).click();
  await toast(page, "Please set your API key in Settings tab first.").first().waitFor();
  assert.equal((await host.log()).calls.filter((c) => c.cmd === "ai_summarize").length, 0);
  assert.deepEqual(await aiBodies(fake), [], "the key check sends nothing");
  await panel.getByRole("button", { name: "Close" }).click();

  // Reopening reloads the saved settings (OpenAI again); the service waits 1 s.
  panel = await open();
  await fake.script({ route: "openai_chat", delay_ms: 1000 });
  await panel.getByRole("button", { name: "✨ Generate Summary" }).click();
  await panel.getByRole("button", { name: "Generating..." }).waitFor();
  await panel.getByText("Processing with AI...").waitFor();
  await toast(page, "Summary generated!").waitFor();
  assert.equal(await panel.getByTestId("ai-result").textContent(), "Fake OpenAI answer.");
  await panel.getByText("AI Response").waitFor();
  const [summaryRequest] = await aiBodies(fake);
  assert.equal(summaryRequest.headers.Authorization, "Bearer sk-browser-key");
  const sent = JSON.parse(summaryRequest.body).messages[0].content;
  assert.ok(sent.startsWith(`${DEFAULT_PROMPT}\n\nDocument content:\n--- Page 1 ---\n`), sent);
  assert.ok(sent.includes("MARK5 words"), sent);
  await page.screenshot({ path: artifact("ai-panel-summary.png") });

  // Copy, read back through the page.
  await panel.getByRole("button", { name: "📋 Copy" }).click();
  await toast(page, "Copied!").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Fake OpenAI answer.");

  // An unsaved voice is gone after closing; the summary stays.
  await panel.getByRole("tab", { name: "🎙️ Podcast" }).click();
  await panel.getByRole("button", { name: "🎤 nova" }).click();
  assert.equal(await panel.getByRole("button", { name: "🎤 nova" }).getAttribute("aria-pressed"), "true");
  await page.keyboard.press("Escape");
  panel = await open();
  await panel.getByRole("tab", { name: "🎙️ Podcast" }).click();
  await page.waitForFunction(() =>
    document.querySelector('[aria-label="AI Assistant"] button[aria-pressed="true"]')?.textContent === "🎤 alloy");
  await panel.getByRole("tab", { name: "📝 Summarizer" }).click();
  assert.equal(await panel.getByTestId("ai-result").textContent(), "Fake OpenAI answer.");

  // The key comes back masked; saved untouched, it stays the key.
  await panel.getByRole("tab", { name: "⚙️ Settings" }).click();
  assert.equal(await panel.getByLabel(/OpenAI API Key/).inputValue(), "••••••••");
  await panel.getByText("OpenAI API Key ✓ Set").waitFor();
  await panel.getByRole("button", { name: "💾 Save Settings" }).click();
  await toast(page, "AI settings saved!").first().waitFor();

  // Chat: the page fields as 0-based indexes, a refusal of the service.
  await panel.getByRole("tab", { name: "💬 Chat" }).click();
  await panel.getByLabel("Question").fill("What is on page three?");
  const asks = [["", "", null, null], ["0", "", 0, null], ["3", "4", 2, 3]];
  for (const [from, to] of asks) {
    await panel.getByLabel("From page").fill(from);
    await panel.getByLabel("To page").fill(to);
    await fake.script({ route: "openai_chat", delay_ms: 800 });
    await panel.getByRole("button", { name: "💬 Ask" }).click();
    await panel.getByRole("button", { name: "Thinking…" }).waitFor();
    await panel.getByRole("button", { name: "💬 Ask" }).waitFor();
  }
  const chats = (await host.log()).calls.filter((c) => c.cmd === "ai_chat").map((c) => [c.args.pageFrom, c.args.pageTo]);
  assert.deepEqual(chats, asks.map(([, , from, to]) => [from, to]));
  assert.equal((await aiBodies(fake)).at(-1).headers.Authorization, "Bearer sk-browser-key");
  const lastChat = JSON.parse((await aiBodies(fake)).at(-1).body).messages[0].content;
  assert.ok(lastChat.includes("MARK3") && lastChat.includes("MARK4") && !lastChat.includes("MARK2"), lastChat);
  await fake.script({ route: "openai_chat", status: 429, body: "slow down" });
  await panel.getByRole("button", { name: "💬 Ask" }).click();
  await toast(page, "Chat failed: OpenAI API error (429 Too Many Requests): slow down").waitFor();

  // An answer that looks like markup is text.
  await fake.script({ route: "openai_chat", body: JSON.stringify({ choices: [{ message: { content: "<img src=x onerror=alert(1)>" } }] }) });
  await panel.getByRole("button", { name: "💬 Ask" }).click();
  await panel.getByText("Answer", { exact: true }).waitFor();
  assert.equal(await panel.getByTestId("ai-result").textContent(), "<img src=x onerror=alert(1)>");
  assert.equal(await panel.getByTestId("ai-result").locator("img").count(), 0);

  // Image Gen.
  await panel.getByRole("tab", { name: "🎨 Image Gen" }).click();
  await panel.getByRole("button", { name: "🎨 Generate Image" }).click();
  await toast(page, "Enter an image description.").waitFor();
  await panel.getByLabel("Image Description").fill("a violet square");
  await panel.getByRole("button", { name: "🎨 Generate Image" }).click();
  await toast(page, "Image generated!").waitFor();
  const image = panel.getByAltText("AI Generated");
  assert.ok((await image.getAttribute("src")).startsWith("data:image/png;base64,iVBORw0KGgo"));
  assert.ok(await image.evaluate((img) => img.complete && img.naturalWidth === 16), "the PNG decodes");
  assert.equal(await panel.getByRole("link", { name: "💾 Download Image" }).getAttribute("download"), "ai-generated.png");
  assert.equal(JSON.parse((await aiBodies(fake)).at(-1).body).prompt, "a violet square");
  await page.screenshot({ path: artifact("ai-panel-image.png") });

  // Podcast: a cancelled dialog calls nothing; a chosen path gets the fake's bytes.
  await panel.getByRole("tab", { name: "🎙️ Podcast" }).click();
  const speechCalls = async () => (await host.log()).calls.filter((c) => c.cmd === "ai_text_to_speech").length;
  await host.scriptDialogs({ save: [null] });
  await panel.getByRole("button", { name: "🎙️ Generate Podcast Audio" }).click();
  await waitForLog(host, (log) => log.dialogs.some((d) => d.kind === "save"), "the save dialog");
  assert.equal(await speechCalls(), 0);
  const asked = (await host.log()).dialogs.find((d) => d.kind === "save").options;
  assert.equal(asked.defaultPath, "podcast.mp3");
  assert.deepEqual(asked.filters, [{ name: "Audio Files", extensions: ["mp3"] }]);
  const mp3 = join(dir, "talk.mp3");
  await host.scriptDialogs({ save: [mp3] });
  await panel.getByRole("button", { name: "🎙️ Generate Podcast Audio" }).click();
  await toast(page, `Audio saved to ${mp3}`).waitFor();
  assert.deepEqual(readFileSync(mp3), await fake.audio());
  assert.deepEqual(problems, []);
});

test("a request outlives the closed panel; a very long answer is one text node", async (t) => {
  const world = await assistant(t);
  if (!world) return;
  const { fake, page, problems, open } = world;
  let panel = await open();
  await panel.getByRole("tab", { name: "⚙️ Settings" }).click();
  await panel.getByLabel("OpenAI API Key").fill("sk-long");
  await panel.getByRole("button", { name: "💾 Save Settings" }).click();
  await toast(page, "AI settings saved!").waitFor();
  await panel.getByRole("tab", { name: "📝 Summarizer" }).click();

  await fake.script({ route: "openai_chat", delay_ms: 1500, body: JSON.stringify({ choices: [{ message: { content: "Late answer." } }] }) });
  await panel.getByRole("button", { name: "✨ Generate Summary" }).click();
  await panel.getByText("Processing with AI...").waitFor();
  await panel.getByRole("button", { name: "Close" }).click();
  await toast(page, "Summary generated!").waitFor();
  panel = await open();
  assert.equal(await panel.getByTestId("ai-result").textContent(), "Late answer.");
  assert.equal(await panel.getByTestId("ai-busy").count(), 0);

  const line = "A line of the long answer.\n";
  const content = line.repeat(Math.floor((15 << 20) / line.length));
  await fake.script({ route: "openai_chat", body: JSON.stringify({ choices: [{ message: { content } }] }) });
  await panel.getByRole("button", { name: "✨ Generate Summary" }).click();
  await page.waitForFunction((n) => document.querySelector('[data-testid="ai-result"]')?.textContent.length === n,
    content.length, { timeout: 60_000 });
  const shape = await panel.getByTestId("ai-result").evaluate((box) => ({
    nodes: box.childNodes.length, text: box.firstChild.nodeType, length: box.textContent.length,
    scrolls: box.scrollHeight > box.clientHeight,
  }));
  assert.deepEqual(shape, { nodes: 1, text: 3, length: content.length, scrolls: true });
  assert.deepEqual(problems, []);
});
