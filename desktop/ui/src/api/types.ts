// Records the backend sends, with the fields the interface reads. Field names
// are the backend's (lower case with underscores); nothing is reshaped.

export interface DocInfo {
  page_count: number;
  file_path: string | null;
  tab_id: string;
  title: string | null;
  /** What the file's permissions refuse, by permission key ("modify", "annotate", ...); absent when nothing is. */
  refusals?: Record<string, string>;
  [field: string]: unknown;
}

export interface PageInfo {
  index: number;
  width: number;
  height: number;
  rotation: number;
  visual_width: number;
  visual_height: number;
  crop_x?: number;
  crop_y?: number;
  crop_width?: number;
  crop_height?: number;
}

/** One line of a comparison page diff; a side is null where it has no such line. */
export interface CompareDiffLine {
  kind: "same" | "changed" | "added" | "removed";
  left: string | null;
  right: string | null;
}

export interface TabInfo {
  id: string;
  title: string;
  file_path: string | null;
  page_count: number;
  is_active: boolean;
  dirty: boolean;
}

export interface UnsavedTab {
  id: string;
  title: string;
  file_path: string | null;
  is_active: boolean;
}

export interface FileOpenPayload {
  action: "open" | "combine" | "convert" | string;
  paths: string[];
}

export interface RecentEntry {
  path: string;
  name: string;
  timestamp: number;
  device_id: string;
}

export interface CloudSource {
  provider: string;
  file_id: string;
  file_name: string;
  remote_modified: number;
}

export interface DocumentSaveDone {
  path: string;
  cloud_pending: boolean;
  redactions_applied?: number;
}

export interface FirstPagePreview {
  png: string;
  width: number;
  height: number;
}

export interface SearchHit {
  page_index: number;
  snippet: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface TextBox {
  text: string;
  font_name: string;
  base_font: string;
  font_size: number;
  x: number;
  y: number;
  width: number;
  height: number;
  raw_x: number;
  raw_y: number;
  raw_font_size: number;
  color: [number, number, number];
}

export interface TextSpanInfo extends TextBox {
  index: number;
  /** Both null, or the stream's object number and generation. */
  source_stream_id: number | null;
  source_stream_gen: number | null;
}

export interface TextLineInfo extends TextBox {
  line_index: number;
  spans: TextSpanInfo[];
}

export interface TextBlockInfo extends Omit<TextBox, "text"> {
  text: string;
  block_index: number;
  leading: number;
  line_texts: string[];
}

export interface ReplaceAllResult {
  count: number;
  failed_pages: number[];
}

export interface OptimizeResultInfo {
  objects_removed: number;
  streams_recompressed: number;
  duplicates_merged: number;
  images_downsampled: number;
  original_size: number;
  optimized_size: number;
}

export interface FlattenResult {
  annotations: number;
  forms: number;
}

/** One annotation of a page; obj_id and obj_gen are null for one held directly in /Annots. */
export interface AnnotationInfo {
  annot_type: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  contents: string | null;
  author: string | null;
  name: string | null;
  obj_id: number | null;
  obj_gen: number | null;
}

/** One annotation that carries a comment text (never blank, never a pop-up). */
export interface CommentInfo {
  page_index: number;
  annot_type: string;
  contents: string;
  author: string | null;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  obj_id: number | null;
  obj_gen: number | null;
}

export interface FormFieldInfoDto {
  name: string;
  field_type: string;
  value: string | null;
  rect: [number, number, number, number] | null;
  flags: number;
  options: string[];
  page_index: number | null;
}

export interface RedactionResult {
  redactions_applied: number;
  glyphs_removed: number;
  paths_modified: number;
  images_modified: number;
  annotations_removed: number;
}

export interface PermissionsDto {
  print: boolean;
  modify: boolean;
  copy: boolean;
  annotate: boolean;
  fill_forms: boolean;
  extract: boolean;
  assemble: boolean;
  print_high_quality: boolean;
}

export interface LineEditPayload {
  old_text: string;
  new_text: string;
  font_name: string;
  font_size: number;
  raw_x: number;
  raw_y: number;
  color: [number, number, number];
  display_x: number;
  display_y: number;
  display_w: number;
  display_h: number;
  mode: string | null;
}

export interface SignaturePlacement {
  page_index: number;
  rect: [number, number, number, number];
}

export interface CertificateInfo {
  thumbprint: string;
  subject?: string;
  issuer?: string;
  not_before?: string;
  not_after?: string;
  has_private_key?: boolean;
  key_algorithm?: string | null;
  token_label?: string | null;
  on_token?: boolean;
  store?: string | null;
  source?: string;
  module_path?: string | null;
  slot_id?: number | null;
  key_id?: string | null;
  /** Missing counts as true. */
  login_required?: boolean;
  [field: string]: unknown;
}

export interface CertificateListResult {
  certificates?: CertificateInfo[];
  readers?: string[];
  warning?: string | null;
}

export interface Pkcs11Module {
  label: string;
  path: string;
}

/** A signature of the user's library; the image itself is fetched by id. */
export interface SignatureMeta {
  id: string;
  name: string;
  width: number;
  height: number;
  created_at: number;
}

export type SigningMethod =
  | { method: "pfx"; pfxPath: string; pfxPassword: string }
  | { method: "pkcs11"; cert: CertificateInfo; pin: string }
  | { method: "system"; cert: CertificateInfo };

export interface SigningRequest {
  request: SigningMethod;
  signerName: string;
  reason: string;
  location: string;
  pageIndices: number[];
}

/** One search hit of the find dialog, in PDF points of the unrotated page. */
export interface SearchHighlight {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One line of the audit log, newest first as get_audit_log answers. */
export interface AuditEntry {
  id: string;
  timestamp: string;
  action: string;
  actor: string;
  document: string | null;
  details: unknown;
  device_id: string;
}

export interface ValidationIssueDto {
  severity: "Error" | "Warning" | string;
  message: string;
  clause: string;
}

export interface PdfAResultDto {
  level: string;
  is_conformant: boolean;
  issues: ValidationIssueDto[];
  /** Why the check does not cover this file (a part or PDF version it was not written for). */
  not_checked?: string;
}

export interface AccessibilityIssueDto {
  severity: "error" | "warning" | "info" | string;
  code: string;
  message: string;
  page: number | null;
}

export interface CertificateInfoDto {
  common_name: string;
  organization: string;
  organizational_unit: string;
  country: string;
  state: string;
  locality: string;
  email: string;
  serial_number: string;
  issuer_cn: string;
  issuer_org: string;
}

export interface SignatureFieldDto {
  name: string;
  reason: string;
  location: string;
  contact_info: string;
  signing_time: string;
  sub_filter: string;
  has_contents: boolean;
  cert_info: CertificateInfoDto | null;
  /** Whether our own check of the digest and the signature passed on the file as opened. */
  verified?: boolean;
  [field: string]: unknown;
}

/** An image signature waiting to be placed: RGB and alpha planes, rows top to bottom. */
export interface PendingImageSignature {
  rgbBase64: string;
  alphaBase64: string;
  imgWidth: number;
  imgHeight: number;
  pageIndices: number[];
}

/** The comment the comments panel hands the page view to show. */
export interface FocusedComment {
  page: number;
  obj_id: number | null;
  obj_gen: number | null;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  contents: string | null;
  author: string | null;
  annot_type: string;
}

/** One bookmark of the outline; `page_index` is absent (or null) for one without a page. */
export interface BookmarkInfoDto {
  title: string;
  page_index?: number | null;
  children: BookmarkInfoDto[];
}
