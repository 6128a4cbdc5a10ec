import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import { deleteBookmark } from "../../src/api/commands";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import type { AccessibilityIssueDto } from "../../src/api/types";
import { exportReview, importReview } from "../../src/app/reviewActions";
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
