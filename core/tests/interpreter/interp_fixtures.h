// Helpers of the interpreter tests: running content against a small
// document and describing a display list compactly, so that cases read as
// a table of content strings and the entries they give.
#pragma once

#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "content/interpreter.h"
#include "pdf/document.h"

namespace quira::interp_test {

// Uses the stream's default format of six significant digits without trailing zeros: 10.0 gives
// "10" and -1.5 gives "-1.5". Differences beyond the sixth digit are lost, so exact values need
// their own check.
inline std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Writes segments as m, l, c or h with their coordinates, separated by spaces, as in "m0,0 l5,0
// h". An empty path gives an empty string.
inline std::string describe(const Path& path) {
  std::string out;
  for (const auto& seg : path.segments) {
    if (!out.empty()) out += ' ';
    if (const auto* m = seg.move_to_if()) out += "m" + num(m->x) + "," + num(m->y);
    if (const auto* l = seg.line_to_if()) out += "l" + num(l->x) + "," + num(l->y);
    if (const auto* c = seg.curve_to_if()) {
      out += "c" + num(c->x1) + "," + num(c->y1) + "," + num(c->x2) + "," + num(c->y2) + "," + num(c->x3) + "," +
             num(c->y3);
    }
    if (seg.is_close()) out += "h";
  }
  return out;
}

inline std::string describe(const Rgba& c) {
  return "(" + num(c.r) + " " + num(c.g) + " " + num(c.b) + " " + num(c.a) + ")";
}

inline const char* rule(FillRule r) { return r == FillRule::NonZero ? "nz" : "eo"; }

// One entry per line of the form Kind[details].
inline std::string describe(const DisplayList& list) {
  // Entries are joined with "; " and an empty list gives "". Colours, matrices, line styles and
  // group flags are left out, so a test that depends on them must read the command itself.
  std::string out;
  for (const auto& command : list) {
    if (!out.empty()) out += "; ";
    if (const auto* f = command.fill_if()) {
      out += "Fill[" + describe(f->path) + "|" + rule(f->fill_rule) + "]";
    } else if (const auto* s = command.stroke_if()) {
      out += "Stroke[" + describe(s->path) + "]";
    } else if (const auto* fs = command.fill_stroke_if()) {
      out += "FillStroke[" + describe(fs->path) + "|" + rule(fs->fill_rule) + "]";
    } else if (const auto* t = command.text_if()) {
      out += "Text[" + t->text + "]";
    } else if (const auto* c = command.clip_if()) {
      out += "Clip[" + describe(c->path) + "|" + rule(c->fill_rule) + "]";
    } else if (const auto* sc = command.stroke_clip_if()) {
      out += "StrokeClip[" + describe(sc->path) + "]";
    } else if (const auto* sh = command.shading_if()) {
      // A shading without a path reads "none", which keeps it apart from one with an empty path,
      // shown as "Shading[]".
      out += "Shading[" + (sh->path ? describe(*sh->path) : std::string("none")) + "]";
    } else {
      switch (command.kind()) {
        case DrawCommand::Kind::Save: out += "Save"; break;
        case DrawCommand::Kind::Restore: out += "Restore"; break;
        case DrawCommand::Kind::EndTextClip: out += "EndTextClip"; break;
        case DrawCommand::Kind::SetSoftMask: out += "SetSoftMask"; break;
        case DrawCommand::Kind::BeginGroup: out += "BeginGroup"; break;
        case DrawCommand::Kind::EndGroup: out += "EndGroup"; break;
        case DrawCommand::Kind::Image: out += "Image"; break;
        // A kind not named above still leaves a mark, so an unexpected entry makes the comparison
        // fail instead of vanishing.
        default: out += "?"; break;
      }
    }
  }
  return out;
}

// A row of a table of cases: content and the describe() of its display list.
struct ListCase {
  const char* content;
  // An empty string means that the content must give no entries.
  const char* list;
};

inline DisplayList run(std::string_view content, std::optional<PdfObject> resources = std::nullopt) {
  // One document serves all calls and is const, so cases that need objects of their own must bring
  // a document. The interpreter is new each time, so marked content and budgets start afresh.
  static const Document doc = Document::create();
  ContentStreamInterpreter interp(doc, std::move(resources));
  return interp.interpret(as_bytes(content));
}

// Runs content and returns the state it ends in.
inline InterpState run_state(std::string_view content, std::optional<PdfObject> resources = std::nullopt,
                             DisplayList* out = nullptr) {
  static const Document doc = Document::create();
  ContentStreamInterpreter interp(doc, std::move(resources));
  InterpState state;
  DisplayList list;
  // Entries are appended to out when it is given, after those it already holds. The state is
  // returned as the segment leaves it, with unfinished paths, unrestored saves and unused operands
  // still in it.
  interp.interpret_segment(as_bytes(content), state, out ? *out : list);
  return state;
}

inline PdfObject name(std::string text) { return PdfObject::name(std::move(text)); }
inline PdfObject integer(std::int64_t v) { return PdfObject::integer(v); }
inline PdfObject real(double v) { return PdfObject::real(v); }
inline PdfObject array(PdfObject::Array items) { return PdfObject::array(std::move(items)); }
inline PdfObject dict(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
  Dictionary d;
  // The elements of an initializer_list are const, so each value is copied into the dictionary and
  // the caller's objects stay usable.
  for (const auto& [k, v] : entries) d.set(k, v);
  return PdfObject::dict(std::move(d));
}

}  // namespace quira::interp_test
