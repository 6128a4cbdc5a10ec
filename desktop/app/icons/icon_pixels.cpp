// Turns the 32 x 32 icon PNG into the C++ table of the context's default
// window icon (8-bit RGBA, straight alpha), so that the window's icon and
// the installed ones come from the one master drawing.
#include <png.h>

#include <array>
#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_pixels OUT.cpp ICON-32x32.png\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[2])) {
    std::fprintf(stderr, "icon_pixels: %s: %s\n", argv[2], image.message);
    return 1;
  }
  constexpr unsigned kSize = 32;
  if (image.width != kSize || image.height != kSize) {
    std::fprintf(stderr, "icon_pixels: %s is %ux%u, not 32x32\n", argv[2], image.width, image.height);
    png_image_free(&image);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::array<unsigned char, kSize * kSize * 4> pixels{};
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "icon_pixels: %s: %s\n", argv[2], image.message);
    return 1;
  }
  std::ofstream out(argv[1]);
  out << "// Made by icon_pixels from the 32 x 32 icon.\n"
         "#include \"shell/default_icon.h\"\n\n"
         "namespace quira::app::shell {\n\n"
         "const DefaultIcon kDefaultWindowIcon = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) out << (i % 16 ? " " : "\n    ") << int(pixels[i]) << ",";
  out << "\n};\n\n}  // namespace quira::app::shell\n";
  return out.good() ? 0 : 1;
}
