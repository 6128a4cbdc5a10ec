// The sidebar's comments: every commented annotation of the document, in the
// backend's order, fetched when shown, on every render key and after every
// change to the document; a card leads
// to its page and opens its popup there.
import { useEffect, useRef, useState } from "react";
import { getAllComments } from "../api/commands";
import { plural } from "../api/helpers";
import type { CommentInfo } from "../api/types";
import { useDocumentChanges } from "../app/useDocumentChanges";

const TYPE_LABELS: Record<string, string> = {
  Text: "Note", FreeText: "Typewriter", Highlight: "Highlight", Underline: "Underline", StrikeOut: "Strikeout",
  Squiggly: "Squiggly", Stamp: "Stamp", Ink: "Ink",
};

export const commentTypeLabel = (type: string) => TYPE_LABELS[type] ?? type;

interface CommentsPanelProps {
  currentPage: number;
  renderKey: number;
  onPageSelect: (index: number) => void;
  onOpenComment: (comment: CommentInfo) => void;
}

export function CommentsPanel({ currentPage, renderKey, onPageSelect, onOpenComment }: CommentsPanelProps) {
  const [comments, setComments] = useState<CommentInfo[] | null>(null);
  // Comments added on the page raise only the page view's own counter: the edit's event brings them here.
  const changes = useDocumentChanges();
  const shown = useRef(false);
  useEffect(() => {
    let live = true;
    if (!shown.current) setComments(null);
    getAllComments().then((list) => {
      if (!live) return;
      shown.current = true;
      setComments(list);
    }, () => live && setComments([]));
    return () => {
      live = false;
    };
  }, [renderKey, changes]);

  if (comments === null) return <p className="px-3 text-sm text-gray-500">Loading comments…</p>;
  if (!comments.length) {
    return (
      <div className="px-3 text-sm text-gray-500">
        <p>No comments in this document.</p>
        <p className="mt-1 text-xs">Sticky notes, typewriter text, and comments on highlights appear here.</p>
      </div>
    );
  }
  return (
    <div className="h-full overflow-y-auto px-2 pb-2 text-sm">
      <p data-testid="comment-count" className="mb-1 text-xs text-gray-600">{comments.length} comment{plural(comments.length)}</p>
      <ul className="space-y-1">
        {comments.map((comment, i) => (
          <li key={i}>
            <button type="button" title={comment.contents} data-testid="comment-card"
              onClick={() => {
                onPageSelect(comment.page_index);
                onOpenComment(comment);
              }}
              className={`w-full rounded border p-2 text-left ${comment.page_index === currentPage
                ? "border-amber-300 bg-amber-50" : "border-gray-200 bg-white"}`}>
              <div className="flex gap-1 text-xs text-gray-600">
                <span className="font-semibold">{commentTypeLabel(comment.annot_type)}</span>
                <span>p. {comment.page_index + 1}</span>
                {comment.author && <span className="truncate">{comment.author}</span>}
              </div>
              <div className="line-clamp-4 whitespace-pre-wrap break-words">{comment.contents}</div>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
