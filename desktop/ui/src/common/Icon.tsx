// The shared line icon: 24 x 24, drawn in the current text colour with round
// caps and joins. An unknown name draws "file-text".

const PATHS: Record<string, string[]> = {
  sparkles: ["M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z", "M19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z"],
  clipboard: ["M9 4h6v3H9z", "M9 5H6v16h12V5h-3"],
  folder: ["M3 6h6l2 2h10v11H3z"],
  "file-plus": ["M14 3H6v18h12V7z", "M14 3v4h4", "M12 11v6", "M9 14h6"],
  save: ["M5 3h11l3 3v15H5z", "M8 3v5h7V3", "M8 21v-7h8v7"],
  "mouse-pointer": ["M5 3l14 8-6 1.5L10 19z", "M13 12.5l5 6"],
  "edit-3": ["M12 20h9", "M16.5 3.5l4 4L8 20H4v-4z"],
  type: ["M4 7V4h16v3", "M12 4v16", "M9 20h6"],
  highlighter: ["M9 11l-5 5v4h4l5-5", "M9 11l6-6 4 4-6 6z"],
  "check-square": ["M4 4h16v16H4z", "M8 12l3 3 5-6"],
  image: ["M3 5h18v14H3z", "M8.5 10.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z", "M21 15l-5-5L5 19"],
  "rotate-cw": ["M20 4v6h-6", "M20 10a8 8 0 1 0 1 5"],
  search: ["M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z", "M21 21l-5-5"],
  "file-text": ["M14 3H6v18h12V7z", "M14 3v4h4", "M9 12h6", "M9 16h6"],
  "trash-2": ["M4 6h16", "M9 6V4h6v2", "M6 6l1 15h10l1-15", "M10 10v7", "M14 10v7"],
  scissors: ["M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z", "M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6z", "M8.5 7.5L20 19", "M8.5 16.5L20 5"],
  layout: ["M3 4h18v16H3z", "M3 9h18", "M9 9v11"],
  shield: ["M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"],
  printer: ["M6 9V3h12v6", "M6 18H4v-8h16v8h-2", "M6 14h12v7H6z"],
  download: ["M12 4v12", "M7 11l5 5 5-5", "M4 20h16"],
  upload: ["M12 20V8", "M7 13l5-5 5 5", "M4 4h16"],
  layers: ["M12 3l9 5-9 5-9-5z", "M3 13l9 5 9-5"],
  "pen-tool": ["M12 19l7-7 3 3-7 7z", "M18 13l-1.5-7.5L3 2l3.5 13.5L14 17z", "M3 2l7.6 7.6"],
  clock: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M12 7v5l3 2"],
  list: ["M9 6h12", "M9 12h12", "M9 18h12", "M4 6h.01", "M4 12h.01", "M4 18h.01"],
  bookmark: ["M6 3h12v18l-6-4-6 4z"],
  x: ["M6 6l12 12", "M18 6L6 18"],
  info: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M12 11v6", "M12 7.5h.01"],
  key: ["M8 15a4 4 0 1 0 0-8 4 4 0 0 0 0 8z", "M11 11h10", "M18 11v3", "M21 11v3"],
  hand: ["M8 13V5a1.5 1.5 0 0 1 3 0v6", "M11 11V4a1.5 1.5 0 0 1 3 0v7", "M14 11V6a1.5 1.5 0 0 1 3 0v8a7 7 0 0 1-7 7c-3 0-4.5-2-6-5l-1-2a1.5 1.5 0 0 1 2.6-1.5L8 14"],
  "rotate-ccw": ["M4 4v6h6", "M4 10a8 8 0 1 1-1 5"],
  columns: ["M3 4h18v16H3z", "M12 4v16"],
  minus: ["M5 12h14"],
  copy: ["M9 9h11v11H9z", "M5 15H4V4h11v1"],
  check: ["M5 12l5 5 9-10"],
  link: ["M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1", "M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"],
  moon: ["M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"],
  sun: ["M12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8z", "M12 2v2", "M12 20v2", "M2 12h2", "M20 12h2", "M4.9 4.9l1.4 1.4", "M17.7 17.7l1.4 1.4", "M4.9 19.1l1.4-1.4", "M17.7 6.3l1.4-1.4"],
  globe: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M3 12h18", "M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z"],
  "message-square": ["M4 4h16v12H8l-4 4z"],
};

export const ICON_NAMES = Object.keys(PATHS);

export function Icon({ name, size = 18, className }: { name: string; size?: number; className?: string }) {
  const paths = PATHS[name] ?? PATHS["file-text"];
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
