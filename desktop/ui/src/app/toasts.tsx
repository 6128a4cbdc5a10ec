// Toasts: the one way the interface reports an outcome. Each is shown for
// 3,500 ms from the moment it was shown, but a failure stays until the user
// dismisses it: it must not go unread. Ids only grow.
import { useCallback, useEffect, useRef, useState } from "react";

export type ToastType = "info" | "success" | "error";
export type ShowToast = (text: string, type?: ToastType) => void;

export interface ToastRecord {
  id: number;
  text: string;
  type: ToastType;
}

export const TOAST_MS = 3500;

export function useToasts(): { toasts: ToastRecord[]; showToast: ShowToast; dismissToast: (id: number) => void } {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const dismissToast = useCallback((id: number) => {
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const showToast = useCallback<ShowToast>((text, type = "info") => {
    const id = nextId.current++;
    setToasts((list) => [...list, { id, text, type }]);
    if (type === "error") return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      dismissToast(id);
    }, TOAST_MS);
    timers.current.add(timer);
  }, [dismissToast]);

  return { toasts, showToast, dismissToast };
}

const LOOK: Record<ToastType, { icon: string; className: string }> = {
  info: { icon: "✨", className: "bg-white border-blue-400 text-gray-800" },
  success: { icon: "✅", className: "bg-green-50 border-green-400 text-green-900" },
  error: { icon: "❌", className: "bg-red-50 border-red-400 text-red-900" },
};

export function Toast({ toast, onDismiss }: { toast: ToastRecord; onDismiss: (id: number) => void }) {
  const look = LOOK[toast.type];
  return (
    <div
      role="status"
      data-toast-type={toast.type}
      className={`animate-toastIn flex items-center gap-2 rounded-md border px-3 py-2 text-sm shadow-lg ${look.className}`}
    >
      <span aria-hidden="true">{look.icon}</span>
      <span data-toast-text>{toast.text}</span>
      {toast.type === "error" && (
        <button type="button" aria-label="Dismiss" title="Dismiss" onClick={() => onDismiss(toast.id)}
          className="pointer-events-auto -mr-1 rounded p-1 text-red-700 hover:bg-red-100">
          {/* Drawn, not a character, so the toast's text stays its message alone. */}
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true" stroke="currentColor" strokeWidth="1.5">
            <path d="M2 2l6 6M8 2l-6 6" />
          </svg>
        </button>
      )}
    </div>
  );
}

/** The workspace stacks toasts above the status bar; the welcome screen lines them up at the bottom. */
export function ToastStack({ toasts, placement, onDismiss }: {
  toasts: ToastRecord[]; placement: "workspace" | "welcome"; onDismiss: (id: number) => void;
}) {
  const where =
    placement === "workspace"
      ? "bottom-8 right-4 flex-col items-end"
      : "bottom-0 inset-x-0 flex-row flex-wrap justify-center p-3";
  return (
    <div data-testid="toasts" className={`pointer-events-none fixed z-50 flex gap-2 ${where}`}>
      {toasts.map((toast) => (
        <Toast key={toast.id} toast={toast} onDismiss={onDismiss} />
      ))}
    </div>
  );
}
