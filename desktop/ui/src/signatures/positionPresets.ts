// Where a signature may sit on a page, in PDF points from its lower-left
// corner; the Pages tab previews them on a Letter page.

export interface PositionPreset {
  key: string;
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export const DEFAULT_POSITION = "footer-right";
export const PREVIEW_PAGE = { width: 612, height: 792 };

export function signaturePositionPresets(w: number, h: number): PositionPreset[] {
  const centre = (w - 180) / 2;
  return [
    { key: "footer-left", label: "Footer Left", x: 36, y: 36, width: Math.min(180, 0.3 * w), height: 60 },
    { key: "footer-center", label: "Footer Center", x: centre, y: 36, width: 180, height: 60 },
    { key: "footer-right", label: "Footer Right", x: w - 216, y: 36, width: 180, height: 60 },
    { key: "header-left", label: "Header Left", x: 36, y: h - 96, width: 180, height: 60 },
    { key: "header-center", label: "Header Center", x: centre, y: h - 96, width: 180, height: 60 },
    { key: "header-right", label: "Header Right", x: w - 216, y: h - 96, width: 180, height: 60 },
  ];
}
