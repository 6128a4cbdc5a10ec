// The sidebar's bookmarks: the tree with each bookmark's page, a bookmark
// added for the page shown, and one deleted from its row.
import { useCallback, useEffect, useState } from "react";
import { addBookmark, deleteBookmark, getBookmarks } from "../api/commands";
import { errorText } from "../api/helpers";
import type { BookmarkInfoDto } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { bookmarkPage, BookmarkTree } from "../bookmarks/BookmarkTree";
import { Icon } from "../common/Icon";

interface BookmarksPanelProps {
  currentPage: number;
  onPageSelect: (index: number) => void;
  onToast: ShowToast;
}

export function BookmarksPanel({ currentPage, onPageSelect, onToast }: BookmarksPanelProps) {
  const [tree, setTree] = useState<BookmarkInfoDto[]>([]);
  const [title, setTitle] = useState("");
  const load = useCallback(() => getBookmarks().then(setTree, () => setTree([])), []);
  useEffect(() => void load(), [load]);

  const run = async (work: () => Promise<unknown>, done: string) => {
    try {
      await work();
      await load();
      onToast(done, "success");
    } catch (error) {
      onToast(`Error: ${errorText(error)}`, "error");
    }
  };
  const add = () => {
    if (!title.trim()) return;
    void run(async () => {
      await addBookmark(title, currentPage);
      setTitle("");
    }, "Bookmark added");
  };

  return (
    <div className="flex h-full flex-col text-sm">
      <form className="px-2 pb-2" onSubmit={(event) => { event.preventDefault(); add(); }}>
        <label className="block text-xs text-gray-600" htmlFor="panel-bookmark-title">Add Bookmark</label>
        <div className="flex gap-1">
          <input id="panel-bookmark-title" placeholder={`Page ${currentPage + 1}...`} value={title}
            onChange={(e) => setTitle(e.target.value)} className="min-w-0 flex-1 rounded border border-gray-300 px-1 py-0.5" />
          <button type="submit" aria-label="Add bookmark" className="rounded border border-gray-300 px-1">
            <Icon name="file-plus" size={16} /></button>
        </div>
      </form>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {tree.length === 0 ? <p className="px-3 text-gray-500">No bookmarks found</p> : (
          <BookmarkTree tree={tree} row={({ bookmark, depth }) => {
            const page = bookmarkPage(bookmark);
            return (
              <div className={`group flex items-center ${depth > 0 ? "border-l border-gray-300" : ""}`}
                style={{ paddingLeft: depth * 12 + 8 }}>
                <button type="button" title={bookmark.title} onClick={() => page !== null && onPageSelect(page)}
                  className="flex min-w-0 flex-1 items-center gap-1 py-0.5 text-left hover:text-blue-700">
                  <span className="truncate">{bookmark.title}</span>
                  {page !== null && <span className="ml-auto shrink-0 text-xs text-gray-500">{page + 1}</span>}
                </button>
                <button type="button" title="Delete bookmark" aria-label={`Delete bookmark ${bookmark.title}`}
                  onClick={() => void run(() => deleteBookmark(bookmark.title, page), "Bookmark deleted")}
                  className="invisible px-1 text-gray-500 hover:text-red-600 group-hover:visible">
                  <Icon name="x" size={14} /></button>
              </div>
            );
          }} />
        )}
      </div>
    </div>
  );
}
