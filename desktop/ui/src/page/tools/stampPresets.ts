// The stamp presets the picker offers, and the date a dynamic stamp carries.

export type StampTheme = "green" | "red" | "blue";

export interface StampPreset {
  id: string;
  label: string;
  theme: StampTheme;
  dynamic: boolean;
}

const preset = (id: string, label: string, theme: StampTheme, dynamic: boolean): StampPreset =>
  ({ id, label, theme, dynamic });

export const STAMP_PRESETS: readonly StampPreset[] = [
  preset("APPROVED", "APPROVED", "green", false),
  preset("NOT_APPROVED", "NOT APPROVED", "red", false),
  preset("COMPLETED", "COMPLETED", "green", false),
  preset("FINAL", "FINAL", "green", false),
  preset("DRAFT", "DRAFT", "blue", false),
  preset("CONFIDENTIAL", "CONFIDENTIAL", "blue", false),
  preset("APPROVED_D", "APPROVED", "green", true),
  preset("REVISED_D", "REVISED", "blue", true),
  preset("RECEIVED_D", "RECEIVED", "red", true),
];

export const DEFAULT_STAMP_ID = "APPROVED";

/** The preset with the id, or the first standard one. */
export function presetById(id: string): StampPreset {
  return STAMP_PRESETS.find((p) => p.id === id) ?? STAMP_PRESETS[0];
}

/** Today in the user's local date format. */
export function todayText(now: Date = new Date()): string {
  return now.toLocaleDateString();
}

export function dynamicTextOf(p: StampPreset, now: Date = new Date()): string | null {
  return p.dynamic ? todayText(now) : null;
}

export const THEME_CLASSES: Record<StampTheme, string> = {
  green: "bg-green-100 border-green-600 text-green-700",
  red: "bg-red-100 border-red-600 text-red-700",
  blue: "bg-blue-100 border-blue-600 text-blue-700",
};
