// The page view: one page of the active document as the PNG the backend
// renders at zoom / 100 x 150 dpi, with page keys, wheel paging and zoom, and
// the hand tool. A change of zoom waits 200 ms before asking; a newer request
// discards the answer of an older one. PageUp, PageDown and the zoom keys are
// the root's (one press acts once); the arrows, Home and End are handled here.
// Over the image it composes its layers (tools, annotation overlays, search
// hits, form inputs), each given one PageLayerContext.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { getPageInfo, renderPage } from "../api/commands";
import { freshImageTag, loadImage, pageImageUrl, releaseImage } from "../api/shell";
import { errorText } from "../api/helpers";
import type {
  FirstPagePreview, FocusedComment, PageInfo, PendingImageSignature, SearchHighlight, TextSpanInfo,
} from "../api/types";
import { isTextField } from "../app/shortcuts";
import { HeldImage } from "../common/HeldImage";
import type { ShowToast } from "../app/toasts";
import type { PageLayerContext } from "./layers";
import { pageScale, screenToPdf } from "./mapping";
import type { Point } from "./mapping";
import { AnnotationOverlays } from "./overlays/AnnotationOverlays";
import { FormFillLayer } from "./overlays/FormFillLayer";
import { SearchHits } from "./overlays/SearchHits";
import { useAnnotations } from "./overlays/useAnnotations";
import { TextLayer } from "./text/TextLayer";
import type { TextLayerProps } from "./text/TextLayer";
import { PageTools, RECT_TOOLS } from "./tools/PageTools";
import { StampPicker } from "./tools/StampPicker";
import type { StampPreset } from "./tools/stampPresets";
import { ImageBanner, SignatureBanner } from "./tools/ToolBanners";
import { useImageTool } from "./tools/useImageTool";

export const ZOOM_SETTLE_MS = 200;
export const VIEW_ZOOM_STEP = 10;
const ZOOM_MIN = 25;
const ZOOM_MAX = 500;

export interface PageViewProps {
  currentPage: number;
  zoom: number;
  tool: string;
  pageCount: number;
  onPageChange: (index: number) => void;
  onZoomChange: (zoom: number) => void;
  externalRenderKey: number;
  firstPagePreview: FirstPagePreview | null;
  onToast: ShowToast;
  /** The tools' and overlays' hand-over to the root (absent: nothing to place, nothing to show). */
  tools?: PageToolsProps;
}

export interface PageToolsProps {
  stamp: StampPreset;
  onStampChange: (id: string) => void;
  onToolChange: (tool: string) => void;
  pendingImageSignature: PendingImageSignature | null;
  pendingDigitalSignature: boolean;
  onPlaceSignature: (x: number, y: number, width: number, height: number) => void;
  onClearSignature: () => void;
  onPlaceFormField: (x1: number, y1: number, x2: number, y2: number) => void;
  onDocumentModified: () => void;
  searchHighlights: SearchHighlight[];
  focusedComment: FocusedComment | null;
  onClearFocusedComment: () => void;
  formFillMode: boolean;
  onFormFieldChange: () => void;
  tabId: string;
  newText: TextLayerProps["newText"];
  selectedSpan: TextSpanInfo | null;
  onSpanSelect: (span: TextSpanInfo | null) => void;
}

const CROSSHAIR_TOOLS = new Set([...RECT_TOOLS, "measure"]);

export function cursorFor(tool: string, panning: boolean): string {
  if (tool === "hand") return panning ? "grabbing" : "grab";
  if (tool === "text" || tool === "insertText") return "text";
  return CROSSHAIR_TOOLS.has(tool) ? "crosshair" : "default";
}

function Spinner() {
  return <div className="h-6 w-6 rounded-full border-2 border-gray-300 border-t-accent" style={{ animation: "spin 1s linear infinite" }} />;
}

interface Shown {
  src: string;
  page: number;
  dpi: number;
  /** The loaded image, the very element the view shows. */
  held: HTMLImageElement;
}

/** Most pixels of one page image: beyond it the view draws the image scaled (some 48 MB decoded). */
export const MAX_IMAGE_PIXELS = 12_000_000;

/** The resolution asked for: zoom / 100 x 150 dpi, lowered so that the image stays within MAX_IMAGE_PIXELS. */
export function renderDpi(zoom: number, page: PageInfo): number {
  const dpi = (zoom / 100) * 150;
  const points = Math.max(1, page.visual_width) * Math.max(1, page.visual_height);
  const most = 72 * Math.sqrt(MAX_IMAGE_PIXELS / points);
  return Math.min(dpi, Math.floor(most));
}

/**
 * The page image: loaded by address where the backend serves images so (the
 * pixels never travel as text), else as the base64 PNG of render_page. A
 * failed address asks render_page, whose rejection carries the reason.
 */
async function loadPageImage(page: number, dpi: number, tag: string, wanted: () => boolean): Promise<Shown | null> {
  const url = pageImageUrl(page, dpi, tag);
  if (url) {
    try {
      return { src: url, page, dpi, held: await loadImage(url) };
    } catch {
      if (!wanted()) return null;
    }
  }
  const src = `data:image/png;base64,${await renderPage(page, dpi)}`;
  return { src, page, dpi, held: await loadImage(src) };
}

/**
 * Asks for the page whenever page, zoom or the render key change; keeps the old
 * image (drawn at the new zoom's size) until the new one arrives. One request
 * is in flight at a time: a trigger waits for it and asks only if it is still
 * the newest, so paging quickly asks for the pages the view settles on and
 * never queues the ones passed over.
 */
function usePageImage(currentPage: number, zoom: number, imageTag: string, onToast: ShowToast) {
  const [image, setImage] = useState<Shown | null>(null);
  const [info, setInfo] = useState<PageInfo | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const lastZoom = useRef(zoom);
  const inFlight = useRef<Promise<void>>(Promise.resolve());
  const lastInfo = useRef<{ page: number; key: string; info: PageInfo } | null>(null);
  const toast = useRef(onToast);
  toast.current = onToast;

  useEffect(() => {
    let current = true;
    const delay = zoom !== lastZoom.current ? ZOOM_SETTLE_MS : 0;
    lastZoom.current = zoom;
    const ask = async () => {
      if (!current) return;
      setLoading(true);
      setError(null);
      try {
        // A zoom change keeps the page and its geometry: no call waits before the image.
        const known = lastInfo.current;
        const page = known && known.page === currentPage && known.key === imageTag
          ? known.info : await getPageInfo(currentPage);
        if (!current) return;
        lastInfo.current = { page: currentPage, key: imageTag, info: page };
        const shown = await loadPageImage(currentPage, renderDpi(zoom, page), imageTag, () => current);
        if (!current || !shown) return;
        setImage(shown);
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
    };
    const timer = setTimeout(() => {
      inFlight.current = inFlight.current.then(ask);
    }, delay);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [currentPage, zoom, imageTag]);

  // An image that leaves the view lets its pixels go at once, not at the script's next collection.
  useEffect(() => () => releaseImage(image ? image.held : null), [image]);

  return { image, info, loading, error };
}

/** An image made at another resolution than the zoom's (an older zoom, or lowered) is drawn at the zoom's size. */
function drawnWidth(image: Shown, info: PageInfo | null, zoom: number): number | undefined {
  if (!info || image.dpi === (zoom / 100) * 150) return undefined;
  return info.visual_width * pageScale(zoom);
}

export function PageView(props: PageViewProps) {
  const { currentPage, zoom, tool, firstPagePreview } = props;
  const [localKey, setLocalKey] = useState(0);
  const renderKey = `${props.externalRenderKey}:${localKey}`;
  // New with every render key: a page image's address then never repeats.
  const imageTag = useMemo(() => freshImageTag(), [renderKey]);
  const { image, info, loading, error } = usePageImage(currentPage, zoom, imageTag, props.onToast);
  const redraw = useCallback(() => setLocalKey((key) => key + 1), []);
  const [annotations, setAnnotations] = useAnnotations(currentPage, renderKey);
  const imageTool = useImageTool(tool, props.onToast);
  const scroller = useRef<HTMLDivElement>(null);
  const pan = useRef<{ x: number; y: number; left: number; top: number } | null>(null);
  const [panning, setPanning] = useState(false);
  const [pressedAt, setPressedAt] = useState<Point | null>(null);
  const live = useRef(props);
  live.current = props;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      if (isTextField(event.target)) return;
      const { currentPage: page, pageCount: count, onPageChange } = live.current;
      const target = { ArrowRight: page + 1, ArrowLeft: page - 1, Home: 0, End: count - 1 }[event.key];
      if (target === undefined) return;
      event.preventDefault();
      if (target >= 0 && target < count && target !== page) onPageChange(target);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The wheel needs a listener that may cancel, for zooming with Ctrl or Cmd.
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const { currentPage: page, pageCount: count, zoom: z, onPageChange, onZoomChange } = live.current;
      if (event.ctrlKey || event.metaKey) {
        event.preventDefault();
        const next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z + (event.deltaY < 0 ? VIEW_ZOOM_STEP : -VIEW_ZOOM_STEP)));
        if (next !== z) onZoomChange(next);
        return;
      }
      const atBottom = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
      if (event.deltaY > 0 && atBottom && page + 1 < count) onPageChange(page + 1);
      else if (event.deltaY < 0 && element.scrollTop <= 2 && page > 0) onPageChange(page - 1);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  const startPan = (event: ReactMouseEvent) => {
    const element = scroller.current;
    if (tool !== "hand" || !element) return;
    pan.current = { x: event.clientX, y: event.clientY, left: element.scrollLeft, top: element.scrollTop };
    setPanning(true);
  };
  const movePan = (event: ReactMouseEvent) => {
    const start = pan.current;
    const element = scroller.current;
    if (!start || !element) return;
    element.scrollLeft = start.left - (event.clientX - start.x);
    element.scrollTop = start.top - (event.clientY - start.y);
  };
  const endPan = () => {
    pan.current = null;
    setPanning(false);
  };
  const pressPage = (event: ReactMouseEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    setPressedAt(screenToPdf(event.clientX - box.left, event.clientY - box.top, info, s));
  };

  const s = info ? pageScale(zoom) : 1;
  const ctx: PageLayerContext = {
    info, s, pageIndex: currentPage, redraw, renderKey, externalRenderKey: props.externalRenderKey,
    imageSrc: image?.src ?? null,
  };
  const t = props.tools;
  const signing = tool === "signature" && t && (t.pendingImageSignature || t.pendingDigitalSignature);
  // Its own stacking context: the page's toolbars and overlays stay under every dialog.
  return (
    <div className="relative isolate flex min-w-0 flex-1">
      <div ref={scroller} data-testid="page-view" onMouseDown={startPan} onMouseMove={movePan} onMouseUp={endPan}
        onMouseLeave={endPan} style={{ cursor: cursorFor(tool, panning) }}
        className="flex flex-1 items-start overflow-auto bg-[#e3e6e8] p-8">
        {image ? (
          <div data-testid="page-container" onMouseDown={pressPage}
            data-pdf-point={pressedAt ? `${pressedAt.x.toFixed(1)},${pressedAt.y.toFixed(1)}` : undefined}
            className="relative mx-auto h-fit shrink-0 bg-white shadow-2xl ring-1 ring-black/10">
            <HeldImage image={image.held} alt={`Page ${image.page + 1}`} className="block max-w-none select-none"
              data={{ testid: "page-image", page: String(image.page) }}
              style={{ imageRendering: zoom > 200 ? "pixelated" : "auto", width: drawnWidth(image, info, zoom) }} />
            {t && info && (
              <>
                <SearchHits ctx={ctx} hits={t.searchHighlights} />
              <TextLayer ctx={ctx} tool={tool} tabId={t.tabId} newText={t.newText} selectedSpan={t.selectedSpan}
                onSpanSelect={t.onSpanSelect} onDocumentModified={t.onDocumentModified} toast={props.onToast} />
                <AnnotationOverlays ctx={ctx} annotations={annotations} toast={props.onToast}
                  onDeleted={(gone) => setAnnotations((list) => list.filter((a) => a !== gone))}
                  focusedComment={t.focusedComment} onClearFocusedComment={t.onClearFocusedComment} />
                {t.formFillMode && <FormFillLayer ctx={ctx} toast={props.onToast} onFormFieldChange={t.onFormFieldChange} />}
                <PageTools ctx={ctx} tool={tool} toast={props.onToast} imageTool={imageTool} stamp={t.stamp}
                  pendingImageSignature={t.pendingImageSignature} pendingDigitalSignature={t.pendingDigitalSignature}
                  onPlaceSignature={t.onPlaceSignature} onPlaceFormField={t.onPlaceFormField}
                  onDocumentModified={t.onDocumentModified} />
              </>
            )}
          </div>
        ) : loading ? (
          <div className="mx-auto flex flex-col items-center gap-3">
            {currentPage === 0 && firstPagePreview ? (
              <div className="relative">
                <img data-testid="first-page-preview" src={`data:image/png;base64,${firstPagePreview.png}`} alt=""
                  className="max-w-none opacity-80" />
                <div className="absolute inset-0 flex flex-col items-center justify-center gap-2">
                  <Spinner />
                  <span className="text-sm text-gray-700">Loading remaining pages…</span>
                </div>
              </div>
            ) : (
              <>
                {info && (
                  <div className="animate-pulse bg-gray-300"
                    style={{ width: Math.max(200, info.visual_width * s), height: Math.max(200, info.visual_height * s) }} />
                )}
                <Spinner />
                <span className="text-sm text-gray-600">Rendering page {currentPage + 1}…</span>
              </>
            )}
          </div>
        ) : error ? (
          <div className="mx-auto mt-16 max-w-md text-center text-gray-700">
            <div className="text-4xl text-red-600">⚠</div>
            <p className="font-semibold">This page could not be rendered</p>
            <p className="my-2 break-words text-sm text-red-700">{error}</p>
            <p className="text-sm">
              The file may use features Velora doesn't fully support yet. Try opening it in a browser and “Print to PDF”
              to create a flattened copy.
            </p>
          </div>
        ) : (
          <div className="mx-auto mt-16 max-w-md text-center text-gray-700">
            <p className="font-semibold">No page to display</p>
            <p className="text-sm">
              The document may be empty, corrupted, or password-protected. Try opening it in a browser and use “Print to
              PDF” to create a clean copy.
            </p>
          </div>
        )}
      </div>
      <div className="pointer-events-none absolute left-0 right-0 top-0 z-[46] px-8 pt-2 [&>*]:pointer-events-auto">
        {imageTool.image && tool === "insertImage" && (
          <ImageBanner image={imageTool.image} onChange={imageTool.change} onDone={imageTool.release} />
        )}
        {signing && <SignatureBanner digital={!t.pendingImageSignature} onClear={t.onClearSignature} />}
      </div>
      {t && tool === "stamp" && (
        <StampPicker chosenId={t.stamp.id} onChoose={t.onStampChange} onClose={() => t.onToolChange("select")} />
      )}
    </div>
  );
}
