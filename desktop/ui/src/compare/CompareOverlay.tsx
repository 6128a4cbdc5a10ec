// Both documents' pages in one box: the comparison page drawn over the open
// one at the chosen opacity and blend, so with "difference" equal content
// turns black. The comparison page is scaled to the open page's box.
import { useEffect, useRef, useState } from "react";
import { getPageInfo, renderComparePage, renderPage } from "../api/commands";
import type { PageInfo } from "../api/types";
import { compareDpi, pageBox, Spinner, useWheelPaging } from "./comparePage";

export interface CompareOverlayProps {
  pageIndex: number;
  zoom: number;
  pageCount: number;
  onPageChange: (index: number) => void;
}

type Blend = "difference" | "normal";

export function CompareOverlay({ pageIndex, zoom, pageCount, onPageChange }: CompareOverlayProps) {
  const [images, setImages] = useState<{ current: string; other: string } | null>(null);
  const [info, setInfo] = useState<PageInfo | null>(null);
  const [opacity, setOpacity] = useState(50);
  const [blend, setBlend] = useState<Blend>("difference");
  const [loading, setLoading] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const live = useRef({ page: pageIndex, count: pageCount, onPageChange, withCtrl: true });
  live.current = { page: pageIndex, count: pageCount, onPageChange, withCtrl: true };
  useWheelPaging(area, live);

  useEffect(() => {
    if (pageIndex < 0 || pageIndex >= pageCount) return;
    let current = true;
    setLoading(true);
    const dpi = compareDpi(zoom);
    Promise.all([renderPage(pageIndex, dpi), renderComparePage(pageIndex, dpi), getPageInfo(pageIndex)])
      .then(([mine, other, page]) => {
        if (!current) return;
        setImages({ current: `data:image/png;base64,${mine}`, other: `data:image/png;base64,${other}` });
        setInfo(page);
      }, () => undefined)
      .finally(() => current && setLoading(false));
    return () => { current = false; };
  }, [pageIndex, zoom, pageCount]);

  const box = pageBox(info, zoom);
  return (
    <div data-testid="compare-overlay" className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-4 px-3 py-1 text-xs text-gray-600">
        <span className="font-semibold">Overlay compare</span>
        <label className="flex items-center gap-1">
          Opacity
          <input data-testid="overlay-opacity" type="range" min={0} max={100} value={opacity}
            onChange={(event) => setOpacity(Number(event.target.value))} />
        </label>
        <select data-testid="overlay-blend" value={blend} onChange={(event) => setBlend(event.target.value as Blend)}>
          <option value="difference">Difference</option>
          <option value="normal">Normal</option>
        </select>
        <span className="ml-auto">Page {pageIndex + 1} / {pageCount}</span>
      </div>
      <div ref={area} className="flex-1 overflow-auto bg-slate-300 p-6">
        <div data-testid="overlay-box" className="relative mx-auto bg-white shadow-2xl" style={box}>
          {images && (
            <>
              <img src={images.current} alt="" draggable={false} className="absolute inset-0 h-full w-full" />
              <img data-testid="overlay-compare-image" src={images.other} alt="" draggable={false}
                className="pointer-events-none absolute inset-0 h-full w-full"
                style={{ opacity: opacity / 100, mixBlendMode: blend }} />
            </>
          )}
          {loading && (
            <div className="absolute inset-0 flex items-center justify-center bg-white/60"><Spinner /></div>
          )}
        </div>
      </div>
    </div>
  );
}
