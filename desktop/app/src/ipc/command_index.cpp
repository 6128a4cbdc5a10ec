/*
 * Holds the table of command names and finds a name's position in it without hashing. At compile
 * time the positions are sorted into buckets by name length, and a static assertion checks both
 * the names and the buckets. A lookup picks the bucket for the name's length and compares only the
 * names in it. The position it returns is a shared key: CommandTable stores its wrappers under the
 * same numbers, so names, arms and wrappers stay in step.
 */
#include "ipc/command_index.h"

#include <cstdint>

namespace quira::app::ipc {

namespace {

constexpr Arm kSync = Arm::kSync;
constexpr Arm kAsync = Arm::kAsync;

// Grouped as the interface's tools group them; the grouping means nothing
// to dispatch.
constexpr std::array<CommandInfo, kCommandCount> kIndex{{
    // Opening, saving, closing, undo and page-viewing commands
    {"get_page_info", kSync},
    {"get_page_count", kSync},
    {"save_page_as_png", kAsync},
    {"render_thumbnail", kAsync},
    {"render_page", kAsync},
    {"end_undo_group", kSync},
    {"begin_undo_group", kSync},
    {"can_redo", kSync},
    {"can_undo", kSync},
    {"redo", kSync},
    {"undo", kSync},
    {"exit_app", kSync},
    {"get_unsaved_tabs", kSync},
    {"is_document_dirty", kSync},
    {"get_doc_info", kSync},
    {"close_document", kSync},
    {"export_bytes", kSync},
    {"save_pdf_and_wait", kAsync},
    {"save_pdf", kSync},
    {"create_new", kSync},
    {"open_pdf_progressive", kAsync},
    {"open_pdf_bytes", kSync},
    {"open_pdf_with_password", kSync},
    {"open_pdf", kSync},
    // Page assembly, stamping and text-extraction commands
    {"add_bates_numbers", kSync},
    {"remove_header_footer", kSync},
    {"add_header_footer", kSync},
    {"add_watermark", kSync},
    {"optimize_pdf", kSync},
    {"extract_pages", kSync},
    {"split_pdf_all_pages", kSync},
    {"split_pdf_every", kSync},
    {"split_pdf", kSync},
    {"combine_pdfs", kSync},
    {"merge_pdf", kSync},
    {"extract_all_text", kSync},
    {"extract_text", kSync},
    {"reorder_pages", kSync},
    {"move_page", kSync},
    {"rotate_page", kSync},
    {"remove_page", kSync},
    {"insert_pdf_pages", kSync},
    {"insert_blank_page", kSync},
    {"add_page", kSync},
    {"get_all_page_info", kSync},
    // Search, metadata, form-value, bookmark and text-editing commands
    {"replace_all_text", kSync},
    {"search_text", kSync},
    {"get_metadata", kSync},
    {"validate_pdfa", kSync},
    {"encrypt_with_permissions", kSync},
    {"has_any_signatures", kSync},
    {"has_signatures", kSync},
    {"get_signatures", kSync},
    {"get_field_value", kSync},
    {"set_field_value", kSync},
    {"get_form_fields", kSync},
    {"delete_bookmark", kSync},
    {"clear_bookmarks", kSync},
    {"add_bookmark", kSync},
    {"get_bookmarks", kSync},
    {"save_text_to_file", kSync},
    {"commit_line_edits", kSync},
    {"edit_text_line", kSync},
    {"edit_text_block", kSync},
    {"edit_text", kSync},
    {"get_text_blocks", kSync},
    {"get_text_lines", kSync},
    {"get_text_spans", kSync},
    {"set_metadata", kSync},
    // Redaction, annotation and document-security commands
    {"pending_redaction_total", kSync},
    {"apply_all_redactions", kSync},
    {"apply_redactions", kSync},
    {"add_redaction", kSync},
    {"add_strikeout_annotation", kSync},
    {"add_underline_annotation", kSync},
    {"add_note", kSync},
    {"add_highlight", kSync},
    {"add_link", kSync},
    {"delete_annotation", kSync},
    {"move_annotation", kSync},
    {"add_stamp_annotation", kSync},
    {"get_all_comments", kSync},
    {"get_annotations", kSync},
    {"decrypt_pdf", kSync},
    {"encrypt_pdf", kSync},
    // Compression and conversion commands
    {"compress_pdf", kSync},
    {"batch_convert", kAsync},
    {"cancel_batch", kSync},
    {"webpage_to_pdf", kAsync},
    {"convert_file_to_pdf", kSync},
    {"convert_to_ofd", kSync},
    {"convert_to_json", kSync},
    {"convert_to_rtf", kSync},
    {"convert_to_csv", kSync},
    {"convert_to_markdown", kSync},
    {"convert_to_txt", kSync},
    {"convert_to_html", kSync},
    {"convert_to_pptx", kSync},
    {"convert_to_xlsx", kSync},
    {"convert_to_docx", kSync},
    // Measurement, scan-import, page-table, page-label, form-field and OCR commands
    {"add_measurement_area", kSync},
    {"add_measurement_line", kSync},
    {"import_scans_as_pdf", kSync},
    {"export_page_tables", kSync},
    {"check_accessibility", kSync},
    {"set_page_labels", kSync},
    {"redact_all_matches", kSync},
    {"add_form_field", kSync},
    {"flatten_pdf", kSync},
    {"ocr_page_for_editing", kSync},
    {"is_scanned_page", kSync},
    {"detect_scanned_pages", kSync},
    {"batch_ocr", kAsync},
    {"cancel_ocr", kSync},
    {"check_ocr_setup", kSync},
    {"ocr_document", kAsync},
    // Stamp, free-text, image and text-overlay commands
    {"add_signature_stamp", kSync},
    {"add_free_text", kSync},
    {"insert_image_at", kSync},
    {"move_text_overlay", kSync},
    {"insert_text_at", kSync},
    // Tab, comparison and signing commands
    {"debug_draw_commands", kSync},
    {"close_tab", kSync},
    {"switch_tab", kSync},
    {"get_tabs", kSync},
    {"compare_page_diff", kSync},
    {"close_compare", kSync},
    {"get_compare_page_info", kSync},
    {"render_compare_page", kAsync},
    {"open_compare_pdf", kSync},
    {"sign_with_pfx", kSync},
    {"sign_with_system_cert", kSync},
    {"sign_with_pkcs11", kSync},
    {"pkcs11_modules", kSync},
    {"list_pkcs11_certificates", kSync},
    {"list_system_certificates", kSync},
    {"rename_signature_image", kSync},
    {"delete_signature_image", kSync},
    {"load_signature_image", kSync},
    {"save_signature_image", kSync},
    {"list_saved_signatures", kSync},
    {"add_image_signature", kSync},
    {"export_for_email", kSync},
    {"compare_changed_pages", kSync},
    // Cloud-storage and document-management-folder commands
    {"cloud_save_pdf", kSync},
    {"get_cloud_source", kSync},
    {"cloud_download_pdf", kAsync},
    {"cloud_open_pdf", kAsync},
    {"cloud_list_pdfs", kAsync},
    {"cloud_auth_logout", kSync},
    {"cloud_auth_login", kAsync},
    {"get_cloud_oauth_config", kSync},
    {"get_cloud_auth_status", kSync},
    {"list_dms_pdfs", kSync},
    // Review-package and audit-log commands
    {"load_review_package", kSync},
    {"save_review_package", kSync},
    {"import_review_package", kSync},
    {"export_review_package", kSync},
    {"export_audit_log_csv", kSync},
    {"get_audit_log", kSync},
    // Scanning, printing, recent-file, settings and AI commands
    {"download_paddle_ocr_pack", kAsync},
    {"get_paddle_ocr_status", kSync},
    {"scan_from_device", kAsync},
    {"cancel_capture", kSync},
    {"scan_temp_dir", kSync},
    {"list_scanners", kSync},
    {"sync_recent_now", kSync},
    {"remove_recent_file", kSync},
    {"clear_recent_files", kSync},
    {"add_recent_file", kSync},
    {"get_recent_files", kSync},
    {"save_app_settings", kSync},
    {"get_app_settings", kSync},
    {"get_startup_file", kSync},
    {"print_pdf", kAsync},
    {"list_printers", kSync},
    {"ai_text_to_speech", kAsync},
    {"ai_generate_image", kAsync},
    {"ai_chat", kAsync},
    {"ai_summarize", kAsync},
    {"save_ai_settings", kSync},
    {"get_ai_settings", kSync},
}};

// Index positions ordered by name length, with where each length starts.
struct LengthBuckets {
  // One byte per entry is enough while kCommandCount stays at 255 or below; the highest position
  // now is 181.
  std::array<std::uint8_t, kCommandCount> order{};
  // Entries 0 to 24 hold the start of each length and entry 25 the overall end, so start[len + 1]
  // is a valid end for the longest names too.
  std::array<std::uint8_t, kMaxCommandName + 2> start{};
};

// Makes one pass over the index per length, so positions within a bucket keep index order. The
// names of 4 bytes are redo (position 9) and undo (position 10): start[4] is 0, order begins 9,
// 10, and start[5] is 2.
constexpr LengthBuckets make_buckets() {
  LengthBuckets b;
  std::size_t next = 0;
  for (std::size_t len = 0; len <= kMaxCommandName; ++len) {
    // Written even when no name has this length: start[5], start[6] and start[7] are all 2, so
    // lengths 5 and 6 get empty ranges.
    b.start[len] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      if (kIndex[i].name.size() == len) b.order[next++] = static_cast<std::uint8_t>(i);
    }
  }
  // Closes the last bucket. It equals kCommandCount only if each name fell within the length
  // limit, which the check below relies on.
  b.start[kMaxCommandName + 1] = static_cast<std::uint8_t>(next);
  return b;
}

// Built by the compiler, so lookups need no start-up step and read constant data from whichever
// thread they run on.
constexpr LengthBuckets kBuckets = make_buckets();

// Compile-time check of the table; a false result stops the build. A row missing from kIndex
// leaves an empty name, which fails the length test; a row too many does not compile at all.
constexpr bool names_well_formed() {
  std::size_t async_count = 0;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto n = kIndex[i].name.size();
    if (n < kMinCommandName || n > kMaxCommandName) return false;
    // Compares with earlier rows only, so each pair is seen once. Of two equal names the later row
    // could not be reached, since find_command() returns the first match.
    for (std::size_t j = 0; j < i; ++j) {
      if (kIndex[i].name == kIndex[j].name) return false;
    }
    if (kIndex[i].arm == kAsync) ++async_count;
  }
  // The number 21 must be edited together with the table when an asynchronous command is added or
  // removed, so an arm changed in one place only stops the build. The bucket end must match the
  // count, which also fails once the count no longer fits in a byte.
  return async_count == 21 && kBuckets.start[kMaxCommandName + 1] == kCommandCount;
}
static_assert(names_well_formed(), "command names: unique, 4 to 24 bytes, twenty-one asynchronous");

}  // namespace

const std::array<CommandInfo, kCommandCount>& command_index() { return kIndex; }

std::optional<std::size_t> find_command(std::string_view name) noexcept {
  const std::size_t len = name.size();
  // Besides turning away impossible names early, this keeps len + 1 inside start: a 25-byte name
  // would otherwise read start[26], past the last entry, 25.
  if (len < kMinCommandName || len > kMaxCommandName) return std::nullopt;
  // For `undo` the range runs from 0 up to 2: order[0] leads to redo, which differs, then order[1]
  // gives position 10.
  for (std::size_t k = kBuckets.start[len]; k < kBuckets.start[len + 1]; ++k) {
    const std::size_t i = kBuckets.order[k];
    // Lengths are already equal, so the bytes decide; case matters, and `Undo` is not found.
    if (kIndex[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace quira::app::ipc
