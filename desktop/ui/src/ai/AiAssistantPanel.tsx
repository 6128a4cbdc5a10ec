// The AI assistant: summaries, questions, pictures and speech through the
// backend's AI commands, and the AI settings. It stays mounted while closed,
// so a request that runs on keeps its result for the next opening; the
// settings are loaded afresh at every opening. Every text from a service is
// shown as text.
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { aiChat, aiGenerateImage, aiSummarize, aiTextToSpeech, getAiSettings, saveAiSettings } from "../api/commands";
import { errorText } from "../api/helpers";
import { saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { copyText } from "../common/clipboard";
import { useFocusTrap } from "../common/Modal";
import {
  DEFAULT_AI_SETTINGS, DEFAULT_SUMMARY_PROMPT, MODELS, NO_KEY_MESSAGE, SERVICES, VOICES, activeKey, pageIndex,
  readAiSettings, serviceName,
} from "./aiPanelModel";
import type { AiSettings } from "./aiPanelModel";

type Tab = "summarize" | "chat" | "image" | "podcast" | "settings";

const TABS: { id: Tab; icon: string; label: string }[] = [
  { id: "summarize", icon: "📝", label: "Summarizer" }, { id: "chat", icon: "💬", label: "Chat" },
  { id: "image", icon: "🎨", label: "Image Gen" }, { id: "podcast", icon: "🎙️", label: "Podcast" },
  { id: "settings", icon: "⚙️", label: "Settings" },
];

const field = "w-full rounded border border-white/10 bg-[#2a2d37] px-3 py-2 text-sm text-gray-100 placeholder-gray-500";
const primary = "rounded bg-violet-600 px-4 py-2 text-sm font-medium text-white hover:bg-violet-500 disabled:opacity-50";

function ResultBox({ title, text, onToast }: { title: string; text: string; onToast: ShowToast }) {
  const copy = () => copyText(text).then(() => onToast("Copied!", "success"), (error) => onToast(errorText(error), "error"));
  return (
    <div className="mt-4 rounded border border-white/10 bg-[#272a33]">
      <div className="flex items-center justify-between border-b border-white/10 px-3 py-2">
        <span className="text-xs font-semibold uppercase tracking-wide text-gray-400">{title}</span>
        <button type="button" className="text-xs text-violet-300 hover:text-violet-200" onClick={() => void copy()}>
          📋 Copy
        </button>
      </div>
      <pre data-testid="ai-result" className="max-h-64 overflow-y-auto whitespace-pre-wrap break-words px-3 py-2 font-sans text-sm text-gray-100">{text}</pre>
    </div>
  );
}

// The dark modal frame, mounted only while the panel is open, so that its
// focus trap starts with each opening.
function PanelFrame({ provider, onClose, children }: { provider: string; onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const trapTab = useFocusTrap(box);
  return (
    <div data-testid="ai-backdrop" className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onClose();
        } else {
          trapTab(e);
        }
      }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label="AI Assistant"
        className="flex max-h-[85vh] w-[720px] flex-col rounded-xl bg-[#1e2028] text-gray-100 shadow-2xl">
        <div className="flex items-center gap-3 border-b border-white/10 px-5 py-4">
          <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-violet-600 text-lg">✨</span>
          <div className="flex-1">
            <h2 className="text-base font-semibold">AI Assistant</h2>
            <p className="text-xs text-gray-400">Powered by {serviceName(provider)}</p>
          </div>
          <button type="button" aria-label="Close" className="rounded px-2 text-lg text-gray-400 hover:bg-white/10"
            onClick={onClose}>✕</button>
        </div>
        {children}
      </div>
    </div>
  );
}

interface Props {
  open: boolean;
  onClose: () => void;
  onToast: ShowToast;
}

export function AiAssistantPanel({ open, onClose, onToast }: Props) {
  const [tab, setTab] = useState<Tab>("summarize");
  const [settings, setSettings] = useState<AiSettings>(DEFAULT_AI_SETTINGS);
  // The tabs show once the stored record came (or failed to): a record
  // landing later would undo the first edits, and the key check would run
  // on the defaults.
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [instructions, setInstructions] = useState(DEFAULT_SUMMARY_PROMPT);
  const [summary, setSummary] = useState("");
  const [question, setQuestion] = useState("");
  const [answer, setAnswer] = useState("");
  const [fromPage, setFromPage] = useState("");
  const [toPage, setToPage] = useState("");
  const [description, setDescription] = useState("");
  const [image, setImage] = useState<string | null>(null);
  const [useDocumentText, setUseDocumentText] = useState(true);
  const [customText, setCustomText] = useState("");

  useEffect(() => {
    if (!open) return;
    let current = true;
    setLoaded(false);
    getAiSettings().then((value) => {
      const read = readAiSettings(value);
      if (current && read) setSettings(read);
    }, () => {}).finally(() => current && setLoaded(true));
    return () => { current = false; };
  }, [open]);

  /** The key check, then the request with busy set around it. */
  const request = async (run: () => Promise<void>) => {
    if (!activeKey(settings)) {
      onToast(NO_KEY_MESSAGE, "error");
      return;
    }
    setBusy(true);
    try {
      await run();
    } finally {
      setBusy(false);
    }
  };

  const summarize = () => request(async () => {
    setSummary("");
    try {
      setSummary(await aiSummarize(instructions));
      onToast("Summary generated!", "success");
    } catch (error) {
      onToast(`Summarize failed: ${errorText(error)}`, "error");
    }
  });

  const ask = () => request(async () => {
    setAnswer("");
    try {
      setAnswer(await aiChat(question, pageIndex(fromPage), pageIndex(toPage)));
    } catch (error) {
      onToast(`Chat failed: ${errorText(error)}`, "error");
    }
  });

  const generateImage = () => {
    if (!description.trim()) {
      onToast("Enter an image description.", "error");
      return;
    }
    return request(async () => {
      setImage(null);
      try {
        setImage(await aiGenerateImage(description));
        onToast("Image generated!", "success");
      } catch (error) {
        onToast(`Image generation failed: ${errorText(error)}`, "error");
      }
    });
  };

  const podcast = async () => {
    if (!activeKey(settings)) {
      onToast(NO_KEY_MESSAGE, "error");
      return;
    }
    let path: string | null;
    try {
      path = await saveDialog({ defaultPath: "podcast.mp3", filters: [{ name: "Audio Files", extensions: ["mp3"] }] });
    } catch (error) {
      onToast(`TTS failed: ${errorText(error)}`, "error");
      return;
    }
    if (!path) return;
    await request(async () => {
      try {
        await aiTextToSpeech(useDocumentText ? "" : customText, path);
        onToast(`Audio saved to ${path}`, "success");
      } catch (error) {
        onToast(`TTS failed: ${errorText(error)}`, "error");
      }
    });
  };

  const save = async () => {
    try {
      await saveAiSettings({ ...settings });
      onToast("AI settings saved!", "success");
    } catch (error) {
      onToast(`Failed to save settings: ${errorText(error)}`, "error");
    }
  };

  if (!open) return null;

  const update = (change: Partial<AiSettings>) => setSettings((s) => ({ ...s, ...change }));
  const label = (text: string) => <label className="mb-1 block text-xs font-medium text-gray-400">{text}</label>;
  const pages: Record<Tab, ReactNode> = {
    summarize: (
      <>
        {label("Prompt / Instructions")}
        <textarea aria-label="Prompt / Instructions" className={`${field} h-24`} value={instructions}
          placeholder="e.g. Summarize this document, generate a report, extract key findings..."
          onChange={(e) => setInstructions(e.target.value)} />
        <button type="button" className={`${primary} mt-3`} disabled={busy} onClick={() => void summarize()}>
          {busy ? "Generating..." : "✨ Generate Summary"}
        </button>
        {summary && <ResultBox title="AI Response" text={summary} onToast={onToast} />}
      </>
    ),
    chat: (
      <>
        <p className="mb-3 text-sm text-gray-400">Ask questions about the open PDF. Optionally limit to a page range.</p>
        <div className="mb-3 flex gap-3">
          <div className="flex-1">
            {label("From page")}
            <input aria-label="From page" type="number" min={1} placeholder="1" className={field} value={fromPage}
              onChange={(e) => setFromPage(e.target.value)} />
          </div>
          <div className="flex-1">
            {label("To page")}
            <input aria-label="To page" type="number" min={1} placeholder="All" className={field} value={toPage}
              onChange={(e) => setToPage(e.target.value)} />
          </div>
        </div>
        {label("Question")}
        <textarea aria-label="Question" className={`${field} h-20`} value={question}
          placeholder="e.g. What is the total amount due?" onChange={(e) => setQuestion(e.target.value)} />
        <button type="button" className={`${primary} mt-3`} disabled={busy || !question.trim()} onClick={() => void ask()}>
          {busy ? "Thinking…" : "💬 Ask"}
        </button>
        {answer && <ResultBox title="Answer" text={answer} onToast={onToast} />}
      </>
    ),
    image: (
      <>
        {label("Image Description")}
        <textarea aria-label="Image Description" className={`${field} h-24`} value={description}
          placeholder="Describe the image you want to generate..." onChange={(e) => setDescription(e.target.value)} />
        <button type="button" className={`${primary} mt-3`} disabled={busy} onClick={() => void generateImage()}>
          {busy ? "Generating..." : "🎨 Generate Image"}
        </button>
        {image && (
          <div className="mt-4 flex flex-col items-start gap-2">
            <img src={`data:image/png;base64,${image}`} alt="AI Generated" className="max-h-80 rounded border border-white/10" />
            <a href={`data:image/png;base64,${image}`} download="ai-generated.png"
              className="text-sm text-violet-300 hover:text-violet-200">💾 Download Image</a>
          </div>
        )}
      </>
    ),
    podcast: (
      <>
        <p className="mb-3 rounded border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs text-amber-200">
          ⚡ Text-to-Speech uses OpenAI&apos;s TTS API. Make sure OpenAI is selected as your provider with a valid API key.
        </p>
        <label className="mb-3 flex items-center gap-2 text-sm text-gray-200">
          <input type="checkbox" checked={useDocumentText} onChange={(e) => setUseDocumentText(e.target.checked)} />
          Use document text (auto-extract from PDF)
        </label>
        {!useDocumentText && (
          <>
            {label("Custom Text")}
            <textarea aria-label="Custom Text" className={`${field} mb-3 h-24`} value={customText}
              placeholder="Enter text to convert to speech..." onChange={(e) => setCustomText(e.target.value)} />
          </>
        )}
        {label("Voice")}
        <div className="mb-3 flex flex-wrap gap-2">
          {VOICES.map((voice) => (
            <button key={voice} type="button" aria-pressed={settings.tts_voice === voice}
              className={`rounded px-3 py-1 text-sm ${settings.tts_voice === voice ? "bg-violet-600 text-white" : "bg-[#2a2d37] text-gray-300"}`}
              onClick={() => update({ tts_voice: voice })}>🎤 {voice}</button>
          ))}
        </div>
        <button type="button" className={primary} disabled={busy} onClick={() => void podcast()}>
          {busy ? "Generating Audio..." : "🎙️ Generate Podcast Audio"}
        </button>
      </>
    ),
    settings: (
      <>
        {label("AI Provider")}
        <div className="mb-4 flex gap-2">
          {SERVICES.map((service) => (
            <button key={service.id} type="button" aria-pressed={settings.provider === service.id}
              className={`flex-1 rounded px-3 py-2 text-sm ${settings.provider === service.id ? "bg-violet-600 text-white" : "bg-[#2a2d37] text-gray-300"}`}
              onClick={() => update({ provider: service.id })}>{service.badge} {service.name}</button>
          ))}
        </div>
        {SERVICES.map((service) => (
          <div key={service.id} className={`mb-3 ${settings.provider === service.id ? "" : "opacity-50"}`}>
            <label className="mb-1 block text-xs font-medium text-gray-400" htmlFor={`ai-key-${service.id}`}>
              {service.keyLabel}{settings[service.keyField] ? " ✓ Set" : ""}
            </label>
            <input id={`ai-key-${service.id}`} type="password" className={field} placeholder={service.keyPlaceholder}
              autoComplete="off" value={settings[service.keyField]}
              onChange={(e) => update({ [service.keyField]: e.target.value })} />
          </div>
        ))}
        {label("Model")}
        <select aria-label="Model" className={field} value={settings.summary_model}
          onChange={(e) => update({ summary_model: e.target.value })}>
          {!(MODELS[settings.provider] ?? []).some((m) => m.value === settings.summary_model) &&
            <option value={settings.summary_model}>{settings.summary_model}</option>}
          {(MODELS[settings.provider] ?? []).map((m) => <option key={m.value} value={m.value}>{m.label}</option>)}
        </select>
        <button type="button" className={`${primary} mt-4`} onClick={() => void save()}>💾 Save Settings</button>
      </>
    ),
  };

  return (
    <PanelFrame provider={settings.provider} onClose={onClose}>
      <div role="tablist" className="flex gap-1 border-b border-white/10 px-3">
        {TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id}
            className={`px-3 py-2 text-sm ${tab === t.id ? "border-b-2 border-violet-500 text-white" : "text-gray-400 hover:text-gray-200"}`}
            onClick={() => setTab(t.id)}>{t.icon} {t.label}</button>
        ))}
      </div>
      <div className="relative min-h-[240px] flex-1 overflow-y-auto px-5 py-4">
        {loaded ? pages[tab] : <p className="text-sm text-gray-400">Loading settings…</p>}
        {busy && (
          <div data-testid="ai-busy" className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-[#1e2028]/80">
            <span className="h-8 w-8 animate-spin rounded-full border-2 border-violet-400 border-t-transparent" />
            <span className="text-sm text-gray-300">Processing with AI...</span>
          </div>
        )}
      </div>
    </PanelFrame>
  );
}
