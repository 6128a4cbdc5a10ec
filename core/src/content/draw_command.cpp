/*
 * Moves display-list entries under a further outer matrix and unwraps the boxed Text entry. The
 * transform copies the entry, changes the matrices in the copy and returns that as a new command,
 * so the original and the payloads it shares stay untouched.
 */
#include "content/draw_command.h"

#include "content/soft_mask.h"

namespace quira {

const DrawCommand::Text* DrawCommand::text_if() const {
  const auto* boxed = std::get_if<std::shared_ptr<const Text>>(&value_);
  return boxed ? boxed->get() : nullptr;
}

namespace graphics {

namespace {

// Other entries may share this mask, so the matrix changes in a fresh copy. No mask stays no mask.
SharedSoftMask moved_mask(const SharedSoftMask& mask, const Matrix& m) {
  if (!mask) return nullptr;
  auto copy = std::make_shared<SoftMaskSpec>(*mask);
  copy->matrix = Matrix::concat(copy->matrix, m);
  return copy;
}

}  // namespace

DrawCommand apply_transform_to_command(const DrawCommand& command, const Matrix& m) {
  // Taking the entry by value makes the copy that is then changed; for Text this copies the whole
  // record.
  auto moved = [&m](auto entry) {
    entry.ctm = Matrix::concat(entry.ctm, m);
    return DrawCommand(std::move(entry));
  };
  switch (command.kind()) {
    case DrawCommand::Kind::Fill:
      return moved(*command.fill_if());
    case DrawCommand::Kind::Stroke:
      return moved(*command.stroke_if());
    case DrawCommand::Kind::FillStroke:
      return moved(*command.fill_stroke_if());
    case DrawCommand::Kind::Text:
      return moved(*command.text_if());
    case DrawCommand::Kind::Image:
      return moved(*command.image_if());
    case DrawCommand::Kind::Clip:
      return moved(*command.clip_if());
    case DrawCommand::Kind::StrokeClip:
      return moved(*command.stroke_clip_if());
    case DrawCommand::Kind::Shading: {
      auto entry = *command.shading_if();
      // moved changes only the ctm, which places the path. Without this line the shading would
      // stay behind while its path moves.
      entry.pattern_matrix = Matrix::concat(entry.pattern_matrix, m);
      return moved(std::move(entry));
    }
    case DrawCommand::Kind::SetSoftMask: {
      auto entry = *command.set_soft_mask_if();
      entry.soft_mask = moved_mask(entry.soft_mask, m);
      return entry;
    }
    case DrawCommand::Kind::BeginGroup: {
      auto entry = *command.begin_group_if();
      entry.soft_mask = moved_mask(entry.soft_mask, m);
      return entry;
    }
    case DrawCommand::Kind::EndTextClip:
    case DrawCommand::Kind::EndGroup:
    case DrawCommand::Kind::Save:
    case DrawCommand::Kind::Restore:
      break;
  }
  return command;
}

}  // namespace graphics
}  // namespace quira
