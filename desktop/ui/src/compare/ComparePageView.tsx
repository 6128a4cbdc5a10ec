// The comparison document's page as the backend renders it at the zoom,
// with wheel paging. A zoom change waits 200 ms before asking; a newer
// request drops the older answer; a failure keeps the image shown.
import { useEffect, useRef, useState } from "react";
import { getComparePageInfo, renderComparePage } from "../api/commands";
import type { PageInfo } from "../api/types";
import { ZOOM_SETTLE_MS } from "../page/PageView";
import { compareDpi, pageBox, Spinner, useWheelPaging } from "./comparePage";

export interface ComparePageViewProps {
  currentPage: number;
  zoom: number;
  pageCount: number;
  onPageChange: (index: number) => void;
  label: string;
}

export function ComparePageView({ currentPage, zoom, pageCount, onPageChange, label }: ComparePageViewProps) {
  const [image, setImage] = useState<string | null>(null);
  const [info, setInfo] = useState<PageInfo | null>(null);
  const [loading, setLoading] = useState(false);
  const lastZoom = useRef(zoom);
  const area = useRef<HTMLDivElement>(null);
  const live = useRef({ page: currentPage, count: pageCount, onPageChange, withCtrl: false });
  live.current = { page: currentPage, count: pageCount, onPageChange, withCtrl: false };
  useWheelPaging(area, live);

  useEffect(() => {
    if (currentPage < 0 || currentPage >= pageCount) return;
    let current = true;
    const delay = zoom !== lastZoom.current ? ZOOM_SETTLE_MS : 0;
    lastZoom.current = zoom;
    const timer = setTimeout(() => {
      setLoading(true);
      Promise.all([renderComparePage(currentPage, compareDpi(zoom)), getComparePageInfo(currentPage)])
        .then(([png, page]) => {
          if (!current) return;
          setImage(`data:image/png;base64,${png}`);
          setInfo(page);
        }, () => undefined)
        .finally(() => current && setLoading(false));
    }, delay);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [currentPage, zoom, pageCount]);

  const box = pageBox(info, zoom);
  return (
    <div data-testid="compare-page-view" className="flex min-h-0 flex-1 flex-col">
      <div className="flex justify-between px-3 py-1 text-xs text-gray-600">
        <span>{label}</span>
        <span>Page {currentPage + 1} / {pageCount}</span>
      </div>
      <div ref={area} className="flex-1 overflow-auto bg-slate-300 p-6">
        <div className="relative mx-auto bg-white shadow-2xl" style={box}>
          {image && <img data-testid="compare-page-image" src={image} alt="" draggable={false} className="block h-full w-full" />}
          {loading && (
            <div className="absolute inset-0 flex items-center justify-center bg-white/60"><Spinner /></div>
          )}
        </div>
      </div>
    </div>
  );
}
