/*
 * Takes one page from the document to a finished text layer in three calls that can also be run
 * apart. The page is rendered and cleaned into a self-contained image, an engine turns that image
 * into words, and the words are joined and written back.
 */
#include "ocr/page_ocr.h"

#include "ocr/text_layer.h"
#include "pdf/document.h"
#include "render/page_render.h"

namespace quira::ocr {

OcrImage prepare_ocr_image(const Document& doc, std::size_t page_index, std::uint32_t dpi,
                           const ScanEnhanceOptions& options) {
  RenderOptions render;
  render.dpi = static_cast<double>(dpi);
  render.background = {1, 1, 1, 1};
  render.supersample = false;
  const Bytes png = renderer::render_page_to_png(doc, page_index, render);
  ScanEnhanceOptions on_page = options;
  // Set on a copy, so the caller's options stay as given; turning or cropping the image would
  // shift the words away from where they stand on the page.
  on_page.deskew = false;
  on_page.crop_to_content = false;
  CleanPng clean = preprocess_ocr_png(png, on_page);
  return {page_index, std::move(clean.png), clean.width, clean.height, dpi};
}

std::vector<OcrTextRegion> recognize_image(const OcrEngine& engine, const OcrImage& image) {
  return engine.recognize(image.png, image.width, image.height, image.dpi);
}

OcrPageResult apply_ocr_result(Document& doc, std::size_t page_index, std::vector<OcrTextRegion> regions) {
  OcrPageResult result;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) result.text += ' ';
    result.text += regions[i].text;
  }
  // The layer reads the regions, so it comes before the move that empties them.
  add_ocr_text_layer(doc, page_index, regions);
  result.regions = std::move(regions);
  result.page_index = page_index;
  return result;
}

OcrPageResult ocr_page(Document& doc, std::size_t page_index, const OcrEngine& engine, std::uint32_t dpi,
                       bool /*editable*/, const ScanEnhanceOptions& options) {
  const OcrImage image = prepare_ocr_image(doc, page_index, dpi, options);
  return apply_ocr_result(doc, page_index, recognize_image(engine, image));
}

}  // namespace quira::ocr
