// The annotation operations of the session: the adders (text markup, notes,
// free text, links, stamps with the appearance this module composes,
// measurements), each one undoable edit with the annotate permission; the
// listing of one page and of every comment; moving and deleting by object
// id. The engine (markup/) writes the dictionaries and appearances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/annotation.h"
#include "session/app_state.h"

namespace quira::app {

// One annotation of a page as the interface lists it.
struct AnnotationInfo {
  std::string annot_type;
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  std::optional<std::string> contents;
  std::optional<std::string> author;
  std::optional<std::string> name;
  std::optional<std::uint64_t> obj_id;
  std::optional<std::uint16_t> obj_gen;  // present exactly when obj_id is
  bool operator==(const AnnotationInfo&) const = default;
};

// One annotation that carries a comment text.
struct CommentInfo {
  std::size_t page_index = 0;
  std::string annot_type;
  std::string contents;  // untrimmed, never blank
  std::optional<std::string> author;
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  std::optional<std::uint64_t> obj_id;
  std::optional<std::uint16_t> obj_gen;
  bool operator==(const CommentInfo&) const = default;
};

AnnotationInfo annotation_to_info(const annotations::Annotation& annotation);

// The URI a link is given: trimmed of Unicode white space; a target with a
// scheme of its own ("://", or "mailto:" in any case) kept, any other
// prefixed with "https://"; white space alone gives the empty text, which
// the engine refuses.
std::string link_target(std::string_view uri);

// What a stamp shows and the box it fills.
struct StampLook {
  double width = 0;
  double height = 0;
  std::string_view label;  // UTF-8
  std::string_view color_theme;
  std::optional<std::string_view> dynamic_text;  // a second, smaller line
};
// The stamp's appearance content: background, frame, label and the second
// line, texts in WinAnsiEncoding under the appearance's Helv font. A
// character that encoding lacks fails with the engine's PdfError.
std::string stamp_content(const StampLook& look);

using annotations::Rect;

void add_highlight(AppState& state, std::size_t page, Rect rect);
void add_strikeout_annotation(AppState& state, std::size_t page, Rect rect);
void add_underline_annotation(AppState& state, std::size_t page, Rect rect);
// A 24-point note whose lower-left corner is (x, y).
void add_note(AppState& state, std::size_t page, double x, double y, const std::string& text);
void add_free_text(AppState& state, std::size_t page, Rect rect, const std::string& text, double font_size);
void add_link(AppState& state, std::size_t page, Rect rect, std::string_view uri);
// The stamp over (x, y, x + width, y + height), named by its label.
void add_stamp_annotation(AppState& state, std::size_t page, double x, double y, const StampLook& look);
void add_measurement_line(AppState& state, std::size_t page, Rect ends, const std::string& label);
void add_measurement_area(AppState& state, std::size_t page, Rect rect, const std::string& label);

std::vector<AnnotationInfo> get_annotations(AppState& state, std::size_t page);
// Page by page, pop-ups and blank comments left out; the lock is held
// across every page.
std::vector<CommentInfo> get_all_comments(AppState& state);

// Gives the annotation of that id a new /Rect; an appearance held inline
// whose /N is a stream reference gets the new box size. Found by id alone:
// "Annotation object not found" for an id that names no annotation (one
// without /Subtype or /Rect), "Annotation is not a dictionary".
void move_annotation(AppState& state, ObjectId id, Rect rect);
// Only an annotation the page lists; the engine's error otherwise.
void delete_annotation(AppState& state, std::size_t page, ObjectId id);

}  // namespace quira::app
