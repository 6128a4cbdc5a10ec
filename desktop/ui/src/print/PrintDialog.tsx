// The print dialog: printer, copies, pages, sizing, two-sided printing and
// orientation on the left, a preview of the selected pages on the right; the
// job goes to the system's printer through print_pdf.
import { useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { listPrinters, printPdf, renderPage } from "../api/commands";
import { errorText } from "../api/helpers";
import type { PageInfo } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { useFocusTrap } from "../common/Modal";
import {
  clampCopies, clampScale, countText, paperSizeLabel, printerListProblem, scaleEstimate, selectedPages, sendingText,
  startPageText,
} from "./printModel";
import type { Orientation, PageMode, PrinterInfo, ScaleMode } from "./printModel";

interface PrintDialogProps {
  pageCount: number;
  currentPage: number;
  pages: PageInfo[];
  onClose: () => void;
  toast: ShowToast;
}

function Radios<T extends string>({ group, value, options, onChange }: {
  group: string; value: T; options: [T, string][]; onChange: (value: T) => void;
}) {
  return (
    <div className="flex flex-wrap gap-x-4 gap-y-1">
      {options.map(([option, label]) => (
        <label key={option} className="flex items-center gap-1.5">
          <input type="radio" name={group} checked={value === option} onChange={() => onChange(option)} />
          {label}
        </label>
      ))}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-2 border-b border-gray-200 pb-3">
      <h3 className="font-semibold text-gray-800">{title}</h3>
      {children}
    </section>
  );
}

function usePreview(pageIndex: number) {
  const [preview, setPreview] = useState<{ page: number; src: string | null } | null>(null);
  useEffect(() => {
    let live = true;
    setPreview(null);
    renderPage(pageIndex, 96)
      .then((png) => live && setPreview({ page: pageIndex, src: `data:image/png;base64,${png}` }))
      .catch(() => live && setPreview({ page: pageIndex, src: null }));
    return () => {
      live = false;
    };
  }, [pageIndex]);
  return preview;
}

export function PrintDialog({ pageCount, currentPage, pages, onClose, toast }: PrintDialogProps) {
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [printerError, setPrinterError] = useState<string | null>(null);
  const [printer, setPrinter] = useState("");
  const [copies, setCopies] = useState(1);
  const [grayscale, setGrayscale] = useState(false);
  const [pageMode, setPageMode] = useState<PageMode>("all");
  const [pageText, setPageText] = useState(() => startPageText(pageCount));
  const [scaleMode, setScaleMode] = useState<ScaleMode>("fit");
  const [customScale, setCustomScale] = useState(100);
  const [duplex, setDuplex] = useState(false);
  const [flipShortEdge, setFlipShortEdge] = useState(false);
  const [orientation, setOrientation] = useState<Orientation>("auto");
  const [previewPage, setPreviewPage] = useState(currentPage);
  const [printing, setPrinting] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const trapTab = useFocusTrap(box);

  useEffect(() => {
    listPrinters()
      .then((list) => {
        const found = list as PrinterInfo[];
        setPrinters(found);
        setPrinter((found.find((p) => p.is_default) ?? found[0])?.name ?? "");
      })
      .catch((error) => setPrinterError(printerListProblem(errorText(error))));
  }, []);

  const selection = useMemo(() => selectedPages(pageMode, pageText, pageCount, currentPage),
    [pageMode, pageText, pageCount, currentPage]);
  useEffect(() => {
    if (selection.length && !selection.includes(previewPage)) setPreviewPage(selection[0]);
  }, [selection, previewPage]);
  const preview = usePreview(previewPage);
  const position = Math.max(0, selection.indexOf(previewPage));
  const info = pages[previewPage];
  const scale = scaleEstimate(scaleMode, customScale, orientation, info?.visual_width || 612,
    info?.visual_height || 792);

  const close = () => {
    if (!printing) onClose();
  };
  const print = async () => {
    if (!printer) return toast("Select a printer first", "error");
    if (!selection.length) return toast("Enter a valid page range, e.g. 1-3,5", "error");
    setPrinting(true);
    try {
      await printPdf({
        printer, copies, grayscale, pageIndices: selection, scaleMode, customScale, duplex, flipShortEdge, orientation,
      });
      toast(sendingText(selection.length, printer), "success");
      onClose();
    } catch (error) {
      toast(`Print failed: ${errorText(error)}`, "error");
    } finally {
      setPrinting(false);
    }
  };

  return (
    <div data-testid="modal-overlay" className="fixed inset-0 z-40 flex items-center justify-center bg-black/30 backdrop-blur-sm"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          event.nativeEvent.stopImmediatePropagation();
          close();
        } else {
          trapTab(event);
        }
      }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label="Print"
        className="flex max-h-[92vh] w-[980px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-2xl">
        <div className="flex items-center justify-between border-b border-gray-200 px-4 py-3">
          <h2 className="text-base font-semibold text-gray-800">Print</h2>
          <button type="button" aria-label="Close" disabled={printing} onClick={close}
            className="rounded px-2 text-xl leading-none text-gray-500 hover:bg-gray-100 disabled:opacity-50">×</button>
        </div>
        <div className="flex min-h-0 flex-1 gap-4 overflow-y-auto px-4 py-3">
          <div className="w-[58%] space-y-3">
            <Section title="Printer">
              <select aria-label="Printer" value={printer} onChange={(event) => setPrinter(event.target.value)}
                className="w-full rounded border border-gray-300 px-2 py-1">
                {printers.length === 0 && <option value="">No printers found</option>}
                {printers.map((p) => (
                  <option key={p.name} value={p.name}>{p.name}{p.is_default ? " (Default)" : ""}</option>
                ))}
              </select>
              {printerError && <p className="text-red-700">{printerError}</p>}
              {!printerError && printers.length === 0 && (
                <p className="text-gray-600">No printers were found on this computer.</p>
              )}
              <label className="flex items-center gap-2">
                Copies
                <input type="number" aria-label="Copies" min={1} max={99} value={copies}
                  onChange={(event) => setCopies(clampCopies(event.target.value))}
                  className="w-20 rounded border border-gray-300 px-2 py-1" />
              </label>
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={grayscale} onChange={(event) => setGrayscale(event.target.checked)} />
                Print in grayscale (black and white)
              </label>
            </Section>
            <Section title="Pages to print">
              <div className="flex flex-wrap items-center gap-x-4 gap-y-1">
                <Radios group="pageMode" value={pageMode} onChange={setPageMode}
                  options={[["all", "All"], ["current", "Current"], ["pages", "Pages"]]} />
                <input aria-label="Page range" placeholder="1-3, 5" value={pageText}
                  onChange={(event) => {
                    setPageText(event.target.value);
                    setPageMode("pages");
                  }}
                  className="w-40 rounded border border-gray-300 px-2 py-1" />
              </div>
              <p data-testid="print-count" className="text-gray-600">{countText(selection.length)}</p>
            </Section>
            <Section title="Page sizing & handling">
              <div className="flex flex-wrap items-center gap-x-4 gap-y-1">
                <Radios group="scaleMode" value={scaleMode} onChange={setScaleMode}
                  options={[["fit", "Fit"], ["actual", "Actual size"], ["shrink", "Shrink oversized pages"],
                    ["custom", "Custom scale"]]} />
                <span className="flex items-center gap-1">
                  <input type="number" aria-label="Custom scale" min={10} max={400} value={customScale}
                    onChange={(event) => {
                      setCustomScale(clampScale(event.target.value));
                      setScaleMode("custom");
                    }}
                    className="w-20 rounded border border-gray-300 px-2 py-1" />%
                </span>
              </div>
            </Section>
            <section className="space-y-2">
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={duplex} onChange={(event) => setDuplex(event.target.checked)} />
                Print on both sides of paper
              </label>
              {duplex && (
                <Radios group="flip" value={flipShortEdge ? "short" : "long"}
                  onChange={(value) => setFlipShortEdge(value === "short")}
                  options={[["long", "Flip on long edge"], ["short", "Flip on short edge"]]} />
              )}
              <h3 className="font-semibold text-gray-800">Orientation</h3>
              <Radios group="orientation" value={orientation} onChange={setOrientation}
                options={[["auto", "Auto"], ["portrait", "Portrait"], ["landscape", "Landscape"]]} />
            </section>
          </div>
          <div className="flex w-[42%] flex-col items-center gap-2 rounded bg-gray-50 p-3">
            <div className="flex w-full justify-between text-gray-700">
              <span data-testid="print-scale">Scale: {scale}%</span>
              <span data-testid="print-paper">{paperSizeLabel(info?.visual_width || 612, info?.visual_height || 792)}</span>
            </div>
            <div className="flex min-h-[320px] flex-1 items-center justify-center">
              {!preview && <span className="text-gray-500">Rendering preview…</span>}
              {preview && !preview.src && <span className="text-gray-500">Preview unavailable</span>}
              {preview?.src && (
                <img src={preview.src} alt="" data-testid="print-preview"
                  className={`max-h-[360px] max-w-full border border-gray-300 bg-white shadow
                    ${grayscale ? "grayscale" : ""} ${orientation === "landscape" ? "rotate-90" : ""}`} />
              )}
            </div>
            <div className="flex items-center gap-3">
              <button type="button" aria-label="Previous page" disabled={position <= 0}
                onClick={() => setPreviewPage(selection[position - 1])}
                className="rounded px-2 hover:bg-gray-200 disabled:opacity-40">‹</button>
              <span>Page {position + 1} of {Math.max(1, selection.length)}</span>
              <button type="button" aria-label="Next page" disabled={position >= selection.length - 1}
                onClick={() => setPreviewPage(selection[position + 1])}
                className="rounded px-2 hover:bg-gray-200 disabled:opacity-40">›</button>
            </div>
          </div>
        </div>
        <div className="flex justify-end gap-2 border-t border-gray-200 px-4 py-3">
          <button type="button" disabled={printing} onClick={close}
            className="rounded border border-gray-300 px-4 py-1.5 hover:bg-gray-50 disabled:opacity-50">Cancel</button>
          <button type="button" disabled={printing || !printer || !selection.length} onClick={() => void print()}
            className="rounded bg-accent px-4 py-1.5 text-white hover:bg-accent-hover disabled:opacity-50">
            {printing ? "Printing…" : "Print"}</button>
        </div>
      </div>
    </div>
  );
}
