/*
 * Draws visible signatures on pages, either as a framed text stamp or as an image given as raw RGB
 * and alpha samples. Both kinds change the document inside edit_transaction, and input is checked
 * there before the first change to the document. They add page content only and compute no
 * cryptographic signature. An image signature is also recorded in the session's visual signatures,
 * once its transaction has gone through.
 */
#include "session/signature_stamps.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/image_embed.h"
#include "content/page_content.h"
#include "content/stamp_common.h"
#include "content/text_stamp.h"
#include "images/image_resample.h"
#include "session/base64.h"
#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app::signature_stamps {

namespace {

// Painting a path uses it up, so the rectangle is given twice, once to fill and once to stroke.
// The q and Q pair keeps the colours and line width from reaching later content.
std::string frame_content(const StampBox& b) {
  const std::string rect = fmt::format("{} {} {} {} re\n", content::format_number(b.x), content::format_number(b.y),
                                       content::format_number(b.width), content::format_number(b.height));
  return "q\n0.85 0.85 0.95 rg\n" + rect + "f\n0.2 0.2 0.5 RG\n1 w\n" + rect + "S\nQ\n";
}

Bytes decode_or_fail(const std::string& text, const char* what) {
  try {
    return base64_decode(text);
  } catch (const std::invalid_argument& e) {
    fail(fmt::format("Invalid {} base64: {}", what, e.what()));
  }
}

// 3 x n in decimal, exact for every 64-bit n (the product may need 66 bits).
std::string three_times(std::uint64_t n) {
  // Works from the last digit with a carry, as on paper: for 50, 0 stays 0, then 5 gives 15, so 5
  // is written, 1 carried, and the result is "150". The carry never exceeds 2, since 9 x 3 + 2 is
  // 29.
  std::string digits = std::to_string(n);
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int d = (*it - '0') * 3 + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  return carry ? std::to_string(carry) + digits : digits;
}

// Both buffers must match the stated size exactly before anything is scaled: three bytes per pixel
// for RGB, one for alpha.
images::Image checked_image(const ImageSignature& s) {
  images::Image image;
  image.data = decode_or_fail(s.rgb_base64, "RGB");
  Bytes alpha = decode_or_fail(s.alpha_base64, "alpha");
  const std::uint64_t pixels = std::uint64_t{s.width} * s.height;  // at most 64 bits for two u32
  // The division guards the product: without it 3 * pixels could wrap round and match a buffer
  // that is far too short.
  const bool rgb_fits = pixels <= std::numeric_limits<std::uint64_t>::max() / 3 && image.data.size() == 3 * pixels;
  if (!rgb_fits)
    fail(fmt::format("RGB data size mismatch: got {} expected {} ({}x{})", image.data.size(), three_times(pixels),
                     s.width, s.height));
  if (alpha.size() != pixels) fail(fmt::format("Alpha data size mismatch: got {} expected {}", alpha.size(), pixels));
  image.width = s.width;
  image.height = s.height;
  const std::uint32_t longest = std::max(s.width, s.height);
  if (s.width > 0 && s.height > 0 && longest > kMaxImageSide) {
    // Division rounded up gives the smallest whole factor that brings the longer side within the
    // limit; one pixel over the limit already gives 2.
    const std::uint32_t factor = std::max<std::uint32_t>(2, (longest + kMaxImageSide - 1) / kMaxImageSide);
    image_decode::Downsampled small =
        image_decode::downsample_rgb(image.data, std::optional<ByteView>(alpha), s.width, s.height, factor);
    image.data = std::move(small.rgb);
    alpha = small.alpha ? std::move(*small.alpha) : Bytes{};
    // The size must follow the reduced samples, as embedding and placement both use it.
    image.width = small.width;
    image.height = small.height;
  }
  // A fully opaque image needs no soft mask.
  if (std::any_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a != 255; })) image.alpha = std::move(alpha);
  return image;
}

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A quarter of the box height, held between 6 and 14: height 40 gives 10, height 20 gives 6
// instead of 5, and height 100 gives 14 instead of 25.
double stamp_text_size(double height) { return std::max(6.0, std::min(14.0, 0.25 * height)); }

// Only the time of day is kept. For 91400 seconds, 25 hours wrap to 1 and 1523 minutes to 23,
// giving "Signed at 01:23 UTC".
std::string signed_at_text(std::int64_t unix_seconds) {
  if (unix_seconds < 0) return "Unknown time";
  return fmt::format("Signed at {:02}:{:02} UTC", unix_seconds / 3600 % 24, unix_seconds / 60 % 60);
}

void add_signature_stamp(AppState& state, std::uint64_t page_index, const StampBox& box, const std::string& name,
                         const std::string& reason) {
  edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const auto& pages = doc.collect_page_refs();
    if (page_index >= pages.size()) fail("Invalid page index");
    const std::string frame = frame_content(box);
    // The frame goes in before the text, because its fill would otherwise cover the words.
    content::append_to_page_contents(doc, pages[page_index], as_bytes(frame));
    content::TextBlock text;
    text.text = fmt::format("Digitally signed by: {}\nReason: {}", name, reason);
    text.font_size = stamp_text_size(box.height);
    text.color = {0.1, 0.1, 0.4};
    text.line_height = 1.2;
    text.x = box.x + 4;
    // PDF coordinates rise from the bottom, so the text is placed down from the top edge with a
    // margin of 4. A box at y 100 with height 40 has text size 10 and gives 126.
    text.y = box.y + box.height - text.font_size - 4;
    // Takes off the margin of 4 on both sides.
    text.max_width = box.width - 8;
    content::add_text(doc, static_cast<std::size_t>(page_index), text);
    ipc::Json details = ipc::Json::object();
    details["page_index"] = page_index;
    details["name"] = name;
    details["reason"] = reason;
    // Reached only when frame and text were both added, as a failure leaves the callback earlier.
    audit_action(state, "signature_added", details);
  });
}

void add_image_signature(AppState& state, const ImageSignature& signature) {
  edit_transaction(state, Permission::None, [&](Document& doc) {
    const images::Image image = checked_image(signature);
    // Embedded once and shared by all the listed pages, so the image data is not repeated for
    // each.
    const ObjectId object = images::embed_image(doc, image);
    const images::ImagePlacement place{signature.box.x, signature.box.y, signature.box.width, signature.box.height};
    for (const std::uint64_t index : signature.page_indices) {
      // Read for each page, since pages of one document can be rotated differently.
      const std::int64_t rotation = doc.page_info(static_cast<std::size_t>(index)).rotation;
      images::place_image_rotated(doc, static_cast<std::size_t>(index), object, place, image.width, image.height,
                                  rotation);
    }
  });
  // Built after the transaction, so a failed edit leaves no record for the signature listing.
  VisualSignatureRecord record{signature.signer_name.empty() ? "Unknown" : signature.signer_name,
                               signature.page_indices, signed_at_text(now_unix_seconds())};
  lock_or_recover(*state.visual_signatures)->push_back(std::move(record));
}

}  // namespace quira::app::signature_stamps
