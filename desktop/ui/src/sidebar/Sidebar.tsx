// The sidebar at the left of the page view: a rail of four tabs and, beside
// it, the active tab's panel. Only the active panel exists, so switching tabs
// shows a panel afresh.
import { useEffect, useState } from "react";
import type { CommentInfo } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Icon } from "../common/Icon";
import { BookmarksPanel } from "./BookmarksPanel";
import { CommentsPanel } from "./CommentsPanel";
import { SignaturesPanel } from "./SignaturesPanel";
import { ThumbnailList } from "./ThumbnailList";

export type SidebarTab = "thumbnails" | "bookmarks" | "comments" | "signatures";

export const SIDEBAR_TABS: { tab: SidebarTab; icon: string; tooltip: string; title: string }[] = [
  { tab: "thumbnails", icon: "layout", tooltip: "Thumbnails", title: "Pages" },
  { tab: "bookmarks", icon: "bookmark", tooltip: "Bookmarks", title: "Bookmarks" },
  { tab: "comments", icon: "message-square", tooltip: "Comments", title: "Comments" },
  { tab: "signatures", icon: "pen-tool", tooltip: "Signatures", title: "Signatures" },
];

export interface SidebarProps {
  pageCount: number;
  currentPage: number;
  renderKey: number;
  onPageSelect: (index: number) => void;
  onMovePage: (from: number, to: number) => void;
  onToast: ShowToast;
  onOpenComment: (comment: CommentInfo) => void;
  /** Each rise above 0 shows the comments. */
  openCommentsSignal: number;
  /** Opens the signature list with its certificate details. */
  onOpenSignatures?: () => void;
}

export function Sidebar(props: SidebarProps) {
  const [active, setActive] = useState<SidebarTab>("thumbnails");
  useEffect(() => {
    if (props.openCommentsSignal > 0) setActive("comments");
  }, [props.openCommentsSignal]);
  const shown = SIDEBAR_TABS.find((entry) => entry.tab === active)!;
  return (
    <aside data-testid="sidebar" data-tab={active} className="flex shrink-0">
      <nav className="flex w-12 flex-col items-center gap-1 border-r border-[#cbd5e1] bg-[#e2e8f0] py-2">
        {SIDEBAR_TABS.map(({ tab, icon, tooltip }) => (
          <button key={tab} type="button" title={tooltip} aria-label={tooltip} aria-pressed={tab === active}
            onClick={() => setActive(tab)}
            className={`rounded p-2 ${tab === active ? "bg-white text-blue-600 shadow-sm" : "text-gray-600 hover:bg-gray-200"}`}>
            <Icon name={icon} size={20} />
          </button>
        ))}
      </nav>
      <div className="flex w-[200px] flex-col border-r border-gray-300 bg-[#f8f9fa]">
        <div className="px-3 py-2 text-xs font-semibold uppercase tracking-wide text-gray-500">{shown.title}</div>
        <div className="min-h-0 flex-1">
          {active === "thumbnails" && (
            <ThumbnailList pageCount={props.pageCount} currentPage={props.currentPage} renderKey={props.renderKey}
              onPageSelect={props.onPageSelect} onMovePage={props.onMovePage} />
          )}
          {active === "bookmarks" && (
            <BookmarksPanel currentPage={props.currentPage} onPageSelect={props.onPageSelect} onToast={props.onToast} />
          )}
          {active === "comments" && (
            <CommentsPanel currentPage={props.currentPage} renderKey={props.renderKey} onPageSelect={props.onPageSelect}
              onOpenComment={props.onOpenComment} />
          )}
          {active === "signatures" && <SignaturesPanel onOpenList={props.onOpenSignatures} />}
        </div>
      </div>
    </aside>
  );
}
