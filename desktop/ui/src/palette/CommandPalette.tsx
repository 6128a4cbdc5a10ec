// The searchable list of actions: typed filter, arrows to choose, Enter to
// run; Escape or a click outside closes it. Running closes it first.
import { useEffect, useMemo, useRef, useState } from "react";
import { useFocusTrap } from "../common/Modal";
import { filterActions } from "./paletteModel";
import type { PaletteAction } from "./paletteModel";

export function CommandPalette({ open, onClose, actions }: {
  open: boolean;
  onClose: () => void;
  actions: PaletteAction[];
}) {
  if (!open) return null;
  return <PaletteBox onClose={onClose} actions={actions} />;
}

function PaletteBox({ onClose, actions }: { onClose: () => void; actions: PaletteAction[] }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const trapTab = useFocusTrap(box);
  const listed = useMemo(() => filterActions(actions, query), [actions, query]);

  useEffect(() => {
    const timer = setTimeout(() => field.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  const runAt = (index: number) => {
    const action = listed[index];
    if (!action) return;
    onClose();
    action.run();
  };
  const onKey = (event: React.KeyboardEvent) => {
    const moves: Record<string, () => void> = {
      Escape: onClose,
      ArrowDown: () => setSelected((i) => Math.min(i + 1, Math.max(0, listed.length - 1))),
      ArrowUp: () => setSelected((i) => Math.max(0, i - 1)),
      Enter: () => runAt(selected),
    };
    const move = moves[event.key];
    if (!move) return trapTab(event);
    event.preventDefault();
    move();
  };

  return (
    <div data-testid="palette-overlay" className="fixed inset-0 z-50 bg-black/40"
      onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div ref={box} role="dialog" aria-label="Command palette" onKeyDown={onKey}
        className="mx-auto mt-[12vh] flex max-h-[60vh] w-[560px] flex-col overflow-hidden rounded-lg bg-white shadow-2xl">
        <input ref={field} value={query} placeholder="Type a command…" aria-label="Command"
          onChange={(event) => { setQuery(event.target.value); setSelected(0); }}
          className="border-b border-gray-200 px-4 py-3 text-sm outline-none" />
        <ul role="listbox" className="flex-1 overflow-y-auto py-1">
          {listed.length === 0 && <li className="px-4 py-3 text-sm text-gray-500">No matching commands</li>}
          {listed.map((action, index) => (
            <li key={action.id} role="option" aria-selected={index === selected}
              className={`flex cursor-pointer items-center px-4 py-2 text-sm ${index === selected ? "bg-blue-50" : ""}`}
              onMouseDown={(event) => event.preventDefault()} onClick={() => runAt(index)}>
              <span className="flex-1 truncate">{action.label}</span>
              {action.shortcut && <span className="font-mono text-xs text-gray-400">{action.shortcut}</span>}
            </li>
          ))}
        </ul>
        <div className="flex gap-4 border-t border-gray-200 px-4 py-2 text-xs text-gray-500">
          <span>↑↓ navigate</span><span>↵ run</span><span>esc close</span>
        </div>
      </div>
    </div>
  );
}
