import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import * as api from "../../src/api/commands";
import { bytesToBase64, formatRedactionSummary, runSigningRequest } from "../../src/api/helpers";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";

function record(answers: RecorderScript["answers"] = {}): RecorderScript {
  const script: RecorderScript = { answers };
  setBackend(recorderBackend(script));
  return script;
}

afterEach(() => setBackend(null));

describe("command wrappers", () => {
  it("send {} without arguments, explicit nulls for left-out optionals, and table defaults", async () => {
    const script = record(new Proxy({}, { get: () => ({ value: null }) }));
    await api.getStartupFile();
    await api.savePdf();
    await api.renderPage(2);
    await api.editText(0, "a", "b");
    await api.batchOcr(["/x.pdf"], true);
    await api.cloudOpenPdf("google", "id", "f.pdf");
    await api.insertPdfPages("/y.pdf", 1);
    expect(script.calls).toEqual([
      { cmd: "get_startup_file", args: {} },
      { cmd: "save_pdf", args: { path: null } },
      { cmd: "render_page", args: { pageIndex: 2, dpi: 150 } },
      { cmd: "edit_text", args: {
        pageIndex: 0, oldText: "a", newText: "b", spanX: null, spanY: null, spanWidth: null, spanHeight: null,
        spanFontSize: null, spanFontName: null, spanColor: null, spanRawX: null, spanRawY: null, spanRawFontSize: null,
      } },
      { cmd: "batch_ocr", args: { paths: ["/x.pdf"], editable: true, outputDir: null, enhance: true } },
      { cmd: "cloud_open_pdf", args: { provider: "google", fileId: "id", fileName: "f.pdf", forceRefresh: true } },
      { cmd: "insert_pdf_pages", args: { path: "/y.pdf", position: 1, indices: [] } },
    ]);
  });

  it("pass results and rejections on unchanged", async () => {
    record({ get_doc_info: { value: { page_count: 3, file_path: null } }, undo: { error: "Nothing to undo" } });
    await expect(api.getDocInfo()).resolves.toEqual({ page_count: 3, file_path: null });
    await expect(api.undo()).rejects.toBe("Nothing to undo");
  });
});

describe("withUndoGroup", () => {
  it("ends the group when the action fails and passes the action's failure, not the group's", async () => {
    const script = record({
      begin_undo_group: { error: "group failed" },
      end_undo_group: { error: "group failed too" },
      add_note: { error: "No document open" },
    });
    await expect(api.withUndoGroup(() => api.addNote(0, 1, 2, "x"))).rejects.toBe("No document open");
    expect(script.calls!.map((call) => call.cmd)).toEqual(["begin_undo_group", "add_note", "end_undo_group"]);
  });

  it("returns the action's result", async () => {
    record({ begin_undo_group: { value: null }, end_undo_group: { value: null }, get_tabs: { value: [] } });
    await expect(api.withUndoGroup(() => api.getTabs())).resolves.toEqual([]);
  });
});

describe("bytesToBase64", () => {
  it("encodes empty input as empty text and large input as one piece would", () => {
    expect(bytesToBase64(new Uint8Array())).toBe("");
    const bytes = Uint8Array.from({ length: 20000 }, (_, i) => (i * 7919) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("formatRedactionSummary", () => {
  const base = { redactions_applied: 0, glyphs_removed: 0, paths_modified: 0, images_modified: 0, annotations_removed: 0 };
  it.each([
    [{ ...base, redactions_applied: 1 }, "Redacted 1 area: no underlying content permanently removed"],
    [{ ...base, redactions_applied: 3, glyphs_removed: 1, images_modified: 2 },
      "Redacted 3 areas: 1 character, 2 images permanently removed"],
    [{ redactions_applied: 2, glyphs_removed: 5, paths_modified: 1, images_modified: 1, annotations_removed: 3 },
      "Redacted 2 areas: 5 characters, 1 shape, 1 image, 3 annotations permanently removed"],
  ])("%j", (result, text) => expect(formatRedactionSummary(result)).toBe(text));
});

describe("runSigningRequest", () => {
  const rect: [number, number, number, number] = [1, 2, 3, 4];
  const placements = [{ page_index: 1, rect }, { page_index: 4, rect }];
  const common = { signerName: "A", reason: "R", location: "L", pageIndices: [1, 4] };
  const place = { signerName: "A", reason: "R", location: "L", pageIndex: 1, sigRect: rect, placements };

  it("sends a token certificate without module path as empty text and null slot and key", async () => {
    const script = record({ sign_with_pkcs11: { value: "Signed" } });
    const request = { method: "pkcs11" as const, cert: { thumbprint: "ab" }, pin: "1234" };
    await expect(runSigningRequest({ ...common, request }, 1, rect, placements)).resolves.toBe("Signed");
    expect(script.calls).toEqual([{ cmd: "sign_with_pkcs11", args: {
      modulePath: "", slotId: null, pin: "1234", keyId: null, thumbprint: "ab", ...place,
    } }]);
  });

  it("picks the key-file and system commands by method", async () => {
    const script = record({ sign_with_pfx: { value: "ok" }, sign_with_system_cert: { value: "ok" } });
    await runSigningRequest({ ...common, request: { method: "pfx", pfxPath: "/k.p12", pfxPassword: "pw" } }, 1, rect, placements);
    await runSigningRequest({ ...common, request: { method: "system", cert: { thumbprint: "cd" } } }, 1, rect, placements);
    expect(script.calls).toEqual([
      { cmd: "sign_with_pfx", args: { pfxPath: "/k.p12", pfxPassword: "pw", ...place } },
      { cmd: "sign_with_system_cert", args: { thumbprint: "cd", ...place } },
    ]);
  });
});
