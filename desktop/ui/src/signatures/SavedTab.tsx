// The user's library of saved signatures, as the wizard's Saved tab shows it:
// loaded once when the wizard opens (after the legacy list has moved in),
// cards to select, rename and delete, and saving a new image at the front.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import type { SignatureMeta } from "../api/types";
import { Icon } from "../common/Icon";
import { pngBase64 } from "./signatureCanvas";
import { migrateLegacySignatures } from "./signatureImage";
import type { Pixels } from "./signatureImage";

/** The squares behind a transparent signature. */
export const CHECKERBOARD: CSSProperties = {
  backgroundColor: "#fff",
  backgroundImage: "conic-gradient(#e5e7eb 25%, #fff 0 50%, #e5e7eb 0 75%, #fff 0)",
  backgroundSize: "16px 16px",
};

export function useSavedSignatures(onLoaded: (count: number) => void) {
  const [saved, setSaved] = useState<SignatureMeta[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const live = useRef(true);
  const loaded = useRef(onLoaded);
  loaded.current = onLoaded;

  useEffect(() => {
    live.current = true;
    void (async () => {
      await migrateLegacySignatures({ storage: localStorage, encodePng: pngBase64, save: api.saveSignatureImage });
      try {
        const list = await api.listSavedSignatures();
        if (!live.current) return;
        setSaved(list);
        loaded.current(list.length);
      } catch (error) {
        console.error("Failed to load saved signatures:", errorText(error));
      }
    })();
    return () => {
      live.current = false;
    };
  }, []);

  const rename = async (entry: SignatureMeta) => {
    const answer = window.prompt("Rename signature", entry.name);
    const name = answer?.trim() ?? "";
    if (!name || name === entry.name) return;
    try {
      await api.renameSignatureImage(entry.id, name);
      if (live.current) setSaved((list) => list.map((s) => (s.id === entry.id ? { ...s, name } : s)));
    } catch (error) {
      console.error("Failed to rename signature:", errorText(error));
    }
  };

  const remove = async (entry: SignatureMeta) => {
    setSaved((list) => list.filter((s) => s.id !== entry.id));
    setSelectedId((id) => (id === entry.id ? null : id));
    try {
      await api.deleteSignatureImage(entry.id);
    } catch (error) {
      console.error("Failed to delete saved signature:", errorText(error));
    }
  };

  /** Stores the image under the name (or "Signature N"); a failure is only logged. */
  const save = async (typedName: string, image: Pixels) => {
    const name = typedName.trim() || `Signature ${saved.length + 1}`;
    try {
      const entry = await api.saveSignatureImage(name, await pngBase64(image), image.width, image.height);
      if (live.current) setSaved((list) => [entry, ...list]);
    } catch (error) {
      console.error("Failed to save signature for later use:", errorText(error));
    }
  };

  const toggle = (id: string) => setSelectedId((current) => (current === id ? null : id));
  return { saved, selectedId, toggle, rename, remove, save };
}

export type SavedSignatures = ReturnType<typeof useSavedSignatures>;

function SavedSignatureThumbnail({ id }: { id: string }) {
  const [png, setPng] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.loadSignatureImage(id).then((data) => live && setPng(data)).catch(() => live && setPng(null));
    return () => {
      live = false;
    };
  }, [id]);
  return (
    <div className="flex h-20 items-center justify-center rounded" style={CHECKERBOARD}>
      {png && <img alt="" src={`data:image/png;base64,${png}`} className="max-h-full max-w-full object-contain" />}
    </div>
  );
}

function SavedCard({ entry, library }: { entry: SignatureMeta; library: SavedSignatures }) {
  const selected = library.selectedId === entry.id;
  const stop = (run: () => void) => (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    run();
  };
  return (
    <div data-testid="saved-signature" aria-selected={selected} role="option" tabIndex={0}
      onClick={() => library.toggle(entry.id)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") library.toggle(entry.id);
      }}
      className={`relative cursor-pointer rounded border p-2 ${selected ? "border-blue-500 ring-2 ring-blue-200" : "border-gray-200 hover:border-gray-400"}`}>
      <SavedSignatureThumbnail id={entry.id} />
      <div className="mt-1 flex items-center gap-1">
        <span className="min-w-0 flex-1 truncate text-sm font-medium text-gray-800">{entry.name}</span>
        <button type="button" title="Rename signature" aria-label="Rename signature" onClick={stop(() => void library.rename(entry))}
          className="rounded p-0.5 text-gray-500 hover:bg-gray-100"><Icon name="edit-3" size={14} /></button>
        <button type="button" title="Delete signature" aria-label="Delete signature" onClick={stop(() => void library.remove(entry))}
          className="rounded p-0.5 text-gray-500 hover:bg-red-50 hover:text-red-600"><Icon name="trash-2" size={14} /></button>
      </div>
      <div className="text-xs text-gray-500">{new Date(entry.created_at).toLocaleDateString()}</div>
      {selected && (
        <span className="absolute right-1 top-1 rounded-full bg-blue-600 p-0.5 text-white"><Icon name="check" size={12} /></span>
      )}
    </div>
  );
}

export function SavedTab({ library }: { library: SavedSignatures }) {
  if (!library.saved.length) {
    return (
      <div className="py-10 text-center text-sm text-gray-500">
        <p className="font-medium text-gray-700">No saved signatures yet</p>
        <p>Create a signature in the Photo or Draw tab and check &quot;Save for future use&quot;</p>
      </div>
    );
  }
  return (
    <div role="listbox" aria-label="Saved signatures" className="grid grid-cols-2 gap-3">
      {library.saved.map((entry) => <SavedCard key={entry.id} entry={entry} library={library} />)}
    </div>
  );
}
