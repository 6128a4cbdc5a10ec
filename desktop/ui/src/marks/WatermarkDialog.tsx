// The watermark dialog: one rotated, semi-transparent text across the chosen
// pages. It stays mounted while a document is open, so its values survive
// closing and reopening; the root runs the command.
import { useState } from "react";
import { Modal } from "../common/Modal";
import { WATERMARK_SIZE, WATERMARK_START, watermarkParams } from "./markModel";
import type { WatermarkForm, WatermarkPages, WatermarkParams } from "./markModel";

const ROTATIONS: [value: number, label: string][] = [[0, "0° Flat"], [45, "45° Diag"], [-45, "-45° Diag"], [90, "90° Vert"]];
const VERTICAL: [value: WatermarkForm["vAlign"], label: string][] = [["top", "Top"], ["middle", "Middle"], ["bottom", "Bottom"]];
const HORIZONTAL: [value: WatermarkForm["hAlign"], label: string][] = [["left", "Left"], ["center", "Center"], ["right", "Right"]];
const PAGE_CHOICES: [value: WatermarkPages, label: string][] = [
  ["all", "All Pages"], ["current", "Current Page"], ["even", "Even Pages"], ["odd", "Odd Pages"], ["custom", "Pages:"],
];

interface WatermarkDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: (params: WatermarkParams) => void;
  currentPage: number;
  pageCount: number;
}

const FIELD = "w-full rounded border border-gray-300 px-2 py-1";
const BOX = "rounded border border-gray-200 p-3";

export function WatermarkDialog({ isOpen, onClose, onConfirm, currentPage }: WatermarkDialogProps) {
  const [form, setForm] = useState<WatermarkForm>(WATERMARK_START);
  if (!isOpen) return null;
  const set = <K extends keyof WatermarkForm>(key: K, value: WatermarkForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const apply = () => {
    const outcome = watermarkParams(form, currentPage);
    if ("alert" in outcome) window.alert(outcome.alert);
    else onConfirm(outcome.params);
  };
  const footer = (
    <>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5">Cancel</button>
      <button type="button" onClick={apply} className="rounded bg-accent px-3 py-1.5 text-white hover:bg-accent-hover">
        Apply Watermark</button>
    </>
  );
  return (
    <Modal title="Add Text Watermark" onClose={onClose} footer={footer} boxClassName="max-h-[90vh] w-[550px]">
      <div className="space-y-3 text-sm">
        <label className="block">
          <span className="mb-1 block font-medium">Text</span>
          <input type="text" placeholder="e.g. CONFIDENTIAL" value={form.text}
            onChange={(e) => set("text", e.target.value)} className={FIELD} />
        </label>
        <div className="grid grid-cols-2 gap-3">
          <fieldset className={BOX}>
            <legend className="px-1 font-medium">Styling</legend>
            <label className="mb-2 block">
              <span className="block">Font Size</span>
              <input type="number" min={WATERMARK_SIZE.min} max={WATERMARK_SIZE.max} value={form.fontSize}
                onChange={(e) => set("fontSize", e.target.value)} className={FIELD} />
            </label>
            <label className="mb-2 flex items-center gap-2">
              <span>Color</span>
              <input type="color" aria-label="Color" value={form.color} onChange={(e) => set("color", e.target.value)} />
              <span className="font-mono text-gray-600">{form.color}</span>
            </label>
            <label className="block">
              <span className="block">Opacity <span className="text-gray-600">{form.opacity}%</span></span>
              <input type="range" aria-label="Opacity" min={5} max={100} step={5} value={form.opacity}
                onChange={(e) => set("opacity", Number(e.target.value))} className="w-full" />
            </label>
          </fieldset>
          <fieldset className={BOX}>
            <legend className="px-1 font-medium">Positioning</legend>
            <label className="mb-2 block">
              <span className="block">Rotation</span>
              <select value={form.rotation} onChange={(e) => set("rotation", Number(e.target.value))} className={FIELD}>
                {ROTATIONS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
              </select>
            </label>
            <label className="mb-2 block">
              <span className="block">Vertical</span>
              <select value={form.vAlign} onChange={(e) => set("vAlign", e.target.value as WatermarkForm["vAlign"])}
                className={FIELD}>
                {VERTICAL.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
              </select>
            </label>
            <label className="block">
              <span className="block">Horizontal</span>
              <select value={form.hAlign} onChange={(e) => set("hAlign", e.target.value as WatermarkForm["hAlign"])}
                className={FIELD}>
                {HORIZONTAL.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
              </select>
            </label>
          </fieldset>
        </div>
        <fieldset className={BOX}>
          <legend className="px-1 font-medium">Page Range</legend>
          <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
            {PAGE_CHOICES.map(([value, label]) => (
              <label key={value} className="flex items-center gap-1">
                <input type="radio" name="watermark-pages" checked={form.pages === value}
                  onChange={() => set("pages", value)} />
                {label}
              </label>
            ))}
            <input type="text" aria-label="Page list" placeholder="e.g. 1-3, 5" value={form.pageList}
              disabled={form.pages !== "custom" && form.pageList === ""}
              onChange={(e) => setForm((f) => ({ ...f, pageList: e.target.value, pages: "custom" }))}
              className="w-40 rounded border border-gray-300 px-2 py-1 disabled:bg-gray-100" />
          </div>
        </fieldset>
      </div>
    </Modal>
  );
}
