// The stamp picker panel shown with the stamp tool: standard and dynamic
// presets drawn as stamps, the chosen one shaded.
import { useState } from "react";
import { STAMP_PRESETS, THEME_CLASSES, todayText } from "./stampPresets";

export function StampPicker({ chosenId, onChoose, onClose }: {
  chosenId: string;
  onChoose: (id: string) => void;
  onClose: () => void;
}) {
  const [dynamic, setDynamic] = useState(false);
  const shown = STAMP_PRESETS.filter((p) => p.dynamic === dynamic);
  const tab = (label: string, value: boolean) => (
    <button type="button" onClick={() => setDynamic(value)}
      className={`flex-1 py-1.5 text-sm ${dynamic === value ? "border-b-2 border-blue-600 font-semibold text-blue-700" : "text-gray-600"}`}>
      {label}
    </button>
  );
  return (
    <aside data-testid="stamp-picker" className="absolute bottom-0 right-0 top-0 flex w-[300px] flex-col border-l border-gray-200 bg-white shadow-xl"
      style={{ zIndex: 45 }}>
      <header className="flex items-center justify-between border-b px-3 py-2">
        <span className="text-sm font-semibold">Stamp</span>
        <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 text-gray-500 hover:bg-gray-100">
          <svg width="14" height="14" viewBox="0 0 14 14" stroke="currentColor" strokeWidth="2"><path d="M2 2l10 10M12 2L2 12" /></svg>
        </button>
      </header>
      <div className="flex border-b">{tab("Standard", false)}{tab("Dynamic", true)}</div>
      <div className="flex flex-1 flex-col items-center gap-3 overflow-auto p-3">
        {shown.map((p) => (
          <button key={p.id} type="button" data-stamp={p.id} aria-pressed={p.id === chosenId} onClick={() => onChoose(p.id)}
            className={`w-full rounded p-2 ${p.id === chosenId ? "bg-slate-200" : "hover:bg-slate-50"}`}>
            <div className={`mx-auto min-w-[140px] max-w-fit rounded border-2 px-3 py-1 text-center ${THEME_CLASSES[p.theme]}`}>
              <div className="font-bold uppercase italic">{p.label}</div>
              {p.dynamic && <div className="text-[10px]">{todayText()}</div>}
            </div>
          </button>
        ))}
      </div>
    </aside>
  );
}
