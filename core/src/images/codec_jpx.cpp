/*
 * Decodes JPEG 2000 data, bare or in a JP2 container, into interleaved 8-bit samples with alpha
 * split off. open_jpx feeds the bytes to OpenJPEG through the stream callbacks, reads the header
 * and turns down images whose pixels, samples or estimated code blocks pass the limits, all before
 * opj_decode. decode_jpx then sets the resolution reduction, which has to happen after the header
 * is read and before decoding, stretches each channel over the output grid and hands the result to
 * split_jpx_samples. read_jpx_header takes the same path but stops short of decoding.
 */
#include "images/codec_jpx.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quira::image_decode {
namespace {

// The cursor shared by the three callbacks below, which keep pos between 0 and data.size() so that
// their subtractions cannot wrap.
struct MemoryStream {
  ByteView data;
  std::size_t pos = 0;
};

OPJ_SIZE_T read_fn(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (s->pos >= s->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  OPJ_SIZE_T k = std::min<OPJ_SIZE_T>(n, s->data.size() - s->pos);
  std::memcpy(buffer, s->data.data() + s->pos, k);
  s->pos += k;
  return k;
}
OPJ_OFF_T skip_fn(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // A backward skip stops at the start and returns the distance moved as a negative number: at
  // position 10, a skip of -25 returns -10.
  if (n < 0) {
    OPJ_OFF_T back = std::min<OPJ_OFF_T>(-n, static_cast<OPJ_OFF_T>(s->pos));
    s->pos -= static_cast<std::size_t>(back);
    return -back;
  }
  OPJ_OFF_T k = std::min<OPJ_OFF_T>(n, static_cast<OPJ_OFF_T>(s->data.size() - s->pos));
  s->pos += static_cast<std::size_t>(k);
  return k;
}
OPJ_BOOL seek_fn(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (n < 0 || static_cast<std::uint64_t>(n) > s->data.size()) return OPJ_FALSE;
  s->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}
void ignore_openjpeg_message(const char*, void*) {}

struct CodecCloser {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamCloser {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageCloser {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Maps a sample to 0..255. Signed samples are first shifted up by half the range, so a signed
// 8-bit -128 becomes 0. Above 8 bits the low bits are dropped (12-bit 4095 >> 4 is 255); below 8
// the value is stretched so that full scale reaches 255 (4-bit 7 gives 7 * 255 / 15 = 119).
std::uint8_t to_byte(OPJ_INT32 v, const opj_image_comp_t& comp) {
  std::int64_t value = v;
  std::uint32_t prec = std::clamp<std::uint32_t>(comp.prec, 1, 31);
  if (comp.sgnd) value += std::int64_t{1} << (prec - 1);
  const std::int64_t maxv = (std::int64_t{1} << prec) - 1;
  value = std::clamp<std::int64_t>(value, 0, maxv);
  if (prec > 8) return static_cast<std::uint8_t>(value >> (prec - 8));
  if (prec < 8) return static_cast<std::uint8_t>(value * 255 / maxv);
  return static_cast<std::uint8_t>(value);
}

}  // namespace

// Expects the alpha byte last in each pixel: with three colour channels and alpha, 8 bytes give 2
// pixels, 6 sample bytes and 2 alpha bytes. Without alpha the buffer is moved over uncopied. The
// size fields are left for the caller to fill.
std::optional<JpxResult> split_jpx_samples(Bytes interleaved, std::uint32_t colour_channels, bool has_alpha) {
  const std::uint64_t t = std::uint64_t{colour_channels} + (has_alpha ? 1 : 0);
  if (t == 0 || interleaved.size() % t != 0) return std::nullopt;
  JpxResult r;
  r.components = colour_channels;
  if (!has_alpha) {
    r.samples = std::move(interleaved);
    return r;
  }
  const std::uint64_t pixels = interleaved.size() / t;
  r.samples.resize(pixels * colour_channels);
  r.alpha.emplace(pixels);
  for (std::uint64_t p = 0; p < pixels; ++p) {
    std::copy_n(interleaved.data() + p * t, colour_channels, r.samples.data() + p * colour_channels);
    (*r.alpha)[p] = interleaved[p * t + colour_channels];
  }
  return r;
}

namespace {

struct CodestreamInfoCloser {
  void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};

std::uint32_t big_endian(ByteView b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// The code stream itself: the content of a JP2 file's "jp2c" box, or the
// bytes as they are.
ByteView codestream_of(ByteView bytes, bool jp2) {
  if (!jp2) return bytes;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t length = big_endian(bytes, at, 4);
    const std::uint32_t type = big_endian(bytes, at + 4, 4);
    std::size_t header = 8;
    // A length of 1 means a 64-bit length follows the type, and 0 means the box runs to the end of
    // the data.
    if (length == 1) {
      if (bytes.size() - at < 16) break;
      length = std::uint64_t{big_endian(bytes, at + 8, 4)} << 32 | big_endian(bytes, at + 12, 4);
      header = 16;
    } else if (length == 0) {
      length = bytes.size() - at;
    }
    // A box shorter than its own header would make the content length below wrap.
    if (length < header) break;
    // A cut-off code stream box still holds its main header.
    if (type == 0x6A703263)  // "jp2c"
      return bytes.subspan(
          at + header, static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size() - at)) - header);
    if (length > bytes.size() - at) break;
    at += static_cast<std::size_t>(length);
  }
  return {};
}

// Precinct size exponents (width, height) per resolution, lowest first,
// from the main header's COD segment; none when the header has no COD.
// OpenJPEG's code-stream info reports the lowest resolution's size only.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> main_header_precincts(ByteView stream) {
  constexpr std::uint32_t kCod = 0xFF52, kSot = 0xFF90, kSod = 0xFF93;
  if (stream.size() < 2 || big_endian(stream, 0, 2) != 0xFF4F) return std::nullopt;
  std::size_t at = 2;
  while (stream.size() - at >= 4) {
    const std::uint32_t marker = big_endian(stream, at, 2);
    const std::size_t length = big_endian(stream, at + 2, 2);
    // The length counts its own two bytes but not the marker, hence the extra 2 here and in the
    // step to the next segment.
    if (marker == kSot || marker == kSod || length < 2 || length > stream.size() - at - 2) break;
    // A length of 12 leaves 10 bytes after the length field, enough for the fixed fields. Precinct
    // bytes, present when bit 0 of the first byte is set, start at index 10.
    if (marker == kCod && length >= 12) {
      const ByteView segment = stream.subspan(at + 4, length - 2);
      const bool coded = segment[0] & 0x01;
      const std::size_t resolutions = std::size_t{segment[5]} + 1;
      if (coded && segment.size() < 10 + resolutions) return std::nullopt;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes(resolutions, {15, 15});
      // The low four bits are the width exponent, the high four the height: 0x87 means 2^7 by 2^8.
      if (coded)
        for (std::size_t r = 0; r < resolutions; ++r)
          sizes[r] = {segment[10 + r] & 0x0Fu, segment[10 + r] >> 4u};
      return sizes;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The code blocks the main header's coding style makes of the image: at
// each resolution, the component's grid at that resolution in blocks no
// larger than half its precincts, with a partial block more per tile along
// each axis. The decoder keeps a structure for every block of a tile.
std::uint64_t code_block_estimate(opj_codec_t* codec, const opj_image_t& image, ByteView stream) {
  const std::unique_ptr<opj_codestream_info_v2_t, CodestreamInfoCloser> info(opj_get_cstr_info(codec));
  // Without this info the estimate is 0, which passes the limit in open_jpx.
  if (!info || !info->m_default_tile_info.tccp_info) return 0;
  const auto precincts = main_header_precincts(stream);
  std::uint64_t blocks = 0;
  for (OPJ_UINT32 c = 0; c < std::min(info->nbcomps, image.numcomps); ++c) {
    const opj_tccp_info_t& tccp = info->m_default_tile_info.tccp_info[c];
    const opj_image_comp_t& comp = image.comps[c];
    const std::uint32_t resolutions = std::clamp<std::uint32_t>(tccp.numresolutions, 1, OPJ_J2K_MAXRLVLS);
    // Where the header's sizes cannot be read the decoder's report stands,
    // which counts its unreported precincts as the smallest. The default
    // precinct is 2^15.
    auto precinct = [&](std::uint32_t r) -> std::pair<std::uint32_t, std::uint32_t> {
      if (precincts && r < precincts->size()) return (*precincts)[r];
      if (tccp.csty & 0x01) return {tccp.prcw[r], tccp.prch[r]};
      return {15, 15};
    };
    for (std::uint32_t r = 0; r < resolutions; ++r) {
      // Above the lowest resolution a precinct is divided among subbands of half its size, so a
      // code block's exponent is at most the precinct's less one.
      const std::uint32_t halving = r > 0 ? 1 : 0;
      const auto [pw, ph] = precinct(r);
      const std::uint32_t bw = std::min(std::min(tccp.cblkw, pw > halving ? pw - halving : 0), 31u);
      const std::uint32_t bh = std::min(std::min(tccp.cblkh, ph > halving ? ph - halving : 0), 31u);
      const std::uint32_t down = resolutions - 1 - r;
      // For 4096 columns, six resolutions and 64-wide blocks in one tile column, r = 5 gives 4096
      // >> 6 = 64, plus 2, so 66; r = 0 gives 128 >> 6 = 2, plus 2, so 4.
      const std::uint64_t w = ((std::uint64_t{comp.w} >> down) >> bw) + 1 + info->tw;
      const std::uint64_t h = ((std::uint64_t{comp.h} >> down) >> bh) + 1 + info->th;
      blocks += w * h;  // small: the pixel limit holds comp.w * comp.h, and tiles lie on the image
      if (blocks > kMaxJpxCodeBlocks) return blocks;
    }
  }
  return blocks;
}

// One opened code stream with its header read; the source outlives the
// stream that reads it.
struct Opened {
  // The stream keeps the address of this member, so Opened lives on the heap and is passed on by
  // unique_ptr. Declared first, it is destroyed last.
  MemoryStream source;
  std::unique_ptr<opj_codec_t, CodecCloser> codec;
  std::unique_ptr<opj_stream_t, StreamCloser> stream;
  std::unique_ptr<opj_image_t, ImageCloser> image;
  std::uint64_t width = 0, height = 0;
};

std::unique_ptr<Opened> open_jpx(ByteView bytes) {
  static constexpr std::uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  if (bytes.size() < 12) return nullptr;
  const bool jp2 = std::equal(std::begin(kJp2Signature), std::end(kJp2Signature), bytes.begin());
  auto o = std::make_unique<Opened>();
  o->source = MemoryStream{bytes, 0};
  o->codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!o->codec) return nullptr;
  opj_set_info_handler(o->codec.get(), ignore_openjpeg_message, nullptr);
  opj_set_warning_handler(o->codec.get(), ignore_openjpeg_message, nullptr);
  opj_set_error_handler(o->codec.get(), ignore_openjpeg_message, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(o->codec.get(), &params)) return nullptr;

  o->stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
  if (!o->stream) return nullptr;
  opj_stream_set_user_data(o->stream.get(), &o->source, nullptr);
  opj_stream_set_user_data_length(o->stream.get(), bytes.size());
  opj_stream_set_read_function(o->stream.get(), read_fn);
  opj_stream_set_skip_function(o->stream.get(), skip_fn);
  opj_stream_set_seek_function(o->stream.get(), seek_fn);

  opj_image_t* raw_image = nullptr;
  if (!opj_read_header(o->stream.get(), o->codec.get(), &raw_image) || !raw_image) {
    // A failed header read may still have made an image, which nothing owns yet.
    if (raw_image) opj_image_destroy(raw_image);
    return nullptr;
  }
  o->image.reset(raw_image);
  const opj_image_t& im = *o->image;
  if (im.x1 <= im.x0 || im.y1 <= im.y0 || im.numcomps == 0) return nullptr;
  o->width = im.x1 - im.x0, o->height = im.y1 - im.y0;
  // Each side is below 2^32, so the first product fits in 64 bits, and the second is taken only
  // once the first is within the pixel limit.
  if (o->width * o->height > kMaxImagePixels || o->width * o->height * im.numcomps > kMaxJpxSamples) return nullptr;
  if (code_block_estimate(o->codec.get(), im, codestream_of(bytes, jp2)) > kMaxJpxCodeBlocks) return nullptr;
  return o;
}

// The most resolution levels the decoder agrees to drop (every component
// of the main header must keep at least one), at most `wanted`, and set.
// A refused factor leaves the decoder half set, so 0 is set again.
std::uint32_t settable_levels(opj_codec_t* codec, std::uint32_t wanted) {
  // Counts down from the largest: if a component has three resolutions, factor 3 is refused and 2
  // is taken.
  for (std::uint32_t levels = std::min(wanted, kMaxJpxReductionLevels); levels > 0; --levels)
    if (opj_set_decoded_resolution_factor(codec, levels)) return levels;
  opj_set_decoded_resolution_factor(codec, 0);
  return 0;
}

std::uint32_t levels_of(std::uint32_t reduction) {
  std::uint32_t levels = 0;
  while (levels < kMaxJpxReductionLevels && (2u << levels) <= reduction) ++levels;
  return levels;
}

// Both edges are rounded up on the reduced grid, so the result depends on the offset and not just
// the length: 1 to 10 at one level gives 5 - 1 = 4, while 0 to 9 gives 5.
std::uint64_t reduced_extent(std::uint64_t start, std::uint64_t end, std::uint32_t levels) {
  const std::uint64_t d = std::uint64_t{1} << levels;
  return (end + d - 1) / d - (start + d - 1) / d;
}

}  // namespace

std::optional<JpxHeader> read_jpx_header(ByteView bytes) {
  const auto o = open_jpx(bytes);
  if (!o) return std::nullopt;
  return JpxHeader{static_cast<std::uint32_t>(o->width), static_cast<std::uint32_t>(o->height),
                   1u << settable_levels(o->codec.get(), kMaxJpxReductionLevels)};
}

std::optional<JpxResult> decode_jpx(ByteView bytes, std::uint32_t reduction) {
  const auto o = open_jpx(bytes);
  if (!o) return std::nullopt;
  opj_image_t* image = o->image.get();
  // May be fewer levels than asked for; the reduction field of the result reports what was
  // applied.
  const std::uint32_t levels = reduction > 1 ? settable_levels(o->codec.get(), levels_of(reduction)) : 0;
  const std::uint64_t width = reduced_extent(image->x0, image->x1, levels);
  const std::uint64_t height = reduced_extent(image->y0, image->y1, levels);
  // A small image can vanish on the reduced grid: columns 1 to 2 at one level give 1 - 1 = 0.
  if (width == 0 || height == 0) return std::nullopt;
  if (!opj_decode(o->codec.get(), o->stream.get(), image) || !opj_end_decompress(o->codec.get(), o->stream.get()))
    return std::nullopt;

  // Colour channels in order, then at most one alpha channel.
  std::vector<const opj_image_comp_t*> channels;
  const opj_image_comp_t* alpha = nullptr;
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
    const opj_image_comp_t& c = image->comps[i];
    if (!c.data || c.w == 0 || c.h == 0) return std::nullopt;
    // Only the first alpha component counts as alpha; a later one stays among the colour channels.
    // Components A, R, G, B come out as R, G, B, A.
    if (c.alpha && !alpha)
      alpha = &c;
    else
      channels.push_back(&c);
  }
  if (alpha) channels.push_back(alpha);
  const std::uint32_t colour = static_cast<std::uint32_t>(channels.size() - (alpha ? 1 : 0));
  const std::size_t t = channels.size();

  Bytes interleaved(width * height * t);
  std::vector<std::uint32_t> column(width);
  for (std::size_t k = 0; k < t; ++k) {
    const opj_image_comp_t& c = *channels[k];
    // Subsampled channels are stretched over the full grid.
    for (std::uint64_t x = 0; x < width; ++x)
      column[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.w - 1, x * c.w / width));
    for (std::uint64_t y = 0; y < height; ++y) {
      // For a channel of 50 rows over 100, output row 99 reads row 49. Columns are mapped the same
      // way, but once per channel instead of once per pixel.
      const std::uint64_t cy = std::min<std::uint64_t>(c.h - 1, y * c.h / height);
      const OPJ_INT32* src = c.data + cy * c.w;
      std::uint8_t* dst = interleaved.data() + y * width * t + k;
      for (std::uint64_t x = 0; x < width; ++x, dst += t) *dst = to_byte(src[column[x]], c);
    }
  }
  std::optional<JpxResult> r = split_jpx_samples(std::move(interleaved), colour, alpha != nullptr);
  if (r) {
    r->width = static_cast<std::uint32_t>(width);
    r->height = static_cast<std::uint32_t>(height);
    r->reduction = 1u << levels;
  }
  return r;
}

}  // namespace quira::image_decode
