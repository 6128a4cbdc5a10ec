// The assistant panel's pure rules: the settings record and its defaults,
// the services with their models, the active key, and how the chat's page
// fields become the backend's 0-based page indexes.

export interface AiSettings {
  provider: string;
  openai_key: string;
  gemini_key: string;
  claude_key: string;
  tts_voice: string;
  image_size: string;
  summary_model: string;
}

export const DEFAULT_AI_SETTINGS: AiSettings = {
  provider: "openai", openai_key: "", gemini_key: "", claude_key: "",
  tts_voice: "alloy", image_size: "1024x1024", summary_model: "gpt-4o-mini",
};

export const DEFAULT_SUMMARY_PROMPT = "Summarize this document concisely, highlighting key points.";
export const NO_KEY_MESSAGE = "Please set your API key in Settings tab first.";

export interface Service {
  id: string;
  name: string;
  badge: string;
  keyField: "openai_key" | "gemini_key" | "claude_key";
  keyLabel: string;
  keyPlaceholder: string;
}

export const SERVICES: Service[] = [
  { id: "openai", name: "OpenAI", badge: "🟢", keyField: "openai_key", keyLabel: "OpenAI API Key", keyPlaceholder: "sk-..." },
  { id: "gemini", name: "Google Gemini", badge: "🔵", keyField: "gemini_key", keyLabel: "Google Gemini API Key", keyPlaceholder: "AIza..." },
  { id: "claude", name: "Anthropic Claude", badge: "🟠", keyField: "claude_key", keyLabel: "Anthropic Claude API Key", keyPlaceholder: "sk-ant-..." },
];

export const VOICES = ["alloy", "echo", "fable", "onyx", "nova", "shimmer"];

export const MODELS: Record<string, { label: string; value: string }[]> = {
  openai: [
    { label: "GPT-4o Mini", value: "gpt-4o-mini" }, { label: "GPT-4o", value: "gpt-4o" },
    { label: "GPT-4 Turbo", value: "gpt-4-turbo" },
  ],
  gemini: [
    { label: "Gemini Pro", value: "gemini-pro" }, { label: "Gemini 1.5 Flash", value: "gemini-1.5-flash" },
    { label: "Gemini 1.5 Pro", value: "gemini-1.5-pro" },
  ],
  claude: [
    { label: "Claude 3 Haiku", value: "claude-3-haiku-20240307" },
    { label: "Claude 3.5 Sonnet", value: "claude-3-5-sonnet-20241022" },
    { label: "Claude 3 Opus", value: "claude-3-opus-20240229" },
  ],
};

/** The selected service's key: OpenAI's, Gemini's, else Claude's. A masked key counts as set. */
export function activeKey(settings: AiSettings): string {
  if (settings.provider === "openai") return settings.openai_key;
  if (settings.provider === "gemini") return settings.gemini_key;
  return settings.claude_key;
}

export function serviceName(provider: string): string {
  return SERVICES.find((s) => s.id === provider)?.name ?? "AI";
}

/** A 1-based page field as a 0-based index: empty is null, "0" and "1" are 0. */
export function pageIndex(field: string): number | null {
  const text = field.trim();
  if (text === "") return null;
  const n = Math.floor(Number(text));
  if (!Number.isFinite(n)) return null;
  return Math.max(0, n - 1);
}

/** The record the backend sent, when it has the seven texts; else none. */
export function readAiSettings(value: unknown): AiSettings | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const fields = Object.keys(DEFAULT_AI_SETTINGS) as (keyof AiSettings)[];
  if (!fields.every((field) => typeof record[field] === "string")) return null;
  return Object.fromEntries(fields.map((field) => [field, record[field]])) as unknown as AiSettings;
}
