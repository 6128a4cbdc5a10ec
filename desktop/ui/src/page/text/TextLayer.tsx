// The text tools over the page image: typing new text ("insertText"),
// editing lines and paragraphs in place ("text") with staged line edits, and
// picking, copying and moving runs ("select"). It plugs into the page view's
// layer seam like the page tools.
import { useCallback, useEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { addUnderlineAnnotation, editTextBlock, insertTextAt, ocrPageForEditing } from "../../api/commands";
import { errorText } from "../../api/helpers";
import type { TextBlockInfo, TextLineInfo, TextSpanInfo } from "../../api/types";
import { holdPendingEdits } from "../../app/pendingEdits";
import type { ShowToast } from "../../app/toasts";
import type { PageLayerContext } from "../layers";
import { pagePoint } from "../layers";
import { pdfToScreen, screenToPdf } from "../mapping";
import type { Point, ScreenBox } from "../mapping";
import { cssFont, simpleFont } from "./fontImitation";
import { LineEditor } from "./LineEditor";
import { ParagraphEditor } from "./ParagraphEditor";
import { quoted, RunSelection } from "./RunSelection";
import { ScannedNotice } from "./ScannedNotice";
import { commitStaged, editKey, stage, stagedOf } from "./stagedEdits";
import type { FitMode } from "./stagedEdits";
import { boxFont, TypeTextBox } from "./TypeTextBox";
import type { OpenBox } from "./TypeTextBox";
import { typedPlacement } from "./typeText";
import { useTextData } from "./useTextData";

export interface TextLayerProps {
  ctx: PageLayerContext;
  tool: string;
  tabId: string;
  /** The ribbon's font for new text. */
  newText: { fontSize: number; fontName: string; underline: boolean };
  selectedSpan: TextSpanInfo | null;
  onSpanSelect: (span: TextSpanInfo | null) => void;
  onDocumentModified: () => void;
  toast: ShowToast;
}

const GUARD_MS = 50;
export const TYPED_TEXT_DISCARDED = "Typed text discarded (Esc). Ctrl+Enter or a click elsewhere places it.";
const boxOf = (r: { x: number; y: number; width: number; height: number }, ctx: PageLayerContext) =>
  pdfToScreen(r.x, r.y, r.width, r.height, ctx.info, ctx.s);
const size = (b: ScreenBox, w: number, h: number) =>
  ({ left: b.left, top: b.top, width: Math.max(w, b.width), height: Math.max(h, b.height) });

export function TextLayer(props: TextLayerProps) {
  const { ctx, tool, tabId, toast } = props;
  const data = useTextData(ctx.pageIndex, tool, ctx.renderKey);
  const [mode, setMode] = useState<"paragraph" | "line">("paragraph");
  const [fit, setFit] = useState<FitMode>("reflow");
  const [chosen, setChosen] = useState<{ kind: "block" | "line"; index: number } | null>(null);
  const [paragraph, setParagraph] = useState<{ block: TextBlockInfo; click: Point } | null>(null);
  const [lineEdit, setLineEdit] = useState<{ line: TextLineInfo; at: Point } | null>(null);
  const [, setStagedVersion] = useState(0);
  const [typeBox, setTypeBox] = useState<OpenBox | null>(null);
  const [placed, setPlaced] = useState<{ box: OpenBox; image: string | null } | null>(null);
  const [ocrRunning, setOcrRunning] = useState(false);
  const guard = useRef(0);
  const live = useRef({ props, fit });
  live.current = { props, fit };

  const commit = useCallback(async (page: number | null) => {
    const { props: p, fit: mode } = live.current;
    const outcome = await commitStaged(p.tabId, page, mode);
    if (outcome.message === null) return;
    if (outcome.applied > 0) p.onDocumentModified();
    p.ctx.redraw();
    setStagedVersion((v) => v + 1);
    p.toast(outcome.message, outcome.type);
  }, []);

  // Before a save, a switch or a close the root has this tab's edits committed.
  useEffect(() => holdPendingEdits(() => commit(null)), [commit, tabId]);

  const lastPage = useRef(ctx.pageIndex);
  useEffect(() => {
    const left = lastPage.current;
    lastPage.current = ctx.pageIndex;
    setChosen(null);
    setParagraph(null);
    setLineEdit(null);
    setTypeBox(null);
    setPlaced(null);
    if (left !== ctx.pageIndex) void commit(left);
  }, [ctx.pageIndex, commit]);
  useEffect(() => {
    setTypeBox(null);
    setPlaced(null);
  }, [ctx.externalRenderKey]);

  const lastTool = useRef(tool);
  useEffect(() => {
    const left = lastTool.current;
    lastTool.current = tool;
    if (left === tool) return;
    if (left === "text") void commit(null);
    if (left === "select") live.current.props.onSpanSelect(null);
    if (left === "insertText") setTypeBox(null);
    if (tool !== "text") {
      setChosen(null);
      setParagraph(null);
      setLineEdit(null);
    }
  }, [tool, commit]);

  useEffect(() => {
    if (placed && placed.image !== ctx.imageSrc) setPlaced(null);
  }, [ctx.imageSrc, placed]);

  const placeTyped = async (box: OpenBox) => {
    guard.current = Date.now();
    const at = typedPlacement({ ...box }, ctx.info?.width ?? null);
    const image = ctx.imageSrc;
    try {
      await insertTextAt(ctx.pageIndex, at.x, at.baseline, box.text, box.fontSize, at.maxWidth, null, box.fontName);
      if (at.underline) await addUnderlineAnnotation(ctx.pageIndex, at.underline.x1, at.underline.y1, at.underline.x2, at.underline.y2);
      setTypeBox((open) => (open === box ? null : open));
      setPlaced({ box, image });
      toast("Text placed", "success");
      ctx.redraw();
    } catch (error) {
      // The box stays open with its text, so nothing typed is lost.
      setTypeBox((open) => open ?? box);
      toast(`Failed: ${errorText(error)}`, "error");
    }
  };
  const leaveTypeBox = () => {
    const box = typeBox;
    if (!box || Date.now() - guard.current < GUARD_MS) return;
    if (!box.text.trim()) return setTypeBox(null);
    void placeTyped(box);
  };
  const pressForText = (event: ReactMouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    if (typeBox && typeBox.text.trim() && Date.now() - guard.current >= GUARD_MS) void placeTyped(typeBox);
    guard.current = Date.now();
    const screen = pagePoint(event, event.currentTarget);
    const { fontSize, fontName, underline } = props.newText;
    setTypeBox({ screen, pdf: screenToPdf(screen.x, screen.y, ctx.info, ctx.s), text: "", fontSize, fontName, underline });
  };

  const applyParagraph = async (block: TextBlockInfo, text: string): Promise<boolean> => {
    if (text === block.text) {
      setParagraph(null);
      return true;
    }
    try {
      const changed = await editTextBlock(ctx.pageIndex, block.line_texts, text, block.font_name, block.base_font,
        block.raw_font_size, block.color, block.raw_x, block.raw_y, block.leading, block.width,
        fit === "reflow" ? "reflow" : "fit");
      if (changed > 0) {
        setParagraph(null);
        ctx.redraw();
        props.onDocumentModified();
        toast("Paragraph updated", "success");
        return true;
      }
      toast("Paragraph text not found in content stream", "error");
    } catch (error) {
      toast(`Edit failed: ${errorText(error)}`, "error");
    }
    return false;
  };

  const stageLine = (line: TextLineInfo, text: string) => {
    setLineEdit(null);
    const key = editKey(ctx.pageIndex, line);
    const current = stagedOf(tabId).get(key)?.text ?? line.text;
    if (text === current) return;
    stage(tabId, ctx.pageIndex, line, text);
    setStagedVersion((v) => v + 1);
    toast("Edit staged — will commit on save or page change", "info");
  };

  const makeEditable = async () => {
    setOcrRunning(true);
    try {
      const regions = await ocrPageForEditing(ctx.pageIndex);
      toast(`OCR complete — ${regions} text regions detected`, "success");
      ctx.redraw();
    } catch (error) {
      toast(`OCR failed: ${errorText(error)}`, "error");
    } finally {
      setOcrRunning(false);
    }
  };

  const staged = [...stagedOf(tabId).values()];
  const stagedHere = staged.filter((edit) => edit.page === ctx.pageIndex);
  const editing = paragraph !== null || lineEdit !== null;

  if (tool === "insertText") {
    return (
      <>
        <div data-testid="type-text-layer" className="absolute inset-0" style={{ cursor: "text" }} onMouseDown={pressForText} />
        {placed && (
          <div data-testid="placed-text" className="pointer-events-none absolute whitespace-pre-wrap break-words text-black"
            style={{ left: placed.box.screen.x, top: placed.box.screen.y, ...boxFont(placed.box, ctx.s), zIndex: 20 }}>
            {placed.box.text}
          </div>
        )}
        {typeBox && (
          <TypeTextBox key={`${typeBox.screen.x},${typeBox.screen.y}`} box={typeBox} s={ctx.s} pageWidth={ctx.info?.width ?? null}
            onChange={(text) => setTypeBox((open) => open && { ...open, text })} onLeave={leaveTypeBox}
            onDiscard={() => {
              guard.current = Date.now();
              // Escape throws the text away as asked, but never without a word.
              if (typeBox.text.trim()) toast(TYPED_TEXT_DISCARDED, "info");
              setTypeBox(null);
            }} />
        )}
      </>
    );
  }
  if (tool === "select") {
    return (
      <>
        <div className="absolute inset-0" onMouseDown={() => props.selectedSpan && props.onSpanSelect(null)} />
        <RunSelection ctx={ctx} spans={data.spans} selected={props.selectedSpan} toast={toast}
          onSelect={(span) => props.onSpanSelect(span)} />
      </>
    );
  }
  if (tool !== "text") return null;

  const button = (on: boolean) => `rounded px-2 py-0.5 ${on ? "bg-blue-600 text-white" : "bg-white text-gray-700 hover:bg-gray-100"}`;
  const items = mode === "paragraph" ? data.blocks : data.lines;
  return (
    <>
      {(data.lines.length > 0 || data.blocks.length > 0) && (
        <div data-testid="edit-toolbar" onMouseDown={(e) => e.stopPropagation()}
          className="absolute right-2 top-2 flex items-center gap-1 rounded border border-gray-200 bg-white/95 px-2 py-1 text-xs shadow"
          style={{ zIndex: 50 }}>
          <span>Edit:</span>
          <button type="button" className={button(mode === "paragraph")} title="Click a paragraph to edit and reflow the whole block"
            onClick={() => { setMode("paragraph"); setLineEdit(null); setChosen(null); }}>Paragraph</button>
          <button type="button" className={button(mode === "line")} title="Double-click a line to edit it in place"
            onClick={() => { setMode("line"); setParagraph(null); setChosen(null); }}>Line</button>
          <span className="ml-2">Fit:</span>
          <button type="button" className={button(fit === "lineLock")}
            title="Fit: keep surrounding content in place (squeeze/clip to the original area)" onClick={() => setFit("lineLock")}>Fit</button>
          <button type="button" className={button(fit === "reflow")}
            title="Reflow: wrap text and push subsequent content down to make room" onClick={() => setFit("reflow")}>Reflow</button>
          {staged.length > 0 && (
            <>
              <span data-testid="pending-count" className="ml-2 text-amber-700">{staged.length} pending</span>
              <button type="button" className={button(false)} onClick={() => void commit(null)}>Commit</button>
            </>
          )}
        </div>
      )}
      {data.scanned && <ScannedNotice running={ocrRunning} onMakeEditable={() => void makeEditable()} />}
      {!editing && items.map((item) => {
        const isBlock = mode === "paragraph";
        const index = isBlock ? (item as TextBlockInfo).block_index : (item as TextLineInfo).line_index;
        const box = boxOf(item, ctx);
        const isChosen = chosen?.kind === (isBlock ? "block" : "line") && chosen.index === index;
        const tip = `Double-click to edit: ${quoted(item.text.replace(/\n/g, " "), 60)}`;
        return (
          <div key={index} data-block={isBlock ? index : undefined} data-line={isBlock ? undefined : index}
            className={`absolute cursor-text border-[1.5px] ${isChosen ? "border-solid border-blue-500 bg-blue-500/5"
              : "border-dashed border-slate-300/60 hover:border-blue-400/70 hover:bg-blue-400/5"}`}
            title={tip} aria-label={tip}
            style={size(box, isBlock ? 8 : 4, isBlock ? 10 : 8)}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => setChosen({ kind: isBlock ? "block" : "line", index })}
            onDoubleClick={(e) => {
              setChosen({ kind: isBlock ? "block" : "line", index });
              if (isBlock) {
                const rect = e.currentTarget.getBoundingClientRect();
                setParagraph({ block: item as TextBlockInfo, click: { x: e.clientX - rect.left, y: e.clientY - rect.top } });
              } else {
                setLineEdit({ line: item as TextLineInfo, at: { x: e.clientX, y: e.clientY } });
              }
            }}>
            {isChosen && isBlock && <Handles />}
          </div>
        );
      })}
      {stagedHere.map((edit) => {
        const box = boxOf(edit.line, ctx);
        const font = simpleFont(edit.line.base_font || edit.line.font_name, edit.line.font_size, ctx.s);
        const [r, g, b] = edit.line.color.map((c) => Math.round(c * 255));
        return (
          <div key={edit.line.line_index} data-staged={edit.line.line_index}
            className="pointer-events-none absolute whitespace-pre-wrap bg-white/[0.88] px-px backdrop-blur-[1px]"
            style={{ ...size(box, 4, 8), borderLeft: "2px solid #f59e0b", font: cssFont(font), lineHeight: font.lineHeight,
              color: `rgb(${r}, ${g}, ${b})`, zIndex: 20 }}>
            {edit.text}
          </div>
        );
      })}
      {paragraph && (
        <ParagraphEditor block={paragraph.block} box={boxOf(paragraph.block, ctx)} click={paragraph.click} s={ctx.s}
          onApply={(text) => applyParagraph(paragraph.block, text)} onCancel={() => setParagraph(null)} />
      )}
      {lineEdit && (
        <LineEditor line={lineEdit.line} box={boxOf(lineEdit.line, ctx)} at={lineEdit.at} s={ctx.s}
          text={stagedOf(tabId).get(editKey(ctx.pageIndex, lineEdit.line))?.text ?? lineEdit.line.text}
          onStage={(text) => stageLine(lineEdit.line, text)} onCancel={() => setLineEdit(null)} />
      )}
    </>
  );
}

const HANDLE_SPOTS = [[0, 0], [50, 0], [100, 0], [0, 50], [100, 50], [0, 100], [50, 100], [100, 100]];

function Handles() {
  return (
    <>
      {HANDLE_SPOTS.map(([x, y]) => (
        <span key={`${x}-${y}`} className="absolute h-2 w-2 -translate-x-1/2 -translate-y-1/2 border border-white bg-blue-600"
          style={{ left: `${x}%`, top: `${y}%` }} />
      ))}
    </>
  );
}
