// Visiting every page of a large document through the page-indexed API must
// stay linear in the page count.
#include <benchmark/benchmark.h>

#include "pdf/document.h"

namespace {

// A two-level tree, 100 pages per inner node, as writers commonly produce.
quira::Document build_document(std::size_t pages) {
  using quira::PdfObject;
  auto doc = quira::Document::create();
  PdfObject::Array root_kids;
  for (std::size_t done = 0; done < pages;) {
    auto node_id = doc.add_object(PdfObject::null());
    PdfObject::Array kids;
    std::size_t batch = std::min<std::size_t>(100, pages - done);
    for (std::size_t i = 0; i < batch; ++i) {
      kids.push_back(PdfObject::reference(doc.add_object(PdfObject::dict({
          {"Type", PdfObject::name("Page")},
          {"Parent", PdfObject::reference(node_id)},
          {"MediaBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(612),
                                         PdfObject::integer(792)})},
      }))));
    }
    doc.set_object(node_id, PdfObject::dict({{"Type", PdfObject::name("Pages")},
                                              {"Parent", PdfObject::reference({1, 0})},
                                              {"Kids", PdfObject::array(std::move(kids))},
                                              {"Count", PdfObject::integer(static_cast<std::int64_t>(batch))}}));
    root_kids.push_back(PdfObject::reference(node_id));
    done += batch;
  }
  doc.set_object({1, 0}, PdfObject::dict({{"Type", PdfObject::name("Pages")},
                                           {"Kids", PdfObject::array(std::move(root_kids))},
                                           {"Count", PdfObject::integer(static_cast<std::int64_t>(pages))}}));
  return doc;
}

// page_info of every page, and a change to each page in between (as a
// rotate-all-pages edit does), on a freshly opened document.
void BM_VisitEveryPage(benchmark::State& state) {
  const auto pages = static_cast<std::size_t>(state.range(0));
  const auto original = build_document(pages);
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = original;
    state.ResumeTiming();
    double area = 0;
    for (std::size_t i = 0; i < doc.page_count(); ++i) {
      auto info = doc.page_info(i);
      area += info.width * info.height;
      doc.get_object_mut(doc.page_id(i))->as_dict().set("Rotate", quira::PdfObject::integer(90));
    }
    benchmark::DoNotOptimize(area);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VisitEveryPage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
