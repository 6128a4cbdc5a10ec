// The shared dialog frame: a dimmed, slightly blurred overlay holding a white
// box with a title and a close button. A click outside the box, the close
// button and Escape close it; Tab and Shift+Tab keep the focus inside.
import { useEffect, useRef } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode, RefObject } from "react";

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** Keeps keyboard focus inside `box` while it is shown; focuses its first control unless one already has focus. */
export function useFocusTrap(box: RefObject<HTMLElement>) {
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    if (!element.contains(document.activeElement)) focusables(element)[0]?.focus();
    const keepInside = (event: FocusEvent) => {
      const target = event.target as Node;
      // A dialog asked over this one (a password question) holds the focus until it goes.
      const inOtherDialog = target instanceof Element && target.closest("[role=dialog]") !== null;
      if (element.isConnected && !element.contains(target) && !inOtherDialog) focusables(element)[0]?.focus();
    };
    document.addEventListener("focusin", keepInside);
    return () => document.removeEventListener("focusin", keepInside);
  }, [box]);

  return (event: ReactKeyboardEvent) => {
    const element = box.current;
    if (event.key !== "Tab" || !element) return;
    const list = focusables(element);
    if (!list.length) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
    event.preventDefault();
    list[next].focus();
  };
}

const COMMON_SIZE = "max-h-[80vh] min-w-[400px] max-w-[600px]";

interface ModalProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  /** The box's size classes, in place of the common ones. */
  boxClassName?: string;
  /** The box's width in pixels, in place of the common 400 to 600 px. */
  width?: number;
  /** The overlay's colour classes, in place of the common dimming. */
  backdropClassName?: string;
  /** Buttons kept below the scrolling body. */
  footer?: ReactNode;
  /** False: a click outside the box does not close it. */
  closeOnBackdrop?: boolean;
  /** False: no close button is shown. */
  showClose?: boolean;
  /** What Escape does, when it differs from closing. */
  onEscape?: () => void;
}

export function Modal({ title, onClose, children, width, boxClassName = width ? "max-h-[80vh]" : COMMON_SIZE,
  backdropClassName = "bg-black/30 backdrop-blur-sm", footer, closeOnBackdrop = true, showClose = true,
  onEscape = onClose }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const trapTab = useFocusTrap(box);
  return (
    <div data-testid="modal-overlay"
      className={`fixed inset-0 z-40 flex items-center justify-center ${backdropClassName}`}
      onMouseDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget) onClose();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          onEscape();
        } else {
          trapTab(event);
        }
      }}
    >
      <div ref={box} role="dialog" aria-modal="true" aria-label={title} style={width ? { width } : undefined}
        className={`flex ${boxClassName} flex-col rounded-lg bg-white shadow-2xl`}>
        <div className="flex items-center justify-between border-b border-gray-200 px-4 py-3">
          <h2 className="text-base font-semibold text-gray-800">{title}</h2>
          {showClose && <button type="button" aria-label="Close" onClick={onClose}
            className="rounded px-2 text-xl leading-none text-gray-500 hover:bg-gray-100">×</button>}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-gray-200 px-4 py-3">{footer}</div>}
      </div>
    </div>
  );
}
