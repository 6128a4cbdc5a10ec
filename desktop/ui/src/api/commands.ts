// One wrapper per backend command: positional arguments sent under the
// command's camelCase keys, defaults as the command table gives them (an
// optional argument left out goes as null, a command without arguments gets
// {}). Results come back unchanged and failures are never caught here.
import { backend } from "./adapter";
import type {
  AccessibilityIssueDto, AnnotationInfo, BookmarkInfoDto, AuditEntry, CertificateListResult, CloudSource, CommentInfo, CompareDiffLine, DocInfo, DocumentSaveDone,
  FileOpenPayload, FlattenResult, FormFieldInfoDto, LineEditPayload, OptimizeResultInfo, PageInfo, PdfAResultDto,
  PermissionsDto, Pkcs11Module, RecentEntry, RedactionResult, ReplaceAllResult, SearchHit, SignatureFieldDto, SignatureMeta,
  SignaturePlacement,
  TabInfo, TextBlockInfo, TextLineInfo, TextSpanInfo, UnsavedTab,
} from "./types";

type Args = Record<string, unknown>;
type Rgb = [number, number, number] | null;
type Rect = [number, number, number, number];

function call<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return backend().invoke(cmd, args) as Promise<T>;
}

// Documents, tabs and undo
export const getStartupFile = () => call<FileOpenPayload | null>("get_startup_file");
export const openPdfProgressive = (path: string) => call<DocInfo>("open_pdf_progressive", { path });
export const openPdfWithPassword = (path: string, password: string) =>
  call<DocInfo>("open_pdf_with_password", { path, password });
export const openPdfBytes = (data: number[]) => call<DocInfo>("open_pdf_bytes", { data });
export const createNew = () => call<DocInfo>("create_new");
export const savePdf = (path: string | null = null) => call<string>("save_pdf", { path });
export const savePdfAndWait = (path: string | null = null) =>
  call<DocumentSaveDone>("save_pdf_and_wait", { path });
export const closeDocument = () => call<DocInfo | null>("close_document");
export const isDocumentDirty = () => call<boolean>("is_document_dirty");
export const getUnsavedTabs = () => call<UnsavedTab[]>("get_unsaved_tabs");
export const exitApp = () => call<null>("exit_app");
export const getDocInfo = () => call<DocInfo>("get_doc_info");
export const getTabs = () => call<TabInfo[]>("get_tabs");
export const switchTab = (tabId: string) => call<DocInfo>("switch_tab", { tabId });
export const closeTab = (tabId: string) => call<DocInfo | null>("close_tab", { tabId });
export const undo = () => call<DocInfo>("undo");
export const redo = () => call<DocInfo>("redo");
export const canUndo = () => call<boolean>("can_undo");
export const canRedo = () => call<boolean>("can_redo");
const beginUndoGroup = () => call("begin_undo_group");
const endUndoGroup = () => call("end_undo_group");

/** Runs several edits as one undo step; failures of the group calls are ignored. */
export async function withUndoGroup<T>(action: () => Promise<T>): Promise<T> {
  await beginUndoGroup().catch(() => {});
  try {
    return await action();
  } finally {
    await endUndoGroup().catch(() => {});
  }
}

/**
 * Runs the edits in order as one undo step that is taken back whole when one
 * fails: the group is undone once if any of its edits went through, so no
 * half of it stays and no edit from before it is touched. Passes the failure on.
 */
export async function withUndoGroupOrNone(edits: (() => Promise<unknown>)[]): Promise<void> {
  let applied = 0;
  try {
    await withUndoGroup(async () => {
      for (const edit of edits) {
        await edit();
        applied++;
      }
    });
  } catch (error) {
    if (applied > 0) await undo().catch(() => {});
    throw error;
  }
}

// Viewing and page assembly
export const renderPage = (pageIndex: number, dpi = 150) => call<string>("render_page", { pageIndex, dpi });
export const renderThumbnail = (pageIndex: number) => call<string>("render_thumbnail", { pageIndex });
export const savePageAsPng = (pageIndex: number, savePath: string) =>
  call<number>("save_page_as_png", { pageIndex, savePath });
export const getPageInfo = (pageIndex: number) => call<PageInfo>("get_page_info", { pageIndex });
export const getAllPageInfo = () => call<PageInfo[]>("get_all_page_info");
export const insertBlankPage = (position: number, width: number, height: number) =>
  call<number>("insert_blank_page", { position, width, height });
export const insertPdfPages = (path: string, position: number, indices: number[] = []) =>
  call<number>("insert_pdf_pages", { path, position, indices });
export const removePage = (pageIndex: number) => call<number>("remove_page", { pageIndex });
export const rotatePage = (pageIndex: number, angle: number) => call("rotate_page", { pageIndex, angle });
export const movePage = (fromIndex: number, toIndex: number) => call<DocInfo>("move_page", { fromIndex, toIndex });
export const reorderPages = (order: number[]) => call<DocInfo>("reorder_pages", { order });
export const mergePdf = (path: string) => call<DocInfo>("merge_pdf", { path });
export const combinePdfs = (paths: string[], outputPath: string) =>
  call<number>("combine_pdfs", { paths, outputPath });
export const splitPdf = (pageIndex: number, savePath: string) => call<number>("split_pdf", { pageIndex, savePath });
export const splitPdfEvery = (pagesPerChunk: number, outputDir: string, baseName: string) =>
  call<string[]>("split_pdf_every", { pagesPerChunk, outputDir, baseName });
export const splitPdfAllPages = (outputDir: string, baseName: string) =>
  call<string[]>("split_pdf_all_pages", { outputDir, baseName });
export const extractPages = (indices: number[], savePath: string) =>
  call<number>("extract_pages", { indices, savePath });
export const setPageLabels = (start: number, style: string) => call("set_page_labels", { start, style });

// Optimisation, security and checks
export const optimizePdf = (targetDpi = 0) => call<OptimizeResultInfo>("optimize_pdf", { targetDpi });
export const compressPdf = (savePath: string, targetDpi = 0, removeMetadata = false) =>
  call<OptimizeResultInfo>("compress_pdf", { savePath, targetDpi, removeMetadata });
export const decryptPdf = (password: string) => call("decrypt_pdf", { password });
export const encryptWithPermissions = (
  algorithm: string, userPassword: string, ownerPassword: string, permissions: PermissionsDto,
) => call("encrypt_with_permissions", { algorithm, userPassword, ownerPassword, permissions });
export const flattenPdf = () => call<FlattenResult>("flatten_pdf");
export const validatePdfa = (level: string) => call<PdfAResultDto>("validate_pdfa", { level });
export const checkAccessibility = () => call<AccessibilityIssueDto[]>("check_accessibility");

// Page marks and conversion
export const addWatermark = (params: Args) => call("add_watermark", { params });
export const addHeaderFooter = (config: Args) => call("add_header_footer", { config });
export const removeHeaderFooter = () => call("remove_header_footer");
export const addBatesNumbers = (
  prefix: string, suffix: string, start: number, digits: number, fontSize: number, position: string,
) => call("add_bates_numbers", { prefix, suffix, start, digits, fontSize, position });
const convertTo = (format: string) => (savePath: string) => call(`convert_to_${format}`, { savePath });
export const convertToDocx = convertTo("docx");
export const convertToXlsx = convertTo("xlsx");
export const convertToPptx = convertTo("pptx");
export const convertToHtml = convertTo("html");
export const convertToTxt = convertTo("txt");
export const convertToMarkdown = convertTo("markdown");
export const convertToCsv = convertTo("csv");
export const convertToRtf = convertTo("rtf");
export const convertToJson = convertTo("json");
export const convertToOfd = convertTo("ofd");
export const convertFileToPdf = (inputPath: string) =>
  call<string>("convert_file_to_pdf", { inputPath, outputPath: null });
export const webpageToPdf = (url: string, outputPath: string | null = null) =>
  call<string>("webpage_to_pdf", { url, outputPath });
export const batchConvert = (paths: string[], format: string, outputDir: string | null = null) =>
  call("batch_convert", { paths, format, outputDir });
export const saveTextToFile = (savePath: string) => call<number>("save_text_to_file", { savePath });
export const extractText = (pageIndex: number) => call<string>("extract_text", { pageIndex });
export const extractAllText = () => call<string>("extract_all_text");
export const exportPageTables = (pageIndex: number, savePath: string) =>
  call("export_page_tables", { pageIndex, savePath });
export const importScansAsPdf = (paths: string[]) => call<DocInfo>("import_scans_as_pdf", { paths, savePath: null });
export const exportForEmail = (
  savePath: string, flatten: boolean, email: string | null = null, subject: string | null = null,
  body: string | null = null,
) => call("export_for_email", { savePath, flatten, email, subject, body });

// Annotations, text, metadata, bookmarks and forms
export const getAnnotations = (pageIndex: number) => call<AnnotationInfo[]>("get_annotations", { pageIndex });
export const getAllComments = () => call<CommentInfo[]>("get_all_comments");
export const moveAnnotation = (
  pageIndex: number, objId: number, objGen: number, newX1: number, newY1: number, newX2: number, newY2: number,
) => call("move_annotation", { pageIndex, objId, objGen, newX1, newY1, newX2, newY2 });
export const deleteAnnotation = (pageIndex: number, objId: number, objGen: number) =>
  call("delete_annotation", { pageIndex, objId, objGen });
const rectMark = (cmd: string) => (pageIndex: number, x1: number, y1: number, x2: number, y2: number) =>
  call(cmd, { pageIndex, x1, y1, x2, y2 });
export const addHighlight = rectMark("add_highlight");
export const addUnderlineAnnotation = rectMark("add_underline_annotation");
export const addStrikeoutAnnotation = rectMark("add_strikeout_annotation");
export const addRedaction = rectMark("add_redaction");
export const addNote = (pageIndex: number, x: number, y: number, text: string) =>
  call("add_note", { pageIndex, x, y, text });
export const addFreeText = (
  pageIndex: number, x1: number, y1: number, x2: number, y2: number, text: string, fontSize: number,
) => call("add_free_text", { pageIndex, x1, y1, x2, y2, text, fontSize });
export const applyRedactions = (pageIndex: number) => call<RedactionResult>("apply_redactions", { pageIndex });
export const redactAllMatches = (query: string) => call("redact_all_matches", { query });
export const addStampAnnotation = (
  pageIndex: number, x: number, y: number, width: number, height: number, stampType: string,
  colorTheme: string, dynamicText: string | null,
) => call("add_stamp_annotation", { pageIndex, x, y, width, height, stampType, colorTheme, dynamicText });
export const addLink = (pageIndex: number, x1: number, y1: number, x2: number, y2: number, uri: string) =>
  call("add_link", { pageIndex, x1, y1, x2, y2, uri });
const measure = (cmd: string) =>
  (pageIndex: number, x1: number, y1: number, x2: number, y2: number, label: string) =>
    call(cmd, { pageIndex, x1, y1, x2, y2, label });
export const addMeasurementLine = measure("add_measurement_line");
export const addMeasurementArea = measure("add_measurement_area");
export const getTextSpans = (pageIndex: number) => call<TextSpanInfo[]>("get_text_spans", { pageIndex });
export const getTextLines = (pageIndex: number) => call<TextLineInfo[]>("get_text_lines", { pageIndex });
export const getTextBlocks = (pageIndex: number) => call<TextBlockInfo[]>("get_text_blocks", { pageIndex });
export const editText = (
  pageIndex: number, oldText: string, newText: string, spanX: number | null = null, spanY: number | null = null,
  spanWidth: number | null = null, spanHeight: number | null = null, spanFontSize: number | null = null,
  spanFontName: string | null = null, spanColor: Rgb = null, spanRawX: number | null = null,
  spanRawY: number | null = null, spanRawFontSize: number | null = null,
) => call<number>("edit_text", {
  pageIndex, oldText, newText, spanX, spanY, spanWidth, spanHeight, spanFontSize, spanFontName, spanColor,
  spanRawX, spanRawY, spanRawFontSize,
});
export const editTextBlock = (
  pageIndex: number, oldLineTexts: string[], newText: string, fontName: string, baseFont: string,
  fontSize: number, color: Rgb, rawX: number, rawY: number, leading: number, blockWidth: number,
  mode: string | null = null,
) => call<number>("edit_text_block", {
  pageIndex, oldLineTexts, newText, fontName, baseFont, fontSize, color, rawX, rawY, leading, blockWidth, mode,
});
export const editTextLine = (
  pageIndex: number, oldText: string, newText: string, fontName: string, fontSize: number, rawX: number,
  rawY: number, color: [number, number, number], displayX: number, displayY: number, displayW: number,
  displayH: number, mode: string | null = null,
) => call<number>("edit_text_line", {
  pageIndex, oldText, newText, fontName, fontSize, rawX, rawY, color, displayX, displayY, displayW, displayH, mode,
});
export const debugDrawCommands = (pageIndex: number) => call<string[]>("debug_draw_commands", { pageIndex });
export const commitLineEdits = (pageIndex: number, edits: LineEditPayload[], mode: string | null = null) =>
  call<number>("commit_line_edits", { pageIndex, edits, mode });
export const insertTextAt = (
  pageIndex: number, x: number, y: number, text: string, fontSize: number, maxWidth: number,
  color: Rgb = null, fontName: string | null = null,
) => call("insert_text_at", { pageIndex, x, y, text, fontSize, maxWidth, color, fontName });
export const moveTextOverlay = (
  pageIndex: number, oldX: number, oldY: number, oldWidth: number, oldHeight: number, newPageX: number,
  newPageY: number, text: string, fontSize: number, fontName: string | null = null, color: Rgb = null,
  rawX: number | null = null, rawY: number | null = null,
) => call("move_text_overlay", {
  pageIndex, oldX, oldY, oldWidth, oldHeight, newPageX, newPageY, text, fontSize, fontName, color, rawX, rawY,
});
export const insertImageAt = (
  pageIndex: number, x: number, y: number, width: number, height: number, imageBase64: string,
) => call("insert_image_at", { pageIndex, x, y, width, height, imageBase64 });
export const searchText = (query: string) => call<SearchHit[]>("search_text", { query });
export const replaceAllText = (search: string, replace: string) =>
  call<ReplaceAllResult>("replace_all_text", { search, replace });
export const getMetadata = () => call<Record<string, string>>("get_metadata");
export const setMetadata = (key: string, value: string) => call("set_metadata", { key, value });
export const getBookmarks = () => call<BookmarkInfoDto[]>("get_bookmarks");
export const clearBookmarks = () => call("clear_bookmarks");
export const addBookmark = (title: string, pageIndex: number) => call("add_bookmark", { title, pageIndex });
/** A bookmark without a page is deleted with a null page. */
export const deleteBookmark = (title: string, pageIndex: number | null) =>
  call("delete_bookmark", { title, pageIndex });
export const getFormFields = () => call<FormFieldInfoDto[]>("get_form_fields");
export const getFieldValue = (fieldName: string) => call<string | null>("get_field_value", { fieldName });
export const setFieldValue = (fieldName: string, value: string) => call("set_field_value", { fieldName, value });
export const addFormField = (
  fieldType: string, name: string, pageIndex: number, x1: number, y1: number, x2: number, y2: number,
  options: string[] = [],
) => call("add_form_field", { fieldType, name, pageIndex, x1, y1, x2, y2, options });

// Signatures
export const getSignatures = () => call<SignatureFieldDto[]>("get_signatures");
export const hasAnySignatures = () => call<boolean>("has_any_signatures");
export const addSignatureStamp = (
  pageIndex: number, x: number, y: number, width: number, height: number, name: string, reason: string,
) => call("add_signature_stamp", { pageIndex, x, y, width, height, name, reason });
export const addImageSignature = (
  pageIndices: number[], x: number, y: number, width: number, height: number, rgbBase64: string,
  alphaBase64: string, imgWidth: number, imgHeight: number, signerName: string,
) => call("add_image_signature", {
  pageIndices, x, y, width, height, rgbBase64, alphaBase64, imgWidth, imgHeight, signerName,
});
export const listSavedSignatures = () => call<SignatureMeta[]>("list_saved_signatures");
export const saveSignatureImage = (name: string, pngBase64: string, width: number, height: number) =>
  call<SignatureMeta>("save_signature_image", { name, pngBase64, width, height });
export const loadSignatureImage = (id: string) => call<string>("load_signature_image", { id });
export const deleteSignatureImage = (id: string) => call("delete_signature_image", { id });
export const renameSignatureImage = (id: string, name: string) => call("rename_signature_image", { id, name });
export const listSystemCertificates = () => call<CertificateListResult>("list_system_certificates");
export const pkcs11Modules = () => call<Pkcs11Module[]>("pkcs11_modules");
/** An empty module path or PIN is left out: the backend then tries every module, or lists without logging in. */
export const listPkcs11Certificates = (modulePath = "", pin = "") =>
  call<CertificateListResult>("list_pkcs11_certificates", {
    ...(modulePath ? { modulePath } : {}), ...(pin ? { pin } : {}),
  });
export const signWithPfx = (
  pfxPath: string, pfxPassword: string, signerName: string, reason: string, location: string,
  pageIndex: number, sigRect: Rect, placements: SignaturePlacement[],
) => call<string>("sign_with_pfx", {
  pfxPath, pfxPassword, signerName, reason, location, pageIndex, sigRect, placements,
});
export const signWithSystemCert = (
  thumbprint: string, signerName: string, reason: string, location: string, pageIndex: number,
  sigRect: Rect, placements: SignaturePlacement[],
) => call<string>("sign_with_system_cert", {
  thumbprint, signerName, reason, location, pageIndex, sigRect, placements,
});
export const signWithPkcs11 = (
  modulePath: string, slotId: number | null, pin: string, keyId: string | null, thumbprint: string,
  signerName: string, reason: string, location: string, pageIndex: number, sigRect: Rect,
  placements: SignaturePlacement[],
) => call<string>("sign_with_pkcs11", {
  modulePath, slotId, pin, keyId, thumbprint, signerName, reason, location, pageIndex, sigRect, placements,
});

// OCR and comparison
export const ocrDocument = (editable: boolean, enhance = true) => call("ocr_document", { editable, enhance });
export const checkOcrSetup = () => call("check_ocr_setup");
export const getPaddleOcrStatus = () => call("get_paddle_ocr_status");
export const downloadPaddleOcrPack = () => call("download_paddle_ocr_pack");
export const cancelOcr = () => call<null>("cancel_ocr");
export const batchOcr = (paths: string[], editable: boolean, enhance = true) =>
  call("batch_ocr", { paths, editable, outputDir: null, enhance });
export const cancelBatch = () => call<null>("cancel_batch");
export const cancelCapture = () => call<null>("cancel_capture");
export const isScannedPage = (pageIndex: number) => call<boolean>("is_scanned_page", { pageIndex });
export const ocrPageForEditing = (pageIndex: number) => call("ocr_page_for_editing", { pageIndex });
export const openComparePdf = (path: string) => call<DocInfo>("open_compare_pdf", { path });
export const renderComparePage = (pageIndex: number, dpi = 150) =>
  call<string>("render_compare_page", { pageIndex, dpi });
export const getComparePageInfo = (pageIndex: number) => call<PageInfo>("get_compare_page_info", { pageIndex });
export const comparePageDiff = (pageIndex: number) => call<CompareDiffLine[]>("compare_page_diff", { pageIndex });
export const closeCompare = () => call("close_compare");
export const compareChangedPages = () => call<number[]>("compare_changed_pages");

// Settings, audit, review, AI, cloud, scanning and printing
export const getAppSettings = () => call<Args>("get_app_settings");
export const saveAppSettings = (settings: Args) => call<null>("save_app_settings", { settings });
export const getAuditLog = (limit: number) => call<AuditEntry[]>("get_audit_log", { limit });
export const exportAuditLogCsv = (path: string) => call<number>("export_audit_log_csv", { path });
export const saveReviewPackage = (path: string) => call<number>("save_review_package", { path });
export const loadReviewPackage = (path: string, merge: boolean, allowMismatch: boolean | null = null) =>
  call<number>("load_review_package", { path, merge, allowMismatch });
export const aiChat = (question: string, pageFrom: number | null = null, pageTo: number | null = null) =>
  call<string>("ai_chat", { question, pageFrom, pageTo });
export const getCloudAuthStatus = () => call("get_cloud_auth_status");
export const getCloudOauthConfig = () => call("get_cloud_oauth_config");
export const cloudAuthLogin = (provider: string) => call("cloud_auth_login", { provider });
export const cloudAuthLogout = (provider: string) => call("cloud_auth_logout", { provider });
export const cloudListPdfs = (provider: string, query: string | null = null, limit?: number) =>
  call<unknown[]>("cloud_list_pdfs", { provider, query, limit });
export const cloudOpenPdf = (provider: string, fileId: string, fileName: string, forceRefresh = true) =>
  call<DocInfo>("cloud_open_pdf", { provider, fileId, fileName, forceRefresh });
export const getCloudSource = () => call<CloudSource | null>("get_cloud_source");
/** Uploads the saved file; `overwrite` replaces a cloud file someone else changed. */
export const cloudSavePdf = (overwrite = false) =>
  call<CloudSource & { message: string }>("cloud_save_pdf", { overwrite });
export const listDmsPdfs = (limit: number) => call<unknown[]>("list_dms_pdfs", { limit });
export const syncRecentNow = () => call("sync_recent_now");
export const listScanners = () => call<unknown[]>("list_scanners");
export const scanTempDir = () => call<string>("scan_temp_dir");
export const scanFromDevice = (deviceId: string | null = null) =>
  call("scan_from_device", { deviceId, dpi: null, savePath: null });
export const listPrinters = () => call<unknown[]>("list_printers");
export const printPdf = (options: Args) => call("print_pdf", { options });

// Calls the Parts make directly, outside the wrapper table.
export const getRecentFiles = () => call<RecentEntry[]>("get_recent_files");
export const addRecentFileEntry = (path: string, name: string) => call("add_recent_file", { path, name });
export const removeRecentFileEntry = (path: string) => call("remove_recent_file", { path });
export const getAiSettings = () => call<Args>("get_ai_settings");
export const saveAiSettings = (settings: Args) => call("save_ai_settings", { settings });
export const aiSummarize = (prompt: string) => call<string>("ai_summarize", { prompt });
export const aiGenerateImage = (prompt: string) => call<string>("ai_generate_image", { prompt });
export const aiTextToSpeech = (text: string, savePath: string) => call("ai_text_to_speech", { text, savePath });
