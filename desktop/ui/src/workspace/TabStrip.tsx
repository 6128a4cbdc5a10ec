// The row of open documents, shown only with two or more tabs.
import type { TabInfo } from "../api/types";
import { baseName } from "../app/recentFiles";

export function tabLabel(tab: { file_path: string | null; title: string | null }): string {
  return tab.file_path ? baseName(tab.file_path) : tab.title || "Untitled";
}

export function TabStrip({ tabs, onSwitch, onClose }: {
  tabs: TabInfo[];
  onSwitch: (id: string) => void;
  onClose: (id: string) => void;
}) {
  if (tabs.length < 2) return null;
  return (
    <div data-testid="tab-strip" className="flex min-h-[32px] overflow-x-auto bg-frame">
      {tabs.map((tab) => {
        const label = tabLabel(tab);
        return (
          <div key={tab.id} data-active={tab.is_active} onClick={() => onSwitch(tab.id)}
            title={`${tab.file_path ?? label}${tab.dirty ? " (unsaved changes)" : ""}`}
            className={`group flex max-w-[200px] cursor-pointer items-center gap-1 px-3 text-xs ${
              tab.is_active ? "bg-workspace text-gray-900" : "bg-gray-700 text-gray-100 hover:bg-gray-600"}`}>
            {tab.dirty && <span aria-label="Unsaved changes" className="h-2 w-2 shrink-0 rounded-full bg-amber-400" />}
            <button type="button" className="truncate">{label}</button>
            <button type="button" title="Close tab"
              onClick={(event) => { event.stopPropagation(); onClose(tab.id); }}
              className={`px-1 ${tab.is_active ? "opacity-50" : "opacity-0 group-hover:opacity-100"}`}>×</button>
          </div>
        );
      })}
    </div>
  );
}
