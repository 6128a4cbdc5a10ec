import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import { deleteBookmark } from "../../src/api/commands";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import type { AccessibilityIssueDto } from "../../src/api/types";
import { closeComparison, exportReview, importReview, importScans, openComparison, scanFromDevice }
  from "../../src/app/reviewActions";
import { certificateLine } from "../../src/sidebar/SignaturesPanel";
import { findingCounts } from "../../src/checks/AccessibilityDialog";

const finding = (severity: string): AccessibilityIssueDto => ({ severity, code: "X", message: "m", page: null });

describe("accessibility summary", () => {
  it.each([
    [["error", "error"], [{ text: "2 errors", kind: "error" }]],
    [["warning"], [{ text: "1 warning", kind: "warning" }]],
    [["error", "warning", "warning", "info"], [{ text: "1 error", kind: "error" }, { text: "2 warnings", kind: "warning" }]],
    [["info"], []],
    [[], []],
  ])("%j gives %j", (severities, parts) => expect(findingCounts(severities.map(finding))).toEqual(parts));
});

describe("review package import", () => {
  const MISMATCH = "Review package was exported from a different document (fingerprint mismatch).";
  function world(answers: RecorderScript["answers"], dialogs: RecorderScript["dialogs"], answer: boolean) {
    const script: RecorderScript = { answers, dialogs };
    setBackend(recorderBackend(script));
    const toasts: [string, string | undefined][] = [];
    const questions: string[] = [];
    let redraws = 0;
    const deps = {
      hasDocument: true, showToast: (text: string, type?: string) => void toasts.push([text, type]),
      redraw: () => void redraws++, setLoading: () => {}, confirm: (question: string) => {
        questions.push(question);
        return answer;
      },
    };
    return { script, deps, toasts, questions, redraws: () => redraws };
  }
  afterEach(() => setBackend(null));
  const loads = (script: RecorderScript) => script.calls!.filter((call) => call.cmd === "load_review_package")
    .map((call) => call.args.allowMismatch);

  it("asks on a mismatch and imports again with the override on yes", async () => {
    const w = world({ load_review_package: [{ error: MISMATCH }, { value: 3 }] }, ["/r.json"], true);
    await importReview(w.deps);
    expect(w.questions).toEqual([`${MISMATCH}\n\nImport anyway? Annotations may not align with this document.`]);
    expect(loads(w.script)).toEqual([false, true]);
    expect(w.toasts).toEqual([["Imported 3 annotation(s) (fingerprint override).", "info"]]);
    expect(w.redraws()).toBe(1);
  });

  it("sends nothing more and shows nothing on no", async () => {
    const w = world({ load_review_package: { error: MISMATCH } }, ["/r.json"], false);
    await importReview(w.deps);
    expect(loads(w.script)).toEqual([false]);
    expect([w.toasts, w.redraws()]).toEqual([[], 0]);
  });

  it("shows other failures bare, and a cancelled dialog sends nothing", async () => {
    const w = world({ load_review_package: { error: "I/O error: gone" } }, ["/r.json"], true);
    await importReview(w.deps);
    expect([w.toasts, w.questions]).toEqual([[["I/O error: gone", "error"]], []]);
    const cancelled = world({}, [], true);
    await importReview(cancelled.deps);
    expect(cancelled.script.calls).toEqual([]);
  });

  it("exports with the count the backend reports", async () => {
    const w = world({ save_review_package: { value: 2 } }, ["/out.json"], true);
    await exportReview(w.deps);
    expect(w.script.calls).toEqual([{ cmd: "save_review_package", args: { path: "/out.json" } }]);
    expect(w.toasts).toEqual([["Exported 2 annotation(s) for shared review.", "success"]]);
  });
});

describe("bookmark wrapper", () => {
  afterEach(() => setBackend(null));
  it("sends a null page for a bookmark without one", async () => {
    const script: RecorderScript = { answers: { delete_bookmark: { value: null } } };
    setBackend(recorderBackend(script));
    await deleteBookmark("Untitled", null);
    expect(script.calls).toEqual([{ cmd: "delete_bookmark", args: { title: "Untitled", pageIndex: null } }]);
  });
});

describe("signature card holder line", () => {
  const cert = {
    common_name: "", organization: "", organizational_unit: "", country: "", state: "", locality: "", email: "",
    serial_number: "", issuer_cn: "", issuer_org: "",
  };
  it.each([
    [null, null],
    [cert, null],
    [{ ...cert, common_name: "Ann" }, { text: "Ann", tooltip: "" }],
    [{ ...cert, common_name: "Ann", organization: "Acme", locality: "Lyon", country: "FR", organizational_unit: "Law" },
      { text: "Acme, Lyon (FR)", tooltip: "Acme, Law, Lyon, FR" }],
    [{ ...cert, common_name: "Ann", country: "FR" }, { text: "Ann (FR)", tooltip: "FR" }],
  ])("%j gives %j", (info, line) => expect(certificateLine(info)).toEqual(line));
});

describe("scans", () => {
  afterEach(() => setBackend(null));
  function scanWorld(answers: RecorderScript["answers"], dialogs: RecorderScript["dialogs"] = []) {
    const script: RecorderScript = { answers, dialogs };
    setBackend(recorderBackend(script));
    const events: string[] = [];
    const toasts: [string, string | undefined][] = [];
    const deps = {
      showToast: (text: string, type?: string) => void toasts.push([text, type]),
      setLoading: (on: boolean) => void events.push(on ? "busy" : "idle"),
      showScanProgress: (progress: { percent: number | null } | null) =>
        void events.push(progress ? `scanning ${progress.percent}` : "scan over"),
      install: async (doc: { tab_id?: string }) => void events.push(`install ${doc.tab_id}`),
      addRecent: async (path: string, name: string) => void events.push(`recent ${path} ${name}`),
    };
    return { script, deps, events, toasts };
  }

  it("imports the picked images, opens the PDF and lists the saved file as recent", async () => {
    const w = scanWorld({ scan_temp_dir: { value: "/tmp/quira_scans" }, import_scans_as_pdf: { value: "/s/Scan 1.pdf" },
      get_doc_info: { value: { tab_id: "tab-2" } } }, [["/s/a.png", "/s/b.jpg"]]);
    await importScans(w.deps);
    expect(w.script.calls!.find((c) => c.cmd === "import_scans_as_pdf")!.args.paths).toEqual(["/s/a.png", "/s/b.jpg"]);
    expect(w.events).toEqual(["busy", "install tab-2", "recent /s/Scan 1.pdf Scan 1.pdf", "idle"]);
    expect(w.toasts).toEqual([["Imported 2 scan(s) as PDF", "success"]]);
  });

  it("sends nothing when the dialog is cancelled, and names SANE when no scanner is found", async () => {
    const cancelled = scanWorld({ scan_temp_dir: { error: "no folder" } }, []);
    await importScans(cancelled.deps);
    expect(cancelled.script.calls!.map((c) => c.cmd)).toEqual(["scan_temp_dir"]);
    const none = scanWorld({ list_scanners: { value: [] } });
    await scanFromDevice(none.deps);
    expect(none.toasts).toEqual([["No scanner found. Install a SANE driver for your scanner.", "error"]]);
    expect(none.script.calls!.map((c) => c.cmd)).toEqual(["list_scanners"]);
  });

  it("scans from the first scanner: a PDF opens with success, a message alone is information", async () => {
    const w = scanWorld({ list_scanners: { value: [{ id: "test:0" }, { id: "test:1" }] },
      scan_from_device: [{ value: { pdf_path: "/s/scan.pdf", message: "Scanned 1 page" } }, { value: { message: "Scanner busy" } }],
      get_doc_info: { value: { tab_id: "tab-3" } } });
    await scanFromDevice(w.deps);
    await scanFromDevice(w.deps);
    expect(w.script.calls!.filter((c) => c.cmd === "scan_from_device").map((c) => c.args.deviceId)).toEqual(["test:0", "test:0"]);
    expect(w.events).toEqual(["busy", "scanning null", "scan over", "install tab-3", "recent /s/scan.pdf scan.pdf", "idle",
      "busy", "scanning null", "scan over", "idle"]);
    expect(w.toasts).toEqual([["Scanned 1 page", "success"], ["Scanner busy", "info"]]);
  });

  it("stops following the progress when the scan fails", async () => {
    const w = scanWorld({ list_scanners: { value: [{ id: "test:0" }] }, scan_from_device: { error: "Scan cancelled" } });
    await scanFromDevice(w.deps);
    w.script.emit!("scan-progress", { percent: 50 });
    expect(w.events).toEqual(["busy", "scanning null", "scan over", "idle"]);
    expect(w.toasts).toEqual([["Scan cancelled", "error"]]);
  });
});

describe("comparison open and close", () => {
  afterEach(() => setBackend(null));
  function compareWorld(answers: RecorderScript["answers"], dialogs: RecorderScript["dialogs"] = []) {
    const script: RecorderScript = { answers, dialogs };
    setBackend(recorderBackend(script));
    const events: string[] = [];
    const toasts: [string, string | undefined][] = [];
    const deps = {
      showToast: (text: string, type?: string) => void toasts.push([text, type]),
      show: (doc: { file_path?: string | null }) => void events.push(`show ${doc.file_path}`),
      forget: () => void events.push("forget"),
    };
    return { script, deps, events, toasts };
  }
  const sent = (script: RecorderScript) => script.calls!.map((call) => [call.cmd, call.args]);

  it("opens the picked file as the comparison document", async () => {
    const w = compareWorld({ open_compare_pdf: { value: { file_path: "/d/old.pdf", page_count: 2 } } }, ["/d/old.pdf"]);
    await openComparison(w.deps);
    expect(sent(w.script)).toEqual([["open_compare_pdf", { path: "/d/old.pdf" }]]);
    expect(w.events).toEqual(["show /d/old.pdf"]);
    expect(w.toasts).toEqual([["Comparison document opened", "info"]]);
  });

  it("keeps no document when opening fails, and a cancelled dialog sends nothing", async () => {
    const w = compareWorld({ open_compare_pdf: { error: "Failed to parse PDF: bad header" } }, [["/d/bad.pdf"]]);
    await openComparison(w.deps);
    expect([w.events, w.toasts]).toEqual([[], [["Failed to open comparison: Failed to parse PDF: bad header", "error"]]]);
    const cancelled = compareWorld({});
    await openComparison(cancelled.deps);
    expect([cancelled.script.calls, cancelled.events, cancelled.toasts]).toEqual([[], [], []]);
  });

  it("closes in the backend and forgets the document, also when the backend fails", async () => {
    const w = compareWorld({ close_compare: [{ value: null }, { error: "No comparison open" }] });
    closeComparison(w.deps);
    closeComparison(w.deps);
    await Promise.resolve();
    expect(sent(w.script)).toEqual([["close_compare", {}], ["close_compare", {}]]);
    expect([w.events, w.toasts]).toEqual([["forget", "forget"], []]);
  });
});
