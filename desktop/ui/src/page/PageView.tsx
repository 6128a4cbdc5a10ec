// The page view: one page of the active document as the PNG the backend
// renders at zoom / 100 x 150 dpi. A change of zoom waits 200 ms before asking;
// a newer request discards the answer of an older one.
import { useEffect, useRef, useState } from "react";
import { getPageInfo, renderPage } from "../api/commands";
import { errorText } from "../api/helpers";
import type { FirstPagePreview, PageInfo } from "../api/types";
import type { ShowToast } from "../app/toasts";

export const ZOOM_SETTLE_MS = 200;

export interface PageViewProps {
  currentPage: number;
  zoom: number;
  externalRenderKey: number;
  firstPagePreview: FirstPagePreview | null;
  onToast: ShowToast;
}

/** Screen pixels per PDF point at a zoom in percent. */
export function pageScale(zoom: number): number {
  return ((zoom / 100) * 150) / 72;
}

function Spinner() {
  return <div className="h-6 w-6 rounded-full border-2 border-gray-300 border-t-accent" style={{ animation: "spin 1s linear infinite" }} />;
}

export function PageView({ currentPage, zoom, externalRenderKey, firstPagePreview, onToast }: PageViewProps) {
  const [image, setImage] = useState<string | null>(null);
  const [info, setInfo] = useState<PageInfo | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lastZoom = useRef(zoom);
  const toast = useRef(onToast);
  toast.current = onToast;

  useEffect(() => {
    let current = true;
    const delay = zoom !== lastZoom.current ? ZOOM_SETTLE_MS : 0;
    lastZoom.current = zoom;
    const timer = setTimeout(async () => {
      setLoading(true);
      setError(null);
      try {
        const [png, page] = await Promise.all([renderPage(currentPage, (zoom / 100) * 150), getPageInfo(currentPage)]);
        if (!current) return;
        setImage(`data:image/png;base64,${png}`);
        setInfo(page);
      } catch (failure) {
        if (!current) return;
        const text = errorText(failure);
        setImage(null);
        setError(text);
        toast.current(`Failed to render page ${currentPage + 1}: ${text}`, "error");
      } finally {
        if (current) setLoading(false);
      }
    }, delay);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [currentPage, zoom, externalRenderKey]);

  const s = info ? pageScale(zoom) : 1;
  return (
    <div data-testid="page-view" className="flex flex-1 justify-center overflow-auto bg-[#e3e6e8] p-8">
      {image ? (
        <div className="relative h-fit bg-white shadow-2xl ring-1 ring-black/10">
          <img
            data-testid="page-image"
            src={image}
            alt={`Page ${currentPage + 1}`}
            draggable={false}
            className="block select-none"
            style={{ imageRendering: zoom > 200 ? "pixelated" : "auto" }}
          />
        </div>
      ) : loading ? (
        <div className="flex flex-col items-center gap-3">
          {currentPage === 0 && firstPagePreview ? (
            <div className="relative">
              <img src={`data:image/png;base64,${firstPagePreview.png}`} alt="" className="opacity-80" />
              <div className="absolute inset-0 flex flex-col items-center justify-center gap-2">
                <Spinner />
                <span className="text-sm text-gray-700">Loading remaining pages…</span>
              </div>
            </div>
          ) : (
            <>
              {info && (
                <div
                  className="animate-pulse bg-gray-300"
                  style={{ width: Math.max(200, info.visual_width * s), height: Math.max(200, info.visual_height * s) }}
                />
              )}
              <Spinner />
              <span className="text-sm text-gray-600">Rendering page {currentPage + 1}…</span>
            </>
          )}
        </div>
      ) : error ? (
        <div className="mt-16 max-w-md text-center text-gray-700">
          <div className="text-4xl text-red-600">⚠</div>
          <p className="font-semibold">This page could not be rendered</p>
          <p className="my-2 break-words text-sm text-red-700">{error}</p>
          <p className="text-sm">
            The file may use features Velora doesn't fully support yet. Try opening it in a browser and “Print to PDF”
            to create a flattened copy.
          </p>
        </div>
      ) : (
        <div className="mt-16 max-w-md text-center text-gray-700">
          <p className="font-semibold">No page to display</p>
          <p className="text-sm">
            The document may be empty, corrupted, or password-protected. Try opening it in a browser and use “Print to
            PDF” to create a clean copy.
          </p>
        </div>
      )}
    </div>
  );
}
