// The text of the shown page while the "text" or "select" tool is on: runs,
// lines and blocks fetched together once per trigger, an answer overtaken by
// a newer trigger dropped, failures keeping the lists; a page without runs is
// asked whether it is a scan.
import { useEffect, useState } from "react";
import { getTextBlocks, getTextLines, getTextSpans, isScannedPage } from "../../api/commands";
import type { TextBlockInfo, TextLineInfo, TextSpanInfo } from "../../api/types";

export interface TextData {
  spans: TextSpanInfo[];
  lines: TextLineInfo[];
  blocks: TextBlockInfo[];
  scanned: boolean;
}

const EMPTY: TextData = { spans: [], lines: [], blocks: [], scanned: false };

export function useTextData(pageIndex: number, tool: string, renderKey: string): TextData {
  const [data, setData] = useState<TextData>(EMPTY);
  const active = tool === "text" || tool === "select";
  useEffect(() => {
    if (!active) {
      setData(EMPTY);
      return;
    }
    let current = true;
    (async () => {
      try {
        const [spans, lines, blocks] = await Promise.all([
          getTextSpans(pageIndex), getTextLines(pageIndex), getTextBlocks(pageIndex),
        ]);
        if (!current) return;
        const scanned = spans.length === 0 ? await isScannedPage(pageIndex).catch(() => false) : false;
        if (current) setData({ spans, lines, blocks, scanned });
      } catch {
        // the lists stay as they were
      }
    })();
    return () => {
      current = false;
    };
  }, [pageIndex, tool, renderKey, active]);
  return data;
}
