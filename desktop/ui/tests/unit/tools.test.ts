import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import type { Backend } from "../../src/api/backendTypes";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import type { AnnotationInfo, PageInfo, SigningRequest } from "../../src/api/types";
import { flushPendingEdits, holdPendingEdits } from "../../src/app/pendingEdits";
import { announceFillMode, placeSignature } from "../../src/app/toolActions";
import { pageScale, pdfToScreen } from "../../src/page/mapping";
import { finishStampDrag } from "../../src/page/overlays/AnnotationOverlays";
import { hasObjectId } from "../../src/page/overlays/useAnnotations";
import {
  imageSizeFromHeader, MAX_IMAGE_BYTES, MAX_IMAGE_PIXELS, MAX_IMAGE_SIDE, pickImage,
} from "../../src/page/tools/imagePicker";
import {
  areaLabel, distanceLabel, dragOffset, fitAspect, originalSize, placeAtPoint, screenRectToPdf, stampBoxAt,
} from "../../src/page/tools/placement";
import { DEFAULT_STAMP_ID, presetById, STAMP_PRESETS } from "../../src/page/tools/stampPresets";
import {
  confirmDialog, finishDistance, LINK_SCHEMES_ONLY, linkAllowed, REDACT_QUESTION, releaseRectangle,
} from "../../src/page/tools/toolCommands";
import type { ToolDeps, ToolDialogState } from "../../src/page/tools/toolCommands";

const letter = (rotation = 0): PageInfo => ({
  index: 0, width: 612, height: 792, rotation, visual_width: rotation % 180 ? 792 : 612,
  visual_height: rotation % 180 ? 612 : 792,
});

afterEach(() => setBackend(null));

function recorder(answers: RecorderScript["answers"] = {}, extra: Partial<RecorderScript> = {}) {
  const script: RecorderScript = { answers, ...extra };
  setBackend(recorderBackend(script));
  return script;
}

function toolWorld(overrides: Partial<ToolDeps> = {}, answers: RecorderScript["answers"] = {}) {
  const script = recorder(answers);
  const toasts: [string, string | undefined][] = [];
  const dialogs: ToolDialogState[] = [];
  const placed: number[][] = [];
  const events = { redraws: 0, modified: 0, questions: [] as string[] };
  const deps: ToolDeps = {
    pageIndex: 2, info: letter(), s: pageScale(100), toast: (text, type) => void toasts.push([text, type]),
    redraw: () => void events.redraws++, onDocumentModified: () => void events.modified++,
    stamp: presetById(DEFAULT_STAMP_ID), image: null, pendingImageSignature: null, pendingDigitalSignature: false,
    onPlaceSignature: (...box) => void placed.push(box), onPlaceFormField: (...rect) => void placed.push(rect),
    openDialog: (dialog) => void dialogs.push(dialog),
    confirm: (question) => {
      events.questions.push(question);
      return false;
    },
    ...overrides,
  };
  const calls = () => script.calls ?? [];
  return { script, deps, toasts, dialogs, placed, events, calls };
}

describe("drawn rectangles to PDF rectangles", () => {
  const s = pageScale(100);
  it.each([0, 90, 180, 270])("rotation %i: drawn either way gives one ordered rectangle", (rotation) => {
    const a = { x: 300, y: 400 };
    const b = { x: 100, y: 150 };
    const one = screenRectToPdf(a, b, letter(rotation), s);
    expect(screenRectToPdf(b, a, letter(rotation), s)).toEqual(one);
    expect(screenRectToPdf({ x: a.x, y: b.y }, { x: b.x, y: a.y }, letter(rotation), s)).toEqual(one);
    expect(one.x1).toBeLessThan(one.x2);
    expect(one.y1).toBeLessThan(one.y2);
    // The rectangle covers exactly the drawn box on screen again.
    const box = pdfToScreen(one.x1, one.y1, one.x2 - one.x1, one.y2 - one.y1, letter(rotation), s);
    expect([box.left, box.top, box.width, box.height].map((v) => Math.round(v))).toEqual([100, 150, 200, 250]);
  });
});

describe("placement", () => {
  it("a stamp clicked at 200 % is 38.4 x 10.56 pt with its top-left corner at the point", () => {
    const box = stampBoxAt({ x: 100, y: 500 }, pageScale(200));
    expect(box.width).toBeCloseTo(38.4);
    expect(box.height).toBeCloseTo(10.56);
    expect(box.x).toBe(100);
    expect(box.y + box.height).toBeCloseTo(500);
  });

  it("a 4000 x 3000 image on Letter is 550.8 x 413.1 pt, centred under the point, kept on the page", () => {
    const size = originalSize(4000, 3000, letter());
    expect(size.width).toBeCloseTo(550.8);
    expect(size.height).toBeCloseTo(413.1);
    const centred = placeAtPoint({ x: 306, y: 600 }, size.width, size.height, letter());
    expect(centred.x + centred.width / 2).toBeCloseTo(306);
    expect(centred.y + centred.height).toBeCloseTo(600);
    const corner = placeAtPoint({ x: 600, y: 100 }, size.width, size.height, letter());
    expect(corner.x).toBeCloseTo(612 - 550.8);
    expect(corner.y).toBe(0);
    expect(originalSize(200, 100, letter())).toEqual({ width: 200, height: 100 });
  });

  it.each([
    [0, { x: 200 - 50, y: 300 - 20, width: 100, height: 20 }],
    [90, { x: 200, y: 300 - 50, width: 20, height: 100 }],
    [180, { x: 200 - 50, y: 300, width: 100, height: 20 }],
    [270, { x: 200 - 20, y: 300 - 50, width: 20, height: 100 }],
  ])("rotation %i: the box hangs from the point and is centred on it", (rotation, box) => {
    expect(placeAtPoint({ x: 200, y: 300 }, 100, 20, letter(rotation))).toEqual(box);
  });

  it("fits an image's ratio into a square, centred; turned pages swap the ratio", () => {
    const square = { x1: 100, y1: 100, x2: 300, y2: 300 };
    expect(fitAspect(square, 400, 200, 0)).toEqual({ x: 100, y: 150, width: 200, height: 100 });
    expect(fitAspect(square, 400, 200, 90)).toEqual({ x: 150, y: 100, width: 100, height: 200 });
  });

  it.each([
    [72, "72.0 pt (1.00 in, 25.4 mm)"],
    [0, "0.0 pt (0.00 in, 0.0 mm)"],
  ])("distance %d reads %s", (d, label) => expect(distanceLabel(d)).toBe(label));
  it("area labels", () => {
    expect(areaLabel(72, 72)).toBe("5184 sq pt (1.00 sq in, 6.5 cm²)");
  });

  it("a drag on a 90 degree page moves along the page axis the pointer went", () => {
    const s = pageScale(100);
    const delta = dragOffset({ x: 10, y: 10 }, { x: 110, y: 10 }, letter(90), s);
    expect(delta.x).toBeCloseTo(0);
    expect(delta.y).toBeCloseTo(100 / s);
  });
});

describe("stamp presets", () => {
  it("nine presets; an unknown id falls back to the first standard one", () => {
    expect(STAMP_PRESETS.map((p) => p.id)).toEqual([
      "APPROVED", "NOT_APPROVED", "COMPLETED", "FINAL", "DRAFT", "CONFIDENTIAL", "APPROVED_D", "REVISED_D", "RECEIVED_D",
    ]);
    expect(presetById("nope").id).toBe("APPROVED");
    expect(presetById("REVISED_D")).toEqual({ id: "REVISED_D", label: "REVISED", theme: "blue", dynamic: true });
  });
});

function png(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(1024);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return bytes;
}

function jpeg(width: number, height: number): Uint8Array {
  // SOI, an APP0 segment of 16 bytes, then SOF0 with height and width.
  const app0 = [0xff, 0xe0, 0, 16, ...new Array(14).fill(0)];
  return Uint8Array.from([0xff, 0xd8, ...app0, 0xff, 0xc0, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3,
    ...new Array(12).fill(0)]);
}

describe("image header bounds", () => {
  it.each([
    ["a 4000 x 3000 PNG", png(4000, 3000), { width: 4000, height: 3000 }],
    ["a 640 x 480 JPEG", jpeg(640, 480), { width: 640, height: 480 }],
    ["a PNG at the side limit", png(MAX_IMAGE_SIDE, 100), { width: MAX_IMAGE_SIDE, height: 100 }],
  ])("%s is read from its header", (_, bytes, size) => expect(imageSizeFromHeader(bytes)).toEqual(size));

  it.each([
    ["a 1 KB PNG claiming 100000 x 100000", png(100_000, 100_000), "Image too large"],
    ["a PNG one past the side limit", png(MAX_IMAGE_SIDE + 1, 10), "Image too large"],
    ["a PNG past the pixel limit", png(10_001, 10_000), "Image too large"],
    ["a JPEG claiming 60000 x 60000", jpeg(60_000, 60_000), "Image too large"],
    ["a PNG without pixels", png(0, 10), "Image has no pixels"],
    ["text", new TextEncoder().encode("not an image at all, just words"), "Unsupported or corrupt image"],
    ["a JPEG cut short", jpeg(640, 480).slice(0, 10), "Unsupported or corrupt image"],
  ])("%s is refused: %s", (_, bytes, message) => expect(() => imageSizeFromHeader(bytes)).toThrow(message));

  it("the pixel limit lies below the side limit squared", () => expect(MAX_IMAGE_PIXELS).toBeLessThan(MAX_IMAGE_SIDE ** 2));

  it("the file read is bounded at 50 MB and a refusal reads as too large", async () => {
    const asked: (number | undefined)[] = [];
    const backend = {
      openDialog: async () => "/pictures/huge.png",
      readFile: async (_path: string, maxBytes?: number) => {
        asked.push(maxBytes);
        throw "file too large: /pictures/huge.png";
      },
    } as unknown as Backend;
    setBackend(backend);
    await expect(pickImage()).rejects.toThrow("Image too large");
    expect(asked).toEqual([MAX_IMAGE_BYTES]);
    expect(MAX_IMAGE_BYTES).toBe(50 * 1024 * 1024);
  });

  it("a cancelled picker gives no image; a header claiming too much is refused after reading 1 KB", async () => {
    recorder({}, { dialogs: [null] });
    expect(await pickImage()).toBeNull();
    recorder({}, { dialogs: ["/a.png"], files: { "/a.png": Array.from(png(100_000, 100_000)) } });
    await expect(pickImage()).rejects.toThrow("Image too large");
  });
});

describe("rectangle tools", () => {
  it.each([
    ["highlight", "add_highlight", "Highlight added"],
    ["underline", "add_underline_annotation", "Underline added"],
    ["strikeout", "add_strikeout_annotation", "Strikethrough added"],
  ])("%s: 3 x 50 px adds with the ordered rectangle, 3 x 3 px adds nothing", async (tool, cmd, message) => {
    const w = toolWorld({}, { [cmd]: { value: null } });
    await releaseRectangle(tool, { x: 3, y: 3 }, { x: 0, y: 0 }, w.deps);
    expect(w.calls()).toEqual([]);
    await releaseRectangle(tool, { x: 103, y: 200 }, { x: 100, y: 150 }, w.deps);
    const s = pageScale(100);
    expect(w.calls()).toHaveLength(1);
    const args = w.calls()[0].args as Record<string, number>;
    expect(w.calls()[0].cmd).toBe(cmd);
    expect(args.pageIndex).toBe(2);
    expect(args.x1).toBeCloseTo(100 / s);
    expect(args.x2).toBeCloseTo(103 / s);
    expect(args.y1).toBeCloseTo(792 - 200 / s);
    expect(args.y2).toBeCloseTo(792 - 150 / s);
    expect(w.toasts).toEqual([[message, "success"]]);
    expect(w.events.redraws).toBe(1);
  });

  it("a failing command shows its text and changes nothing", async () => {
    const w = toolWorld({}, { add_highlight: { error: "Page is locked" } });
    await releaseRectangle("highlight", { x: 0, y: 0 }, { x: 50, y: 50 }, w.deps);
    expect(w.toasts).toEqual([["Failed: Page is locked", "error"]]);
    expect(w.events.redraws).toBe(0);
  });

  it("a stamp click at 200 % sends 38.4 x 10.56 pt hanging from the point; dynamic presets send today", async () => {
    const now = new Date(2026, 11, 16);
    const w = toolWorld({ s: pageScale(200), stamp: presetById("REVISED_D"), now: () => now },
      { add_stamp_annotation: { value: null } });
    await releaseRectangle("stamp", { x: 41.6, y: 41.6 }, { x: 40, y: 40 }, w.deps);
    const args = w.calls()[0].args as Record<string, unknown>;
    expect(args.x).toBeCloseTo(40 / pageScale(200));
    expect(args.width).toBeCloseTo(38.4);
    expect(args.height).toBeCloseTo(10.56);
    expect((args.y as number) + (args.height as number)).toBeCloseTo(792 - 40 / pageScale(200));
    expect([args.stampType, args.colorTheme, args.dynamicText]).toEqual(["REVISED", "blue", now.toLocaleDateString()]);
    expect(w.toasts).toEqual([["Stamp applied", "success"]]);
  });

  it("a standard stamp sends no date; a failure reads as a stamp failure", async () => {
    const w = toolWorld({}, { add_stamp_annotation: { error: "no page" } });
    await releaseRectangle("stamp", { x: 0, y: 0 }, { x: 100, y: 40 }, w.deps);
    expect((w.calls()[0].args as Record<string, unknown>).dynamicText).toBeNull();
    expect(w.toasts).toEqual([["Failed to apply stamp: no page", "error"]]);
  });

  it("a cancelled redaction stays a pending mark; OK applies it", async () => {
    const w = toolWorld({}, {
      add_redaction: { value: null },
      apply_redactions: { value: { redactions_applied: 1, glyphs_removed: 5, paths_modified: 0, images_modified: 0, annotations_removed: 0 } },
    });
    await releaseRectangle("redact", { x: 0, y: 0 }, { x: 100, y: 40 }, w.deps);
    expect(w.events.questions).toEqual([REDACT_QUESTION]);
    expect(w.toasts).toEqual([["Redaction marked (will be applied on save)", "info"]]);
    expect(w.calls().map((c) => c.cmd)).toEqual(["add_redaction"]);
    w.deps.confirm = () => true;
    await releaseRectangle("redact", { x: 0, y: 0 }, { x: 100, y: 40 }, w.deps);
    expect(w.calls().map((c) => c.cmd)).toEqual(["add_redaction", "add_redaction", "apply_redactions"]);
    expect(w.toasts.at(-1)).toEqual(["Redacted 1 area: 5 characters permanently removed", "success"]);
    expect(w.events.modified).toBe(1);
  });

  it("measures send the label; an area drag reports it", async () => {
    const w = toolWorld({ s: 1 }, { add_measurement_line: { value: null }, add_measurement_area: { value: null } });
    await finishDistance({ x: 100, y: 100 }, { x: 172, y: 100 }, w.deps);
    expect(w.calls()[0].args).toEqual({ pageIndex: 2, x1: 100, y1: 100, x2: 172, y2: 100, label: "72.0 pt (1.00 in, 25.4 mm)" });
    await releaseRectangle("measureArea", { x: 100, y: 100 }, { x: 172, y: 172 }, w.deps);
    expect((w.calls()[1].args as Record<string, unknown>).label).toBe("5184 sq pt (1.00 sq in, 6.5 cm²)");
    expect(w.toasts.map((t) => t[0])).toEqual(["Distance: 72.0 pt (1.00 in, 25.4 mm)", "Area: 5184 sq pt (1.00 sq in, 6.5 cm²)"]);
  });

  it("note, link and signature dialogs open for the right rectangle", async () => {
    const w = toolWorld({ s: 1 });
    await releaseRectangle("note", { x: 100, y: 92 }, { x: 100, y: 92 }, w.deps);
    await releaseRectangle("link", { x: 100, y: 92 }, { x: 200, y: 192 }, w.deps);
    await releaseRectangle("signature", { x: 100, y: 92 }, { x: 200, y: 192 }, w.deps);
    expect(w.dialogs).toEqual([
      { kind: "note", rect: { x1: 100, y1: 700 - 64, x2: 320, y2: 700 }, text: "" },
      { kind: "link", rect: { x1: 100, y1: 600, x2: 200, y2: 700 }, text: "https://" },
      { kind: "signature", rect: { x1: 100, y1: 600, x2: 200, y2: 700 }, text: "" },
    ]);
  });

  it("a form-field rectangle goes to the root unchanged", async () => {
    const w = toolWorld({ s: 1 });
    await releaseRectangle("formField", { x: 100, y: 792 - 700 }, { x: 300, y: 792 - 720 }, w.deps);
    expect(w.placed).toEqual([[100, 700, 300, 720]]);
    expect(w.calls()).toEqual([]);
  });
});

describe("images on the page", () => {
  const image = { bytes: png(4000, 3000), width: 4000, height: 3000 };
  it("a click places the original size centred under the pointer; shift-drag stretches, plain drag fits", async () => {
    const w = toolWorld({ s: 1, image }, { insert_image_at: { value: null } });
    await releaseRectangle("insertImage", { x: 306, y: 192 }, { x: 306, y: 192 }, w.deps);
    const first = w.calls()[0].args as Record<string, number | string>;
    expect([first.x, first.y, first.width, first.height].map((v) => Math.round(Number(v) * 10) / 10))
      .toEqual([30.6, 186.9, 550.8, 413.1]);
    expect(first.imageBase64).toBe(Buffer.from(image.bytes).toString("base64"));
    await releaseRectangle("insertImage", { x: 100, y: 100 }, { x: 300, y: 300 }, w.deps, true);
    await releaseRectangle("insertImage", { x: 100, y: 100 }, { x: 300, y: 300 }, w.deps, false);
    const [stretched, fitted] = w.calls().slice(1).map((c) => c.args as Record<string, number>);
    expect([stretched.width, stretched.height]).toEqual([200, 200]);
    expect([fitted.width, fitted.height]).toEqual([200, 150]);
    expect(fitted.y).toBe(492 + 25);
    expect(w.toasts.map((t) => t[0])).toEqual(new Array(3).fill("Image placed. Click to place again, or press Esc to finish."));
    expect(w.events.modified).toBe(3);
  });
});

describe("tool dialogs", () => {
  const rect = { x1: 10, y1: 20, x2: 110, y2: 60 };
  const fields = (text: string, name = "", reason = "") => ({ text, name, reason });
  it.each([
    ["https://", "https://"],
    ["  example.org/a ", "example.org/a"],
    ["mailto:someone@example.org", "mailto:someone@example.org"],
    ["HTTP://example.org", "HTTP://example.org"],
  ])("the link %j is sent as %j", async (typed, sent) => {
    const w = toolWorld({}, { add_link: { value: null } });
    await confirmDialog({ kind: "link", rect, text: "" }, fields(typed), w.deps);
    expect(w.calls()).toEqual([{ cmd: "add_link", args: { pageIndex: 2, ...rect, uri: sent } }]);
    expect(w.toasts).toEqual([["Link added", "success"]]);
  });

  it.each(["javascript:alert(1)", "JavaScript:alert(1)", "file:///etc/passwd", "data:text/html,x", "ftp://x.org"])(
    "the link %j is refused before sending", async (typed) => {
      const w = toolWorld({}, { add_link: { value: null } });
      await confirmDialog({ kind: "link", rect, text: "" }, fields(typed), w.deps);
      expect(w.calls()).toEqual([]);
      expect(w.toasts).toEqual([[LINK_SCHEMES_ONLY, "error"]]);
    });

  it("host:port is a bare address", () => expect(linkAllowed("localhost:8080/x")).toBe(true));

  it("blank fields add nothing; a note sends its top-left corner", async () => {
    const w = toolWorld({}, { add_note: { value: null }, add_signature_stamp: { value: null } });
    await confirmDialog({ kind: "link", rect, text: "" }, fields("   "), w.deps);
    await confirmDialog({ kind: "note", rect, text: "" }, fields(" \n "), w.deps);
    await confirmDialog({ kind: "signature", rect, text: "" }, fields("", " ", "why"), w.deps);
    expect(w.calls()).toEqual([]);
    await confirmDialog({ kind: "note", rect, text: "" }, fields("Check <img src=x onerror=alert(1)>"), w.deps);
    await confirmDialog({ kind: "signature", rect, text: "" }, fields("", "Ana", "OK"), w.deps);
    expect(w.calls()).toEqual([
      { cmd: "add_note", args: { pageIndex: 2, x: 10, y: 60, text: "Check <img src=x onerror=alert(1)>" } },
      { cmd: "add_signature_stamp", args: { pageIndex: 2, x: 10, y: 20, width: 100, height: 40, name: "Ana", reason: "OK" } },
    ]);
    expect(w.toasts.map((t) => t[0])).toEqual(["Note added", "Signature stamp added"]);
  });
});

describe("signatures placed by the root", () => {
  const request: SigningRequest = {
    request: { method: "pfx", pfxPath: "/k.pfx", pfxPassword: "pw" }, signerName: "Ana", reason: "OK", location: "",
    pageIndices: [0, 2, 4],
  };
  const sigImage = { rgbBase64: "AAAA", alphaBase64: "AA==", imgWidth: 2, imgHeight: 1, pageIndices: [1, 3] };

  function rootWorld(pending: { image: typeof sigImage | null; digital: SigningRequest | null }) {
    const toasts: string[] = [];
    let ended = 0;
    const deps = {
      pending, currentPage: 3, toast: (text: string) => void toasts.push(text), redraw: () => {},
      setLoading: () => {}, setDocInfo: () => {}, endDigital: () => void ended++,
    };
    return { deps, toasts, ended: () => ended };
  }

  it("a digital request for pages 1, 3 and 5 signs once with three placements of one rectangle", async () => {
    const script = recorder({ sign_with_pfx: { value: "Signed" }, get_doc_info: { value: {} } });
    const w = rootWorld({ image: null, digital: request });
    await placeSignature(w.deps, 100, 200, 200, 60);
    const signs = script.calls!.filter((c) => c.cmd.startsWith("sign_"));
    expect(signs).toHaveLength(1);
    const rect = [100, 200, 300, 260];
    expect(signs[0].args.sigRect).toEqual(rect);
    expect(signs[0].args.pageIndex).toBe(0);
    expect(signs[0].args.placements).toEqual([0, 2, 4].map((page_index) => ({ page_index, rect })));
    expect(w.toasts).toEqual(["Signed"]);
    expect(w.ended()).toBe(1);
  });

  it("the digital request is forgotten before the signing call, so a rectangle drawn meanwhile signs nothing", async () => {
    let endedBeforeSigning: number | null = null;
    const w = rootWorld({ image: null, digital: request });
    setBackend({
      invoke: async (cmd: string) => {
        if (cmd.startsWith("sign_")) endedBeforeSigning = w.ended();
        return cmd === "get_doc_info" ? {} : "Signed";
      },
    } as unknown as Backend);
    await placeSignature(w.deps, 100, 200, 200, 60);
    expect(endedBeforeSigning).toBe(1);
    expect(w.ended()).toBe(1);
  });

  it("an image signature goes on the shown page and stays pending", async () => {
    const script = recorder({ add_image_signature: { value: null } });
    const w = rootWorld({ image: sigImage, digital: null });
    await placeSignature(w.deps, 10, 20, 150, 75);
    await placeSignature(w.deps, 30, 40, 150, 75);
    expect(script.calls!.map((c) => c.args.pageIndices)).toEqual([[3], [3]]);
    expect(script.calls![0].args).toMatchObject({ x: 10, y: 20, width: 150, height: 75, signerName: "Signature" });
    expect(w.ended()).toBe(0);
    expect(w.toasts[0]).toBe("Signature placed on page 4. Click to place more, or press Esc to finish.");
  });

  it("the signature tool hands a click's box to the root: 150 pt wide for an image, 200 x 60 for a digital one", async () => {
    const w = toolWorld({ s: 1, pendingImageSignature: sigImage });
    await releaseRectangle("signature", { x: 306, y: 92 }, { x: 306, y: 92 }, w.deps);
    w.deps.pendingImageSignature = null;
    w.deps.pendingDigitalSignature = true;
    await releaseRectangle("signature", { x: 306, y: 92 }, { x: 306, y: 92 }, w.deps);
    await releaseRectangle("signature", { x: 100, y: 92 }, { x: 300, y: 192 }, w.deps);
    expect(w.placed).toEqual([[231, 625, 150, 75], [206, 640, 200, 60], [100, 600, 200, 100]]);
  });
});

describe("annotation overlays", () => {
  const stamp = (gen: number | null): AnnotationInfo => ({
    annot_type: "Stamp", x1: 100, y1: 500, x2: 200, y2: 550, contents: null, author: null, name: null, obj_id: 7,
    obj_gen: gen,
  });

  it("generation 0 names an annotation; a missing number does not", () => {
    expect(hasObjectId(stamp(0))).toBe(true);
    expect(hasObjectId({ obj_id: 0, obj_gen: 0 })).toBe(true);
    expect(hasObjectId(stamp(null))).toBe(false);
  });

  it("a stamp dragged 100 px right on a 90 degree page moves 100 px right on screen; 2 px sends nothing", async () => {
    const script = recorder({ move_annotation: { value: null } });
    const toasts: string[] = [];
    let redraws = 0;
    const s = pageScale(100);
    const ctx = { info: letter(90), s, pageIndex: 1, redraw: () => void redraws++ };
    await finishStampDrag({ annotation: stamp(0), start: { x: 50, y: 50 } }, { x: 52, y: 48 }, ctx, (t) => void toasts.push(t));
    expect(script.calls).toEqual([]);
    await finishStampDrag({ annotation: stamp(0), start: { x: 50, y: 50 } }, { x: 150, y: 50 }, ctx, (t) => void toasts.push(t));
    const args = script.calls![0].args as Record<string, number>;
    expect([args.objId, args.objGen, args.pageIndex]).toEqual([7, 0, 1]);
    const before = pdfToScreen(100, 500, 100, 50, letter(90), s);
    const after = pdfToScreen(args.newX1, args.newY1, args.newX2 - args.newX1, args.newY2 - args.newY1, letter(90), s);
    expect(after.left - before.left).toBeCloseTo(100);
    expect(after.top - before.top).toBeCloseTo(0);
    expect(toasts).toEqual(["Stamp moved"]);
    expect(redraws).toBe(1);
  });
});

describe("root hand-overs", () => {
  it.each([
    [{ value: [] }, "No interactive form fields detected. Use 'Add Field' to create fillable fields."],
    [{ value: [{}] }, "1 form field found. Click fields on the page to fill them."],
    [{ value: [{}, {}] }, "2 form fields found. Click fields on the page to fill them."],
    [{ error: "x" }, "Click fields on the page to fill them"],
  ])("fill mode on with %j says %s", async (answer, text) => {
    recorder({ get_form_fields: answer });
    const toasts: string[] = [];
    await announceFillMode(true, (t) => void toasts.push(t));
    await announceFillMode(false, (t) => void toasts.push(t));
    expect(toasts).toEqual([text, "Form fill mode off"]);
  });

  it("held edits are written before the root goes on, each once, a failure not stopping the others", async () => {
    const written: string[] = [];
    const dropA = holdPendingEdits(async () => void written.push("a"));
    const dropB = holdPendingEdits(async () => {
      throw new Error("x");
    });
    const dropC = holdPendingEdits(async () => void written.push("c"));
    await flushPendingEdits();
    dropA();
    dropB();
    dropC();
    await flushPendingEdits();
    expect(written).toEqual(["a", "c"]);
  });
});
