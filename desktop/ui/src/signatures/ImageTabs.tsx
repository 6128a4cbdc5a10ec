// The wizard's two ways to make an image signature: a photo or scan whose
// background is removed, and the drawing pad. Each tab offers to keep the
// result in the library.
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { errorText } from "../api/helpers";
import { readFile } from "../api/shell";
import { pickFile } from "./pickFile";
import { CHECKERBOARD } from "./SavedTab";
import { decodeImage, photoType, pngDataUrl } from "./signatureCanvas";
import { DEFAULT_SENSITIVITY, inkOnly, removeSignatureBackground, shrinkSignature } from "./signatureImage";
import type { Pixels } from "./signatureImage";

/** A photo larger than this is refused unread: decoding it would hold hundreds of megabytes. */
export const MAX_PHOTO_BYTES = 20 * 1024 * 1024;
const PHOTO_EXTENSIONS = ["png", "jpg", "jpeg", "bmp", "webp"];

export function usePhoto() {
  const [photo, setPhoto] = useState<{ url: string; pixels: Pixels } | null>(null);
  const [sensitivity, setSensitivity] = useState(DEFAULT_SENSITIVITY);
  const [smooth, setSmooth] = useState(true);
  useEffect(() => () => {
    if (photo) URL.revokeObjectURL(photo.url);
  }, [photo]);
  // What is shown and handed over: already at the size the backend keeps.
  const processed = useMemo(() => {
    if (!photo) return null;
    const image = shrinkSignature(removeSignatureBackground(photo.pixels, sensitivity, smooth));
    return { image, url: pngDataUrl(image) };
  }, [photo, sensitivity, smooth]);

  const choose = async () => {
    try {
      const path = await pickFile("Images", PHOTO_EXTENSIONS);
      if (!path) return;
      const blob = new Blob([(await readFile(path, MAX_PHOTO_BYTES)) as BlobPart], { type: photoType(path) });
      const pixels = await decodeImage(blob);
      setPhoto({ url: URL.createObjectURL(blob), pixels });
    } catch (error) {
      console.error("Failed to load photo:", errorText(error));
    }
  };
  return { photo, processed, sensitivity, setSensitivity, smooth, setSmooth, choose };
}

export type Photo = ReturnType<typeof usePhoto>;

export function SaveForLater({ save, onSave, name, onName }: {
  save: boolean; onSave: (on: boolean) => void; name: string; onName: (name: string) => void;
}) {
  return (
    <div className="flex items-center gap-3 text-sm">
      <label className="flex items-center gap-1.5">
        <input type="checkbox" checked={save} onChange={(e) => onSave(e.target.checked)} />
        Save signature for future use
      </label>
      <input placeholder="Signature name" aria-label="Signature name" value={name} onChange={(e) => onName(e.target.value)}
        className="flex-1 rounded border border-gray-300 px-2 py-1 text-sm" />
    </div>
  );
}

export function PhotoTab({ photo, saveForLater }: { photo: Photo; saveForLater: JSX.Element }) {
  return (
    <div className="space-y-3 text-sm">
      <p className="text-gray-600">Upload a photo or scan of your signature. Background will be automatically removed.</p>
      <button type="button" onClick={() => void photo.choose()}
        className="rounded border border-gray-300 px-3 py-1.5 hover:bg-gray-50">Choose Image...</button>
      {photo.photo && photo.processed && (
        <>
          <div className="grid grid-cols-2 gap-3">
            <figure>
              <figcaption className="mb-1 text-xs font-medium text-gray-600">Original</figcaption>
              <div className="flex h-32 items-center justify-center rounded border border-gray-200">
                <img alt="Original" src={photo.photo.url} className="max-h-full max-w-full object-contain" />
              </div>
            </figure>
            <figure>
              <figcaption className="mb-1 text-xs font-medium text-gray-600">Background Removed</figcaption>
              <div className="flex h-32 items-center justify-center rounded border border-gray-200" style={CHECKERBOARD}>
                <img alt="Background Removed" src={photo.processed.url} className="max-h-full max-w-full object-contain" />
              </div>
            </figure>
          </div>
          <label className="flex items-center gap-2">
            Sensitivity
            <input type="range" min={50} max={350} value={photo.sensitivity} aria-label="Sensitivity"
              onChange={(e) => photo.setSensitivity(Number(e.target.value))} className="flex-1" />
            <span className="w-8 text-right tabular-nums">{photo.sensitivity}</span>
          </label>
          <label className="flex items-center gap-1.5">
            <input type="checkbox" checked={photo.smooth} onChange={(e) => photo.setSmooth(e.target.checked)} />
            Smooth edges (anti-alias)
          </label>
          {saveForLater}
        </>
      )}
    </div>
  );
}

export const PAD = { width: 640, height: 200 };
export const PEN_COLOURS = ["#000000", "#1e3a8a", "#991b1b"];

export interface DrawingPadHandle {
  /** The strokes alone, the paper transparent. */
  ink: () => Pixels;
}

function drawGuide(context: CanvasRenderingContext2D) {
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, PAD.width, PAD.height);
  context.strokeStyle = "#e2e8f0";
  context.lineWidth = 1;
  context.beginPath();
  context.moveTo(30, 160);
  context.lineTo(610, 160);
  context.stroke();
  context.fillStyle = "#94a3b8";
  context.font = "13px sans-serif";
  context.fillText("Sign here", 30, 180);
}

export const DrawTab = forwardRef<DrawingPadHandle, { drawn: boolean; onDrawn: (drawn: boolean) => void; saveForLater: JSX.Element }>(
  function DrawTab({ drawn, onDrawn, saveForLater }, ref) {
    const canvas = useRef<HTMLCanvasElement>(null);
    const stroking = useRef(false);
    const [colour, setColour] = useState(PEN_COLOURS[0]);
    const [width, setWidth] = useState(3);
    const context = () => canvas.current!.getContext("2d", { willReadFrequently: true })!;

    useEffect(() => {
      if (!drawn) drawGuide(context());
      // Only the first showing: a pad drawn on keeps its strokes when the tab is shown again.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    useImperativeHandle(ref, () => ({ ink: () => inkOnly(context().getImageData(0, 0, PAD.width, PAD.height)) }));

    const point = (event: ReactMouseEvent<HTMLCanvasElement>) => {
      const box = event.currentTarget.getBoundingClientRect();
      return [(event.clientX - box.left) * (PAD.width / box.width), (event.clientY - box.top) * (PAD.height / box.height)];
    };
    const start = (event: ReactMouseEvent<HTMLCanvasElement>) => {
      const c = context();
      if (!drawn) {
        // The guide belongs to the empty pad only.
        c.fillStyle = "#ffffff";
        c.fillRect(0, 0, PAD.width, PAD.height);
        onDrawn(true);
      }
      const [x, y] = point(event);
      Object.assign(c, { strokeStyle: colour, lineWidth: width, lineCap: "round", lineJoin: "round" });
      c.beginPath();
      c.moveTo(x, y);
      stroking.current = true;
    };
    const move = (event: ReactMouseEvent<HTMLCanvasElement>) => {
      if (!stroking.current) return;
      const c = context();
      const [x, y] = point(event);
      c.lineTo(x, y);
      c.stroke();
    };
    const end = () => {
      stroking.current = false;
    };
    const clear = () => {
      drawGuide(context());
      onDrawn(false);
    };

    return (
      <div className="space-y-2 text-sm">
        <p className="text-gray-600">Draw your signature using your mouse or stylus.</p>
        <canvas ref={canvas} width={PAD.width} height={PAD.height} aria-label="Signature drawing pad"
          className="w-full cursor-crosshair rounded border border-gray-300" onMouseDown={start} onMouseMove={move}
          onMouseUp={end} onMouseLeave={end} />
        <div className="flex items-center gap-3">
          <span>Color:</span>
          {PEN_COLOURS.map((c) => (
            <button key={c} type="button" aria-label={c} aria-pressed={colour === c} onClick={() => setColour(c)}
              className={`h-5 w-5 rounded-full border-2 ${colour === c ? "border-blue-500" : "border-white ring-1 ring-gray-300"}`}
              style={{ backgroundColor: c }} />
          ))}
          <label className="ml-3 flex items-center gap-2">
            Stroke:
            <input type="range" min={1} max={8} value={width} aria-label="Stroke"
              onChange={(e) => setWidth(Number(e.target.value))} />
          </label>
          <button type="button" onClick={clear} className="ml-auto rounded border border-gray-300 px-2 py-1 hover:bg-gray-50">
            Clear</button>
        </div>
        {drawn && saveForLater}
      </div>
    );
  },
);
