// Toasts: the one way the interface reports an outcome. Each is shown for
// 3,500 ms from the moment it was shown; ids only grow.
import { useCallback, useEffect, useRef, useState } from "react";

export type ToastType = "info" | "success" | "error";
export type ShowToast = (text: string, type?: ToastType) => void;

export interface ToastRecord {
  id: number;
  text: string;
  type: ToastType;
}

export const TOAST_MS = 3500;

export function useToasts(): { toasts: ToastRecord[]; showToast: ShowToast } {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const showToast = useCallback<ShowToast>((text, type = "info") => {
    const id = nextId.current++;
    setToasts((list) => [...list, { id, text, type }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((toast) => toast.id !== id));
    }, TOAST_MS);
    timers.current.add(timer);
  }, []);

  return { toasts, showToast };
}

const LOOK: Record<ToastType, { icon: string; className: string }> = {
  info: { icon: "✨", className: "bg-white border-blue-400 text-gray-800" },
  success: { icon: "✅", className: "bg-green-50 border-green-400 text-green-900" },
  error: { icon: "❌", className: "bg-red-50 border-red-400 text-red-900" },
};

export function Toast({ toast }: { toast: ToastRecord }) {
  const look = LOOK[toast.type];
  return (
    <div
      role="status"
      data-toast-type={toast.type}
      className={`animate-toastIn flex items-center gap-2 rounded-md border px-3 py-2 text-sm shadow-lg ${look.className}`}
    >
      <span aria-hidden="true">{look.icon}</span>
      <span>{toast.text}</span>
    </div>
  );
}

/** The workspace stacks toasts above the status bar; the welcome screen lines them up at the bottom. */
export function ToastStack({ toasts, placement }: { toasts: ToastRecord[]; placement: "workspace" | "welcome" }) {
  const where =
    placement === "workspace"
      ? "bottom-8 right-4 flex-col items-end"
      : "bottom-0 inset-x-0 flex-row flex-wrap justify-center p-3";
  return (
    <div data-testid="toasts" className={`pointer-events-none fixed z-50 flex gap-2 ${where}`}>
      {toasts.map((toast) => (
        <Toast key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
