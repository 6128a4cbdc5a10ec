// The signature wizard: prepares an image signature (saved, photo, drawn) or
// a digital signing request and hands it to the root, which then lets the
// user place it on the page. It writes nothing into the document itself.
import { useRef, useState } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import type { SigningRequest } from "../api/types";
import { Icon } from "../common/Icon";
import { Modal } from "../common/Modal";
import { DigitalIdTab, useDigitalId } from "./DigitalIdTab";
import { DrawTab, PhotoTab, SaveForLater, usePhoto } from "./ImageTabs";
import type { DrawingPadHandle } from "./ImageTabs";
import { DEFAULT_POSITION, PREVIEW_PAGE, signaturePositionPresets } from "./positionPresets";
import { SavedTab, useSavedSignatures } from "./SavedTab";
import { decodePngBase64 } from "./signatureCanvas";
import { shrinkSignature, splitRgbAlpha } from "./signatureImage";
import type { Pixels } from "./signatureImage";
import { parseSignaturePages } from "./signaturePages";
import type { PageChoice } from "./signaturePages";

export type WizardTab = "saved" | "photo" | "draw" | "digital" | "placement";

export interface SignatureWizardProps {
  onClose: () => void;
  onApplyImage: (rgbBase64: string, alphaBase64: string, width: number, height: number, pageIndices: number[]) => void;
  onSignDigital: (request: SigningRequest) => void;
  pageCount: number;
  currentPage: number;
}

const PREVIEW = { width: 180, height: 233 };
const PRESETS = signaturePositionPresets(PREVIEW_PAGE.width, PREVIEW_PAGE.height);

function PagesTab({ choice, onChoice, range, onRange, position, onPosition, pages, currentPage, pageCount }: {
  choice: PageChoice; onChoice: (c: PageChoice) => void; range: string; onRange: (r: string) => void;
  position: string; onPosition: (p: string) => void; pages: number[]; currentPage: number; pageCount: number;
}) {
  const choiceButton = (value: PageChoice, label: string) => (
    <button type="button" aria-pressed={choice === value} onClick={() => onChoice(value)}
      className={`rounded border px-3 py-1 ${choice === value ? "border-blue-500 bg-blue-50 text-blue-700" : "border-gray-300 hover:bg-gray-50"}`}>
      {label}</button>
  );
  const preset = PRESETS.find((p) => p.key === position) ?? PRESETS[0];
  const sx = PREVIEW.width / PREVIEW_PAGE.width, sy = PREVIEW.height / PREVIEW_PAGE.height;
  return (
    <div className="space-y-3 text-sm">
      <p className="text-gray-600">Choose where to place the signature and on which pages.</p>
      <div>
        <div className="mb-1 font-semibold text-gray-700">Apply to Pages</div>
        <div className="flex gap-2">
          {choiceButton("current", `Current (${currentPage + 1})`)}
          {choiceButton("all", `All (${pageCount})`)}
          {choiceButton("range", "Range")}
        </div>
        {choice === "range" && (
          <input placeholder="e.g., 1-5, 8, 10-12" aria-label="Page range" value={range} onChange={(e) => onRange(e.target.value)}
            className="mt-2 w-full rounded border border-gray-300 px-2 py-1" />
        )}
      </div>
      <div className="flex gap-4">
        <div className="flex-1">
          <div className="mb-1 font-semibold text-gray-700">Position</div>
          <div className="grid grid-cols-3 gap-1">
            {PRESETS.map((p) => (
              <button key={p.key} type="button" aria-pressed={position === p.key} onClick={() => onPosition(p.key)}
                className={`rounded border px-1 py-1 text-xs ${position === p.key ? "border-blue-500 bg-blue-50 text-blue-700" : "border-gray-300 hover:bg-gray-50"}`}>
                {p.label}</button>
            ))}
          </div>
        </div>
        <figure>
          <div data-testid="page-preview" className="relative border border-gray-300 bg-white"
            style={{ width: PREVIEW.width, height: PREVIEW.height }}>
            {[0.2, 0.35, 0.5, 0.65].map((at) => (
              <div key={at} className="absolute left-3 right-3 h-px bg-gray-200" style={{ top: at * PREVIEW.height }} />
            ))}
            <div className="absolute flex items-center justify-center border border-dashed border-blue-500 bg-blue-100/60 text-[10px] text-blue-700"
              style={{ left: preset.x * sx, bottom: preset.y * sy, width: preset.width * sx, height: preset.height * sy }}>
              Signature</div>
          </div>
          <figcaption className="mt-1 text-xs text-gray-500">Page preview — {pages.length} page(s) selected</figcaption>
        </figure>
      </div>
    </div>
  );
}

const TABS: [WizardTab, string][] = [
  ["saved", "bookmark"], ["photo", "image"], ["draw", "edit-3"], ["digital", "shield"], ["placement", "layers"],
];

export function SignatureWizard({ onClose, onApplyImage, onSignDigital, pageCount, currentPage }: SignatureWizardProps) {
  const [tab, setTab] = useState<WizardTab>("photo");
  // Switched to Saved when a non-empty library arrives while the user is still on Photo.
  const library = useSavedSignatures((count) => count > 0 && setTab((t) => (t === "photo" ? "saved" : t)));
  const [saveForLater, setSaveForLater] = useState(true);
  const [name, setName] = useState("");
  const photo = usePhoto();
  const pad = useRef<DrawingPadHandle>(null);
  const [drawn, setDrawn] = useState(false);
  const [choice, setChoice] = useState<PageChoice>("current");
  const [range, setRange] = useState("");
  const [position, setPosition] = useState(DEFAULT_POSITION);
  const pages = parseSignaturePages(choice, range, currentPage, pageCount);
  const digital = useDigitalId(tab === "digital", pages);

  const labels: Record<WizardTab, string> = {
    saved: `Saved (${library.saved.length})`, photo: "Photo", draw: "Draw", digital: "Digital ID", placement: "Pages",
  };

  const chosenImage = async (): Promise<Pixels | null> => {
    if (tab === "photo") return photo.processed?.image ?? null;
    if (tab === "draw") return pad.current ? pad.current.ink() : null;
    if (!library.selectedId) return null;
    try {
      return await decodePngBase64(await api.loadSignatureImage(library.selectedId));
    } catch (error) {
      console.error("Failed to load saved signature:", errorText(error));
      return null;
    }
  };

  const applyImage = async () => {
    const chosen = await chosenImage();
    if (!chosen) return;
    const image = shrinkSignature(chosen);
    if (tab !== "saved" && saveForLater) await library.save(name, image);
    const split = splitRgbAlpha(image);
    onApplyImage(split.rgbBase64, split.alphaBase64, split.width, split.height, pages);
    onClose();
  };

  const signDigital = () => {
    const request = digital.request();
    if (!request) return;
    onSignDigital(request);
    onClose();
  };

  const saveControls = <SaveForLater save={saveForLater} onSave={setSaveForLater} name={name} onName={setName} />;
  const primary = "rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50";
  const footerAction = {
    saved: <button type="button" className={primary} disabled={!library.selectedId} onClick={() => void applyImage()}>
      Apply Selected Signature</button>,
    photo: <button type="button" className={primary} disabled={!photo.processed} onClick={() => void applyImage()}>
      Apply Signature</button>,
    draw: <button type="button" className={primary} disabled={!drawn} onClick={() => void applyImage()}>Apply Signature</button>,
    digital: <button type="button" className={primary} disabled={!digital.ready} onClick={signDigital}>Sign Document</button>,
    placement: <span className="self-center text-xs text-gray-500">Select Saved, Photo, Draw, or Digital ID tab to apply</span>,
  }[tab];

  return (
    <Modal title="Signature Wizard" onClose={onClose} closeOnBackdrop={false}
      boxClassName="max-h-[90vh] w-[720px] max-w-[95vw]"
      footer={<>
        <button type="button" onClick={onClose} className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-50">
          Cancel</button>
        {footerAction}
      </>}>
      <div role="tablist" aria-label="Signature kind" className="mb-3 flex gap-1 border-b border-gray-200">
        {TABS.map(([id, icon]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}
            className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm ${tab === id ? "border-blue-600 font-semibold text-blue-700" : "border-transparent text-gray-600 hover:text-gray-900"}`}>
            <Icon name={icon} size={15} />{labels[id]}</button>
        ))}
      </div>
      <div role="tabpanel" aria-label={labels[tab]}>
        {tab === "saved" && <SavedTab library={library} />}
        {tab === "photo" && <PhotoTab photo={photo} saveForLater={saveControls} />}
        {/* The pad stays mounted so a drawing survives a look at another tab. */}
        <div hidden={tab !== "draw"}>
          <DrawTab ref={pad} drawn={drawn} onDrawn={setDrawn} saveForLater={saveControls} />
        </div>
        {tab === "digital" && <DigitalIdTab id={digital} />}
        {tab === "placement" && (
          <PagesTab choice={choice} onChoice={setChoice} range={range} onRange={setRange} position={position}
            onPosition={setPosition} pages={pages} currentPage={currentPage} pageCount={pageCount} />
        )}
      </div>
    </Modal>
  );
}
