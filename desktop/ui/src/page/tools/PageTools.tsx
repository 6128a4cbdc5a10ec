// The page tools over the page image: a layer that takes presses while a
// drawing or clicking tool is chosen, the rectangle being drawn, the distance
// line, the placement previews and the tool dialog. What a gesture does is in
// toolCommands.ts; geometry in placement.ts.
import { useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import type { PendingImageSignature } from "../../api/types";
import type { ShowToast } from "../../app/toasts";
import type { PageLayerContext } from "../layers";
import { pagePoint } from "../layers";
import { screenToPdf } from "../mapping";
import type { Point } from "../mapping";
import { ToolDialog } from "./ToolDialog";
import { confirmDialog, finishDistance, releaseRectangle } from "./toolCommands";
import type { ToolDeps, ToolDialogState } from "./toolCommands";
import {
  CLICK_PX, fitAspect, IMAGE_SIGNATURE_WIDTH, isClick, originalSize, rotationOf, screenRectToPdf,
} from "./placement";
import { signaturePreviewUrl } from "./signaturePreview";
import type { StampPreset } from "./stampPresets";
import type { ImageTool } from "./useImageTool";

export const RECT_TOOLS = new Set([
  "highlight", "underline", "strikeout", "redact", "note", "insertImage", "signature", "link", "measureArea",
  "formField", "stamp",
]);

const DRAW_STYLE: Record<string, string> = {
  redact: "border-red-500 bg-red-500/20",
  measureArea: "border-blue-500 bg-blue-500/15",
  highlight: "border-yellow-400 bg-yellow-300/30",
  underline: "border-green-400 bg-green-300/30",
  strikeout: "border-red-400 bg-red-300/30",
  signature: "border-indigo-400 bg-indigo-300/20",
  stamp: "border-green-500 bg-green-500/15",
};

export interface PageToolProps {
  ctx: PageLayerContext;
  tool: string;
  toast: ShowToast;
  imageTool: ImageTool;
  stamp: StampPreset | null;
  pendingImageSignature: PendingImageSignature | null;
  pendingDigitalSignature: boolean;
  onPlaceSignature: ToolDeps["onPlaceSignature"];
  onPlaceFormField: ToolDeps["onPlaceFormField"];
  onDocumentModified: () => void;
}

interface Drawing {
  start: Point;
  end: Point;
}

function boxOf(a: Point, b: Point) {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export function PageTools(props: PageToolProps) {
  const { ctx, tool, imageTool } = props;
  const [drawing, setDrawing] = useState<Drawing | null>(null);
  const [measureStart, setMeasureStart] = useState<{ pdf: Point; screen: Point } | null>(null);
  const [pointer, setPointer] = useState<Point | null>(null);
  const [dialog, setDialog] = useState<ToolDialogState | null>(null);
  const layer = useRef<HTMLDivElement>(null);
  const signaturePreview = useMemo(
    () => (props.pendingImageSignature ? signaturePreviewUrl(props.pendingImageSignature) : null),
    [props.pendingImageSignature],
  );

  // A measurement joins two points of one page: a new tool or page starts afresh.
  useEffect(() => {
    setMeasureStart(null);
    setPointer(null);
    setDrawing(null);
  }, [tool, ctx.pageIndex]);
  useEffect(() => setDialog(null), [ctx.pageIndex]);

  if (!RECT_TOOLS.has(tool) && tool !== "measure") return null;

  const deps = (): ToolDeps => ({
    pageIndex: ctx.pageIndex, info: ctx.info, s: ctx.s, toast: props.toast, redraw: ctx.redraw,
    onDocumentModified: props.onDocumentModified, stamp: props.stamp, image: imageTool.image,
    pendingImageSignature: props.pendingImageSignature, pendingDigitalSignature: props.pendingDigitalSignature,
    onPlaceSignature: props.onPlaceSignature, onPlaceFormField: props.onPlaceFormField, openDialog: setDialog,
    confirm: (question) => window.confirm(question),
  });
  const at = (event: ReactMouseEvent) => pagePoint(event, layer.current!);

  const press = (event: ReactMouseEvent) => {
    if (event.button !== 0 || dialog) return;
    const p = at(event);
    if (tool === "measure") {
      const pdf = screenToPdf(p.x, p.y, ctx.info, ctx.s);
      if (!measureStart) return setMeasureStart({ pdf, screen: p });
      setMeasureStart(null);
      void finishDistance(measureStart.pdf, pdf, deps());
      return;
    }
    if (tool === "insertImage" && !imageTool.image) return void imageTool.pick();
    setDrawing({ start: p, end: p });
  };
  const move = (event: ReactMouseEvent) => {
    const p = at(event);
    setPointer(p);
    if (drawing) setDrawing({ ...drawing, end: p });
  };
  const release = (event: ReactMouseEvent) => {
    if (!drawing || dialog) return;
    const end = at(event);
    setDrawing(null);
    void releaseRectangle(tool, drawing.start, end, deps(), event.shiftKey);
  };

  const previewStyle = previewBox(props, drawing, pointer, ctx);
  const previewSrc = tool === "insertImage" ? imageTool.image?.url : tool === "signature" ? signaturePreview : null;
  return (
    <>
      <div ref={layer} data-testid="tool-layer" className="absolute inset-0" onMouseDown={press} onMouseMove={move}
        onMouseUp={release} onMouseLeave={() => setPointer(null)} />
      {drawing && (
        <div data-testid="drawn-rect" className={`pointer-events-none absolute border-2 ${DRAW_STYLE[tool] ?? "border-blue-400 bg-blue-300/20"}`}
          style={boxOf(drawing.start, drawing.end)} />
      )}
      {measureStart && (
        <svg data-testid="measure-line" className="pointer-events-none absolute inset-0 h-full w-full" style={{ zIndex: 20 }}>
          <circle cx={measureStart.screen.x} cy={measureStart.screen.y} r={4} fill="#2563eb" />
          {pointer && (
            <line x1={measureStart.screen.x} y1={measureStart.screen.y} x2={pointer.x} y2={pointer.y} stroke="#2563eb" strokeWidth={2} />
          )}
        </svg>
      )}
      {previewSrc && previewStyle && (
        <img data-testid="placement-preview" src={previewSrc} alt="" draggable={false}
          className="pointer-events-none absolute max-w-none" style={{ ...previewStyle, zIndex: 30 }} />
      )}
      {dialog && (
        <ToolDialog dialog={dialog} onCancel={() => setDialog(null)} onConfirm={(fields) => {
          setDialog(null);
          void confirmDialog(dialog, fields, deps());
        }} />
      )}
    </>
  );
}

/** Where the image or signature preview follows the pointer, or fills the rectangle being drawn. */
function previewBox(props: PageToolProps, drawing: Drawing | null, pointer: Point | null, ctx: PageLayerContext) {
  const { tool, imageTool, pendingImageSignature: sig } = props;
  const s = ctx.s;
  if (tool === "insertImage" && imageTool.image) {
    const image = imageTool.image;
    if (drawing && !isClick(drawing.start, drawing.end, CLICK_PX)) {
      const r = screenRectToPdf(drawing.start, drawing.end, ctx.info, s);
      const fit = fitAspect(r, image.width, image.height, rotationOf(ctx.info));
      const box = boxOf(drawing.start, drawing.end);
      const turned = rotationOf(ctx.info) % 180 === 90;
      const width = (turned ? fit.height : fit.width) * s;
      const height = (turned ? fit.width : fit.height) * s;
      return { left: box.left + (box.width - width) / 2, top: box.top + (box.height - height) / 2, width, height, opacity: 0.6 };
    }
    if (!pointer) return null;
    const size = originalSize(image.width, image.height, ctx.info);
    const width = size.width * s;
    return { left: pointer.x - width / 2, top: pointer.y, width, height: size.height * s, opacity: 0.5 };
  }
  if (tool === "signature" && sig && pointer) {
    const width = IMAGE_SIGNATURE_WIDTH * s;
    return { left: pointer.x - width / 2, top: pointer.y, width, height: (width * sig.imgHeight) / sig.imgWidth, opacity: 0.5 };
  }
  return null;
}
