// The header-and-footer dialog: six text zones with macros, their layout and
// the pages they go on, a preview of the page shown, and the removal of
// headers and footers just added. It stays mounted while a document is open,
// so its values survive closing and reopening; the root runs the commands.
import { useState } from "react";
import type { ReactNode } from "react";
import { Modal } from "../common/Modal";
import {
  allZonesEmpty, expandMacros, headerFooterDefaults, HF_COLOURS, HF_FONTS, HF_MACROS, HF_RANGES, headerFooterToSend, insertMacro,
  previewFileName, previewPageIndex, typedNumber,
} from "./markModel";
import type { HeaderFooterConfig, PreviewValues, Zone } from "./markModel";

type Tab = "content" | "layout" | "pages";
const TABS: [id: Tab, label: string][] = [["content", "📝 Content"], ["layout", "📐 Layout"], ["pages", "📄 Pages"]];
const SIDES: [suffix: "Left" | "Center" | "Right", label: string][] = [["Left", "Left"], ["Center", "Center"], ["Right", "Right"]];

interface HeaderFooterDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onApply: (config: HeaderFooterConfig) => void;
  onRemove: () => void;
  pageCount: number;
  currentPage: number;
  fileName?: string | null;
}

const FIELD = "w-full rounded border border-gray-300 px-2 py-1";

function ZoneRow({ prefix, config, target, onChange, onFocus }: {
  prefix: "header" | "footer";
  config: HeaderFooterConfig;
  target: Zone;
  onChange: (zone: Zone, text: string) => void;
  onFocus: (zone: Zone) => void;
}) {
  return (
    <div className="grid grid-cols-3 gap-2">
      {SIDES.map(([side, label]) => {
        const zone = `${prefix}${side}` as Zone;
        return (
          <label key={zone} className="block">
            <span className="block text-xs text-gray-600">{label}</span>
            <input type="text" aria-label={`${prefix === "header" ? "Header" : "Footer"} ${label}`}
              placeholder="Click to edit..." value={config[zone]} data-target={zone === target || undefined}
              onFocus={() => onFocus(zone)} onChange={(e) => onChange(zone, e.target.value)}
              className={`${FIELD} ${zone === target ? "outline outline-2 outline-blue-500" : ""}`} />
          </label>
        );
      })}
    </div>
  );
}

/** One row of zone texts on the preview page, each side cut at 90 px and the centre at 120 px. */
function PreviewRow({ texts, size }: { texts: [string, string, string]; size: number }) {
  const cut = (width: number, align: string, text: string) => (
    <span className={`overflow-hidden whitespace-nowrap ${align}`} style={{ maxWidth: width, width }}>{text}</span>
  );
  return (
    <div className="flex justify-between text-gray-800" style={{ fontSize: size }}>
      {cut(90, "text-left", texts[0])}{cut(120, "text-center", texts[1])}{cut(90, "text-right", texts[2])}
    </div>
  );
}

function Preview({ config, values, pageNumber }: { config: HeaderFooterConfig; values: PreviewValues; pageNumber: number }) {
  const text = (zone: Zone) => expandMacros(config[zone], values);
  const header: [string, string, string] = [text("headerLeft"), text("headerCenter"), text("headerRight")];
  const footer: [string, string, string] = [text("footerLeft"), text("footerCenter"), text("footerRight")];
  const size = 0.7 * config.fontSize;
  return (
    <div>
      <div className="mb-1 text-xs font-medium text-gray-600">Preview — Page {pageNumber}</div>
      <div data-testid="hf-preview"
        className="mx-auto flex h-[420px] w-[320px] flex-col justify-between border border-gray-300 bg-white p-3 shadow">
        <div>
          <PreviewRow texts={header} size={size} />
          {header.some(Boolean) && <hr className="mt-1 border-gray-300" />}
        </div>
        <div className="space-y-2 px-4" aria-hidden="true">
          {Array.from({ length: 12 }, (_, i) => <div key={i} className="h-2 rounded bg-gray-100" />)}
        </div>
        <div>
          {footer.some(Boolean) && <hr className="mb-1 border-gray-300" />}
          <PreviewRow texts={footer} size={size} />
        </div>
      </div>
    </div>
  );
}

function NumberField({ label, value, min, max, onChange }: {
  label: string; value: number; min: number; max?: number; onChange: (n: number) => void;
}) {
  return (
    <label className="block">
      <span className="block text-xs text-gray-600">{label}</span>
      <input type="number" min={min} max={max} value={value} onChange={(e) => onChange(typedNumber(e.target.value))}
        className={FIELD} />
    </label>
  );
}

export function HeaderFooterDialog(props: HeaderFooterDialogProps) {
  const { isOpen, onClose, onApply, onRemove, pageCount, currentPage, fileName } = props;
  const [config, setConfig] = useState<HeaderFooterConfig>(headerFooterDefaults);
  const [tab, setTab] = useState<Tab>("content");
  const [target, setTarget] = useState<Zone>("footerCenter");
  if (!isOpen) return null;
  const set = <K extends keyof HeaderFooterConfig>(key: K, value: HeaderFooterConfig[K]) =>
    setConfig((c) => ({ ...c, [key]: value }));

  const previewIndex = previewPageIndex(currentPage, pageCount);
  const values: PreviewValues = {
    page: previewIndex + config.startPageNumber, pages: pageCount, date: new Date().toLocaleDateString(),
    fileName: previewFileName(fileName),
  };
  const zoneRows = (prefix: "header" | "footer") => (
    <ZoneRow prefix={prefix} config={config} target={target} onFocus={setTarget}
      onChange={(zone, text) => set(zone, text)} />
  );
  const pages: Record<Tab, ReactNode> = {
    content: (
      <div className="space-y-3">
        <Preview config={config} values={values} pageNumber={previewIndex + 1} />
        <div><div className="mb-1 font-medium">Header Zones</div>{zoneRows("header")}</div>
        <div><div className="mb-1 font-medium">Footer Zones</div>{zoneRows("footer")}</div>
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">Insert:</span>
          {HF_MACROS.map(([label, macro]) => (
            <button key={macro} type="button" onMouseDown={(e) => e.preventDefault()}
              onClick={() => setConfig((c) => insertMacro(c, target, macro))}
              className="rounded border border-gray-300 px-2 py-0.5 text-xs hover:bg-gray-100">{label}</button>
          ))}
        </div>
      </div>
    ),
    layout: (
      <div className="space-y-3">
        <label className="block">
          <span className="block text-xs text-gray-600">Font</span>
          <select value={config.fontName} onChange={(e) => set("fontName", e.target.value)} className={FIELD}>
            {HF_FONTS.map((font) => <option key={font} value={font}>{font}</option>)}
          </select>
        </label>
        <NumberField label="Font Size (pt)" value={config.fontSize} min={HF_RANGES.fontSize.min}
          max={HF_RANGES.fontSize.max} onChange={(n) => set("fontSize", n)} />
        <fieldset>
          <legend className="text-xs text-gray-600">Text Color</legend>
          <div className="flex gap-2">
            {HF_COLOURS.map(([label, rgb]) => {
              const chosen = rgb.every((v, i) => v === config.color[i]);
              return (
                <button key={label} type="button" aria-pressed={chosen} onClick={() => set("color", rgb)}
                  className={`flex items-center gap-1 rounded border px-2 py-1 text-xs ${chosen ? "border-blue-500 bg-blue-50" : "border-gray-300"}`}>
                  <span className="inline-block h-3 w-3 rounded-full"
                    style={{ background: `rgb(${rgb.map((v) => 255 * v).join(", ")})` }} />
                  {label}
                </button>
              );
            })}
          </div>
        </fieldset>
        <fieldset>
          <legend className="text-xs text-gray-600">Margins (points)</legend>
          <div className="grid grid-cols-4 gap-2">
            {(["Top", "Bottom", "Left", "Right"] as const).map((side) => (
              <NumberField key={side} label={side} value={config[`margin${side}`]} min={HF_RANGES.margin.min}
                max={HF_RANGES.margin.max} onChange={(n) => set(`margin${side}`, n)} />
            ))}
          </div>
        </fieldset>
        <NumberField label="Start Page Numbering At" value={config.startPageNumber}
          min={HF_RANGES.startPageNumber.min} onChange={(n) => set("startPageNumber", n)} />
      </div>
    ),
    pages: (
      <div className="space-y-2">
        <p>Choose which pages to apply headers and footers to.</p>
        {([["all", `All Pages (1–${pageCount})`], ["odd", "Odd Pages Only"], ["even", "Even Pages Only"],
          ["custom", "Custom Range"]] as [HeaderFooterConfig["pageRange"], string][]).map(([value, label]) => (
          <label key={value} className="flex items-center gap-2">
            <input type="radio" name="hf-pages" checked={config.pageRange === value}
              onChange={() => set("pageRange", value)} />
            {label}
          </label>
        ))}
        {config.pageRange === "custom" && (
          <label className="block">
            <span className="block text-xs text-gray-600">Enter page numbers (e.g. 1-5, 8, 11-15)</span>
            <input type="text" placeholder="1-5, 8, 11-15" value={config.customPages}
              onChange={(e) => set("customPages", e.target.value)} className={FIELD} />
          </label>
        )}
      </div>
    ),
  };
  const footer = (
    <div className="flex w-full items-center">
      <button type="button" onClick={() => setConfig(headerFooterDefaults)}
        className="rounded border border-gray-300 px-3 py-1.5">Reset to Defaults</button>
      <div className="ml-auto flex gap-2">
        <button type="button" onClick={onRemove} className="rounded border border-gray-300 px-3 py-1.5">Remove H/F</button>
        <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5">Cancel</button>
        <button type="button" disabled={allZonesEmpty(config)} onClick={() => onApply(headerFooterToSend(config))}
          className="rounded bg-accent px-3 py-1.5 text-white hover:bg-accent-hover disabled:opacity-50">
          Apply to Document</button>
      </div>
    </div>
  );
  // One height for all three tabs: a box that followed each tab's height would jump as they change.
  return (
    <Modal title="Header & Footer" onClose={onClose} footer={footer} boxClassName="h-[min(90vh,860px)] w-[720px]">
      <div className="text-sm">
        <p className="mb-3 text-gray-600">Add page numbers, dates, and custom text to your document</p>
        <div role="tablist" className="mb-3 flex gap-1 border-b border-gray-200">
          {TABS.map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}
              className={`px-3 py-1.5 ${tab === id ? "border-b-2 border-accent font-medium" : "text-gray-600"}`}>
              {label}</button>
          ))}
        </div>
        <div role="tabpanel">{pages[tab]}</div>
      </div>
    </Modal>
  );
}
