// The user settings of app_settings.json: the recent-files sync folder, the
// DMS watch folders, the Google sign-in override and the OCR engine, with
// "Sync now" and the OCR model-pack download. Every opening starts afresh;
// the record goes back whole, fields not shown unchanged. Folder names and
// messages from the backend are shown as text.
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import {
  downloadPaddleOcrPack, getAppSettings, getCloudOauthConfig, getPaddleOcrStatus, saveAppSettings, syncRecentNow,
} from "../api/commands";
import { errorText } from "../api/helpers";
import { listen, openDialog } from "../api/shell";
import type { OpenDialogResult } from "../api/backendTypes";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

interface AppSettingsRecord {
  ocr_engine: string;
  sync_enabled: boolean;
  sync_folder: string;
  dms_folders: string[];
  azure_ocr_endpoint?: string;
  azure_ocr_key?: string;
  google_oauth_client_id?: string;
  google_oauth_client_secret?: string;
  [other: string]: unknown;
}

interface PackStatus {
  installed: boolean;
  message: string;
}

interface DownloadProgress {
  current?: number;
  total?: number;
  file?: string;
  status?: string;
}

const DEFAULTS: AppSettingsRecord = {
  ocr_engine: "tesseract", sync_enabled: false, sync_folder: "", dms_folders: [], azure_ocr_endpoint: "",
  azure_ocr_key: "", google_oauth_client_id: "", google_oauth_client_secret: "",
};

const ENGINES = [
  { id: "tesseract", label: "Tesseract (bundled / system)" },
  { id: "paddle", label: "PaddleOCR PP-OCRv4 (ONNX, English)" },
  { id: "azure", label: "Azure Document Intelligence (cloud)" },
];

const input = "w-full rounded border border-gray-300 px-2 py-1 text-sm";
const button = "rounded border border-gray-300 px-3 py-1 text-sm hover:bg-gray-50 disabled:opacity-50";

function pickedFolder(result: OpenDialogResult): string | null {
  const first = Array.isArray(result) ? result[0] : result;
  if (!first) return null;
  return typeof first === "string" ? first : first.path;
}

function Section({ title, text, children }: { title: string; text?: string; children: ReactNode }) {
  return (
    <section className="border-t border-gray-200 py-3 first:border-t-0 first:pt-0">
      <h3 className="mb-1 text-sm font-semibold text-gray-800">{title}</h3>
      {text && <p className="mb-2 text-xs text-gray-600">{text}</p>}
      {children}
    </section>
  );
}

export function SettingsDialog({ onClose, onToast }: { onClose: () => void; onToast: ShowToast }) {
  const [settings, setSettings] = useState<AppSettingsRecord>(DEFAULTS);
  // The form shows once the stored record came (or failed to), so that the
  // record never lands over edits made before it.
  const [loaded, setLoaded] = useState(false);
  const [oauthConfig, setOauthConfig] = useState<{ google_builtin_ready?: boolean } | null>(null);
  const [pack, setPack] = useState<PackStatus | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState("");
  const [saving, setSaving] = useState(false);
  const [syncing, setSyncing] = useState(false);

  const loadPack = () => getPaddleOcrStatus().then((value) => setPack(value as PackStatus), () => {});

  useEffect(() => {
    let current = true;
    getAppSettings().then((value) => current && setSettings(value as AppSettingsRecord), () => {})
      .finally(() => current && setLoaded(true));
    getPaddleOcrStatus().then((value) => current && setPack(value as PackStatus), () => {});
    getCloudOauthConfig().then((value) => current && setOauthConfig(value as { google_builtin_ready?: boolean }), () => {});
    let unlisten: (() => void) | null = null;
    listen("paddle-ocr-download", (payload) => {
      if (!current) return;
      const event = (payload ?? {}) as DownloadProgress;
      if (event.status === "done") {
        setDownloading(false);
        setProgress("");
        void loadPack();
        onToast("Paddle OCR engine pack installed.", "success");
      } else {
        setProgress(`Downloading ${event.file ?? ""} (${event.current ?? 0}/${event.total ?? 0})…`);
      }
    }).then((stop) => {
      if (current) unlisten = stop;
      else stop();
    }, () => {});
    return () => {
      current = false;
      unlisten?.();
    };
    // Once per opening: the root's toast callback is stable.
  }, []);

  const update = (change: Partial<AppSettingsRecord>) => setSettings((s) => ({ ...s, ...change }));

  const browseSync = async () => {
    const folder = pickedFolder(await openDialog({ directory: true, multiple: false, title: "Choose cloud sync folder" }));
    if (folder) update({ sync_folder: folder, sync_enabled: true });
  };
  const addDms = async () => {
    const folder = pickedFolder(await openDialog({ directory: true, multiple: false, title: "Add DMS watch folder" }));
    if (!folder) return;
    setSettings((s) => (s.dms_folders.includes(folder) ? s : { ...s, dms_folders: [...s.dms_folders, folder] }));
  };
  const syncNow = async () => {
    setSyncing(true);
    try {
      const list = await syncRecentNow();
      onToast(`Synced ${Array.isArray(list) ? list.length : 0} recent file(s).`, "success");
    } catch (error) {
      onToast(errorText(error), "error");
    } finally {
      setSyncing(false);
    }
  };
  const download = async () => {
    setDownloading(true);
    setProgress("Starting download…");
    try {
      await downloadPaddleOcrPack();
    } catch (error) {
      setDownloading(false);
      setProgress("");
      onToast(errorText(error), "error");
    }
  };
  const save = async () => {
    setSaving(true);
    try {
      await saveAppSettings(settings);
      onToast("Settings saved.", "success");
      onClose();
    } catch (error) {
      onToast(errorText(error), "error");
    } finally {
      setSaving(false);
    }
  };

  const footer = (
    <>
      <button type="button" className={button} onClick={onClose}>Cancel</button>
      <button type="button" className="rounded bg-accent px-3 py-1 text-sm text-white disabled:opacity-50"
        disabled={saving || !loaded} onClick={() => void save()}>{saving ? "Saving…" : "Save"}</button>
    </>
  );
  const showOauth = !oauthConfig || !oauthConfig.google_builtin_ready;
  return (
    <Modal title="Settings" onClose={onClose} boxClassName="w-[680px] max-w-[680px] max-h-[90vh]"
      backdropClassName="bg-black/50" footer={footer}>
      {!loaded ? <p className="text-sm text-gray-500">Loading…</p> : (
        <>
          <Section title="Cloud recent-files sync"
            text="Mirror your recent-files list into a folder inside iCloud Drive, Dropbox, or OneDrive.">
            <label className="mb-2 flex items-center gap-2 text-sm">
              <input type="checkbox" checked={settings.sync_enabled} onChange={(e) => update({ sync_enabled: e.target.checked })} />
              Enable cloud sync
            </label>
            <div className="mb-2 flex gap-2">
              <input aria-label="Sync folder" readOnly className={`${input} bg-gray-50`}
                value={settings.sync_folder || "(not set)"} />
              <button type="button" className={button} onClick={() => void browseSync()}>Browse…</button>
            </div>
            <button type="button" className={button} disabled={!settings.sync_enabled || syncing}
              onClick={() => void syncNow()}>{syncing ? "Syncing…" : "Sync now"}</button>
          </Section>
          <Section title="DMS watch folders"
            text="Local sync paths for OneDrive, Google Drive, or SharePoint (via OneDrive sync).">
            {settings.dms_folders.length === 0 ? (
              <p className="mb-2 text-xs text-gray-500">No folders configured</p>
            ) : (
              <ul data-testid="dms-folders" className="mb-2 space-y-1">
                {settings.dms_folders.map((folder) => (
                  <li key={folder} className="flex items-center justify-between gap-2 text-sm">
                    <span className="truncate" title={folder}>{folder}</span>
                    <button type="button" className="text-xs text-red-600 hover:underline"
                      onClick={() => update({ dms_folders: settings.dms_folders.filter((f) => f !== folder) })}>Remove</button>
                  </li>
                ))}
              </ul>
            )}
            <button type="button" className={button} onClick={() => void addDms()}>Add folder…</button>
          </Section>
          {showOauth && (
            <Section title="Google Drive sign-in (advanced)"
              text="Production builds include Velora's Google OAuth credentials. Override only for custom enterprise OAuth apps.">
              <label className="mb-1 block text-xs text-gray-700" htmlFor="google-client-id">Google OAuth client ID (optional override)</label>
              <input id="google-client-id" className={`${input} mb-2 font-mono`} placeholder="Leave blank to use Velora built-in"
                value={settings.google_oauth_client_id ?? ""} onChange={(e) => update({ google_oauth_client_id: e.target.value })} />
              <label className="mb-1 block text-xs text-gray-700" htmlFor="google-client-secret">Google client secret (optional override)</label>
              <input id="google-client-secret" type="password" className={input} autoComplete="off"
                placeholder="Leave blank when using a production Velora build"
                value={settings.google_oauth_client_secret ?? ""} onChange={(e) => update({ google_oauth_client_secret: e.target.value })} />
            </Section>
          )}
          <Section title="OCR engine">
            <div role="radiogroup" aria-label="OCR engine" className="mb-2 space-y-1">
              {ENGINES.map((engine) => (
                <label key={engine.id} className="flex items-center gap-2 text-sm">
                  <input type="radio" name="ocr-engine" value={engine.id} checked={settings.ocr_engine === engine.id}
                    onChange={() => update({ ocr_engine: engine.id })} />
                  {engine.label}
                </label>
              ))}
            </div>
            {settings.ocr_engine === "azure" && (
              <div className="space-y-2">
                <input aria-label="Azure endpoint" type="url" className={input}
                  placeholder="https://your-resource.cognitiveservices.azure.com/" value={settings.azure_ocr_endpoint ?? ""}
                  onChange={(e) => update({ azure_ocr_endpoint: e.target.value })} />
                <input aria-label="Azure API key" type="password" className={input} placeholder="API key" autoComplete="off"
                  value={settings.azure_ocr_key ?? ""} onChange={(e) => update({ azure_ocr_key: e.target.value })} />
              </div>
            )}
            {settings.ocr_engine === "paddle" && pack && (
              <div data-testid="paddle-status"
                className={`rounded border px-3 py-2 text-xs ${pack.installed ? "border-green-300 bg-green-50 text-green-800" : "border-amber-300 bg-amber-50 text-amber-800"}`}>
                <p>{pack.message}</p>
                {!pack.installed && (
                  <button type="button" className={`${button} mt-2 bg-white`} disabled={downloading}
                    onClick={() => void download()}>{downloading ? "Downloading…" : "Download Paddle OCR pack (~15 MB)"}</button>
                )}
                {progress && <p className="mt-1">{progress}</p>}
              </div>
            )}
          </Section>
        </>
      )}
    </Modal>
  );
}
