// The small dialog of the note, link and signature tools: it dims the page
// (not the window), takes the focus in its first field, confirms on Enter and
// cancels on Escape; presses inside it never reach the page.
import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import type { DialogFields, ToolDialogState } from "./toolCommands";

const TITLES = { note: "Add Note", link: "Add Hyperlink", signature: "Add Signature" } as const;
const CONFIRMS = { note: "Add", link: "Add Link", signature: "Add Signature" } as const;
const FIELD = "w-full rounded border border-gray-300 px-2 py-1 text-sm outline-none focus:border-blue-500";

export function ToolDialog({ dialog, onConfirm, onCancel }: {
  dialog: ToolDialogState;
  onConfirm: (fields: DialogFields) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(dialog.text);
  const [name, setName] = useState("");
  const [reason, setReason] = useState("");
  const first = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  useEffect(() => first.current?.focus(), []);
  const confirm = () => onConfirm({ text, name, reason });
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      confirm();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    }
  };
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <div data-testid="tool-dialog" className="absolute inset-0 flex items-center justify-center bg-slate-900/30 backdrop-blur-[1px]"
      style={{ zIndex: 20 }} onMouseDown={stop} onMouseUp={stop} onClick={stop}>
      <div role="dialog" aria-label={TITLES[dialog.kind]} className="min-w-[320px] rounded-lg bg-white p-4 shadow-xl">
        <h3 className="mb-3 text-sm font-semibold text-gray-800">{TITLES[dialog.kind]}</h3>
        {dialog.kind === "note" && (
          <textarea ref={first} rows={3} placeholder="Note text..." value={text} className={FIELD}
            onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />
        )}
        {dialog.kind === "link" && (
          <label className="block text-xs text-gray-600">URL
            <input ref={first} value={text} placeholder="https://example.com" className={FIELD}
              onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />
          </label>
        )}
        {dialog.kind === "signature" && (
          <div className="space-y-2">
            <label className="block text-xs text-gray-600">Signer Name
              <input ref={first} value={name} placeholder="Your Name" className={FIELD}
                onChange={(e) => setName(e.target.value)} onKeyDown={onKey} />
            </label>
            <label className="block text-xs text-gray-600">Reason
              <input value={reason} placeholder="I approve this document" className={FIELD}
                onChange={(e) => setReason(e.target.value)} onKeyDown={onKey} />
            </label>
          </div>
        )}
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1 text-sm text-gray-700 hover:bg-gray-100" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="rounded bg-blue-600 px-3 py-1 text-sm text-white hover:bg-blue-700"
            onClick={confirm}>
            {CONFIRMS[dialog.kind]}
          </button>
        </div>
      </div>
    </div>
  );
}
