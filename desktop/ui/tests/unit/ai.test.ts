// The assistant panel's pure rules: the page fields, the active key (a masked
// key counts as set) and the reading of the backend's settings record.
import { describe, expect, it } from "vitest";
import { DEFAULT_AI_SETTINGS, MODELS, activeKey, pageIndex, readAiSettings, serviceName } from "../../src/ai/aiPanelModel";

const MASK = "••••••••";

describe("the assistant panel's rules", () => {
  it("turns 1-based page fields into 0-based indexes", () => {
    const cases: [string, number | null][] = [["", null], ["  ", null], ["0", 0], ["1", 0], ["3", 2], ["4", 3],
      ["2.7", 1], ["-5", 0], ["abc", null]];
    for (const [field, index] of cases) expect(pageIndex(field), field).toBe(index);
  });

  it("takes the selected service's key, Claude's for any other provider", () => {
    const keys = { ...DEFAULT_AI_SETTINGS, openai_key: "sk", gemini_key: "", claude_key: MASK };
    expect(activeKey({ ...keys, provider: "openai" })).toBe("sk");
    expect(activeKey({ ...keys, provider: "gemini" })).toBe("");
    expect(activeKey({ ...keys, provider: "claude" })).toBe(MASK);
    expect(activeKey({ ...keys, provider: "Claude" })).toBe(MASK);
    expect(serviceName("gemini")).toBe("Google Gemini");
    expect(serviceName("other")).toBe("AI");
    expect(MODELS.claude.map((m) => m.value)).toContain("claude-3-haiku-20240307");
  });

  it("reads only a record of seven texts", () => {
    expect(readAiSettings({ ...DEFAULT_AI_SETTINGS, extra: 1 })).toEqual(DEFAULT_AI_SETTINGS);
    expect(readAiSettings({ ...DEFAULT_AI_SETTINGS, tts_voice: 3 })).toBeNull();
    expect(readAiSettings(null)).toBeNull();
    expect(readAiSettings("x")).toBeNull();
  });
});
