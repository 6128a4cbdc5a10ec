// The find dialog's hits on the shown page, drawn over their boxes.
import type { SearchHighlight } from "../../api/types";
import type { PageLayerContext } from "../layers";
import { pdfToScreen } from "../mapping";

export function SearchHits({ ctx, hits }: { ctx: PageLayerContext; hits: SearchHighlight[] }) {
  return (
    <>
      {hits.filter((hit) => hit.page === ctx.pageIndex).map((hit, i) => {
        const box = pdfToScreen(hit.x, hit.y, hit.width, hit.height, ctx.info, ctx.s);
        return (
          <div key={i} data-testid="search-hit" className="pointer-events-none absolute rounded-sm border border-orange-500 bg-orange-400/40"
            style={{ left: box.left, top: box.top, width: Math.max(4, box.width), height: Math.max(8, box.height) }} />
        );
      })}
    </>
  );
}
