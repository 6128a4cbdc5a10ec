// The bookmarks dialog: the document's bookmark tree (a click shows the
// bookmark's page), a bookmark added for the page shown, and all removed.
import { useCallback, useEffect, useState } from "react";
import { addBookmark, clearBookmarks, getBookmarks } from "../api/commands";
import { errorText } from "../api/helpers";
import type { BookmarkInfoDto } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { bookmarkPage, BookmarkTree } from "./BookmarkTree";

interface BookmarksDialogProps {
  onClose: () => void;
  toast: ShowToast;
  onGoToPage: (pageIndex: number) => void;
  currentPage: number;
}

export function BookmarksDialog({ onClose, toast, onGoToPage, currentPage }: BookmarksDialogProps) {
  const [tree, setTree] = useState<BookmarkInfoDto[]>([]);
  const [title, setTitle] = useState("");
  const [loaded, setLoaded] = useState(false);
  const load = useCallback(() => getBookmarks().then(setTree, () => setTree([])).finally(() => setLoaded(true)), []);
  useEffect(() => void load(), [load]);

  const add = async () => {
    if (!title.trim()) return;
    try {
      await addBookmark(title, currentPage);
      setTitle("");
      await load();
      toast("Bookmark added", "success");
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    }
  };
  const clear = async () => {
    if (!window.confirm("Remove all bookmarks?")) return;
    try {
      await clearBookmarks();
      await load();
      toast("Bookmarks cleared", "info");
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    }
  };

  return (
    <Modal title="Bookmarks" onClose={onClose}>
      <div className="min-h-[100px] max-h-[15rem] overflow-y-auto rounded border border-gray-200 p-1 text-sm" data-loaded={loaded}>
        {tree.length === 0 ? <p className="p-2 text-gray-500">No bookmarks in this document</p> : (
          <BookmarkTree tree={tree} row={({ bookmark, depth }) => {
            const page = bookmarkPage(bookmark);
            return (
              <button type="button" style={{ paddingLeft: depth * 16 }} onClick={() => {
                if (page === null) return;
                onGoToPage(page);
                onClose();
              }} className="w-full truncate rounded py-0.5 pr-1 text-left hover:bg-gray-100">
                📑 {bookmark.title}{page !== null && ` (p. ${page + 1})`}
              </button>
            );
          }} />
        )}
      </div>
      <form className="mt-3" onSubmit={(event) => { event.preventDefault(); void add(); }}>
        <label className="mb-1 block text-sm font-medium" htmlFor="bookmark-title">Add Bookmark for Current Page</label>
        <div className="flex gap-2">
          <input id="bookmark-title" placeholder="Bookmark title..." value={title} onChange={(e) => setTitle(e.target.value)}
            className="flex-1 rounded border border-gray-300 px-2 py-1 text-sm" />
          <button type="submit" className="rounded bg-blue-600 px-3 py-1 text-sm text-white">Add</button>
        </div>
      </form>
      {tree.length > 0 && (
        <button type="button" onClick={() => void clear()} className="mt-3 text-sm text-red-600 hover:underline">
          Clear all bookmarks</button>
      )}
    </Modal>
  );
}
