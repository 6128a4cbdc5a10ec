// The dialog "Open from Google Drive": signs in to Google Drive and out,
// lists and searches the Drive's PDFs, and lists the PDFs found in the
// local watch folders. A chosen file goes to the root, which opens it; the
// dialog itself opens and saves nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Icon } from "../common/Icon";
import { Modal } from "../common/Modal";

export interface CloudAuthStatus {
  google_connected: boolean;
  google_account: string | null;
  google_configured: boolean;
}

export interface CloudOAuthConfig {
  google_has_secret: boolean;
  google_builtin_ready: boolean;
  setup_hint: string;
}

export interface CloudFileEntry {
  id: string;
  name: string;
  provider: string;
  modified: number;
  size_bytes: number;
}

export interface DmsFileEntry {
  path: string;
  name: string;
  folder: string;
  modified: number;
  size_bytes: number;
}

type Tab = "google" | "local";

const PROVIDER = "google";
const DRIVE_LIMIT = 60;
const LOCAL_LIMIT = 80;
const SIGN_IN_POLL_MS = 1500;
const SIGNED_IN = "Signed in to Google Drive.";
const NO_SESSION = "Sign-in completed but no session was saved. Try again.";

interface Props {
  onClose: () => void;
  onOpenFile: (path: string) => void;
  onOpenCloudFile: (provider: string, fileId: string, fileName: string) => void;
  onOpenSettings?: () => void;
  onToast: ShowToast;
}

/** A Drive time (Unix seconds, 0 unknown) as a local date. */
function driveDate(modified: number): string {
  return modified ? new Date(modified * 1000).toLocaleDateString() : "—";
}

const button = "rounded border border-gray-300 px-3 py-1 text-sm hover:bg-gray-50 disabled:opacity-50";
const row = "flex w-full items-center gap-3 rounded px-2 py-2 text-left hover:bg-gray-50 disabled:opacity-50";

function FileRow({ name, detail, side, disabled, onClick }: {
  name: string; detail: string; side?: string; disabled?: boolean; onClick: () => void;
}) {
  return (
    <li>
      <button type="button" className={row} disabled={disabled} onClick={onClick}>
        <Icon name="file-text" className="shrink-0 text-accent" />
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-medium text-gray-800">{name}</span>
          <span className="block truncate text-xs text-gray-500" title={detail}>{detail}</span>
        </span>
        {side !== undefined && <span className="shrink-0 text-xs text-gray-500">{side}</span>}
      </button>
    </li>
  );
}

export function CloudBrowser({ onClose, onOpenFile, onOpenCloudFile, onOpenSettings, onToast }: Props) {
  const [tab, setTab] = useState<Tab>("google");
  const [status, setStatus] = useState<CloudAuthStatus | null>(null);
  const [config, setConfig] = useState<CloudOAuthConfig | null>(null);
  const [driveFiles, setDriveFiles] = useState<CloudFileEntry[]>([]);
  const [localFiles, setLocalFiles] = useState<DmsFileEntry[]>([]);
  const [search, setSearch] = useState("");
  const [loading, setLoading] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const [signInError, setSignInError] = useState("");
  const [opening, setOpening] = useState<string | null>(null);
  const searchRef = useRef(search);
  searchRef.current = search;
  const toastRef = useRef(onToast);
  toastRef.current = onToast;
  const connected = status?.google_connected ?? false;

  const refresh = useCallback(() => {
    api.getCloudAuthStatus().then((next) => setStatus(next as CloudAuthStatus), () => {});
    api.getCloudOauthConfig().then((next) => setConfig(next as CloudOAuthConfig), () => {});
  }, []);
  useEffect(refresh, [refresh]);

  const searchDrive = useCallback(async () => {
    setLoading(true);
    try {
      const query = searchRef.current.trim() || null;
      setDriveFiles((await api.cloudListPdfs(PROVIDER, query, DRIVE_LIMIT)) as CloudFileEntry[]);
    } catch (error) {
      toastRef.current(errorText(error), "error");
      setDriveFiles([]);
    } finally {
      setLoading(false);
    }
  }, []);

  const listLocal = useCallback(async () => {
    setLoading(true);
    try {
      setLocalFiles((await api.listDmsPdfs(LOCAL_LIMIT)) as DmsFileEntry[]);
    } catch (error) {
      toastRef.current(errorText(error), "error");
      setLocalFiles([]);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (tab === "local") void listLocal();
    else if (connected) void searchDrive();
    else setDriveFiles([]);
  }, [tab, connected, listLocal, searchDrive]);

  // The backend waits for the browser; the status shows the sign-in as soon
  // as the tokens are stored, which may be before the command answers.
  useEffect(() => {
    if (!signingIn) return;
    let current = true;
    const timer = setInterval(() => {
      api.getCloudAuthStatus().then((next) => {
        const polled = next as CloudAuthStatus;
        if (!current) return;
        setStatus(polled);
        if (!polled.google_connected) return;
        current = false;
        setSigningIn(false);
        setSignInError("");
        setTab("google");
        toastRef.current(SIGNED_IN, "success");
      }, () => {});
    }, SIGN_IN_POLL_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [signingIn]);

  const failSignIn = (text: string) => {
    setSignInError(text);
    onToast(text, "error");
  };

  const signIn = async () => {
    setSigningIn(true);
    setSignInError("");
    onToast("Opening browser for sign-in…", "info");
    try {
      const next = (await api.cloudAuthLogin(PROVIDER)) as CloudAuthStatus;
      setStatus(next);
      if (next.google_connected) {
        onToast(SIGNED_IN, "success");
        setTab("google");
      } else {
        failSignIn(NO_SESSION);
      }
    } catch (error) {
      failSignIn(errorText(error));
    } finally {
      setSigningIn(false);
    }
  };

  const signOut = async () => {
    try {
      await api.cloudAuthLogout(PROVIDER);
      refresh();
      setDriveFiles([]);
      onToast("Signed out of Google Drive.", "info");
    } catch (error) {
      onToast(errorText(error), "error");
    }
  };

  const openDriveFile = (file: CloudFileEntry) => {
    setOpening(file.id);
    onToast(`Downloading ${file.name}…`, "info");
    onOpenCloudFile(file.provider, file.id, file.name);
    onClose();
  };

  const openLocalFile = (file: DmsFileEntry) => {
    onOpenFile(file.path);
    onClose();
  };

  const driveList: ReactNode = loading ? (
    <p className="text-sm text-gray-500">Loading…</p>
  ) : driveFiles.length === 0 ? (
    <p className="text-sm text-gray-500">No PDFs found.</p>
  ) : (
    <ul data-testid="drive-files" className="max-h-[340px] overflow-y-auto">
      {driveFiles.map((file) => (
        <FileRow key={file.id} name={file.name} detail="Google Drive" side={driveDate(file.modified)}
          disabled={opening === file.id} onClick={() => openDriveFile(file)} />
      ))}
    </ul>
  );

  const signedIn = (
    <>
      <div className="mb-3 flex items-center justify-between gap-2">
        <span className="truncate rounded-full bg-green-50 px-3 py-1 text-xs text-green-800">
          {status?.google_account || "Connected to Google Drive"}
        </span>
        <button type="button" className={button} onClick={() => void signOut()}>Sign out</button>
      </div>
      <div className="mb-3 flex gap-2">
        <input aria-label="Search PDFs" placeholder="Search PDFs…" value={search}
          className="min-w-0 flex-1 rounded border border-gray-300 px-2 py-1 text-sm"
          onChange={(event) => setSearch(event.target.value)}
          onKeyDown={(event) => { if (event.key === "Enter") void searchDrive(); }} />
        <button type="button" className={button} onClick={() => void searchDrive()}>Search</button>
      </div>
      {driveList}
    </>
  );

  const missingSecret = config !== null && !config.google_has_secret && !config.google_builtin_ready;
  const signInView = (
    <div className="space-y-3 text-sm text-gray-700">
      <p>Sign in with Google Drive to browse, edit, and save PDFs online.</p>
      {missingSecret && (
        <p className="rounded border border-amber-300 bg-amber-50 px-3 py-2 text-amber-900">
          This build is missing the embedded Google client secret. Contact support or add the secret in Settings →
          Cloud sign-in.
        </p>
      )}
      {signInError && (
        <p data-testid="sign-in-error"
          className="whitespace-pre-wrap rounded border border-red-300 bg-red-50 px-3 py-2 text-red-800">
          {signInError}
        </p>
      )}
      <button type="button" className="rounded bg-accent px-4 py-2 text-white hover:bg-accent-hover disabled:opacity-60"
        disabled={signingIn} onClick={() => void signIn()}>
        {signingIn ? "Completing sign-in…" : "Sign in with Google Drive"}
      </button>
      {signingIn && <p>Finish sign-in in your browser, then return here.</p>}
      <p className="text-xs text-gray-500">
        Google may show an "unverified app" warning until Velora completes OAuth verification — this is normal.
        Choose Advanced → Go to Velora to continue.
      </p>
    </div>
  );

  const googleTab = (
    <>
      {config?.setup_hint && !connected && <p className="mb-3 text-xs text-gray-500">{config.setup_hint}</p>}
      {status?.google_configured ? (connected ? signedIn : signInView) : (
        <div className="space-y-3 text-sm text-gray-700">
          <p>Google Drive sign-in is not available in this build.</p>
          {onOpenSettings && <button type="button" className={button} onClick={onOpenSettings}>Open Settings</button>}
        </div>
      )}
    </>
  );

  const localTab = (
    <>
      <p className="mb-3 text-xs text-gray-500">PDFs in locally synced folders (optional fallback).</p>
      {loading ? (
        <p className="text-sm text-gray-500">Scanning…</p>
      ) : localFiles.length === 0 ? (
        <p className="text-sm text-gray-500">
          No PDFs in watch folders. Add folders in Settings → DMS watch folders.
        </p>
      ) : (
        <ul data-testid="local-files">
          {localFiles.map((file, index) => (
            <FileRow key={`${index}:${file.path}`} name={file.name} detail={file.folder}
              onClick={() => openLocalFile(file)} />
          ))}
        </ul>
      )}
    </>
  );

  const tabButton = (id: Tab, label: string) => (
    <button type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}
      className={`-mb-px border-b-2 px-3 py-2 text-sm ${tab === id
        ? "border-accent font-medium text-gray-900" : "border-transparent text-gray-500 hover:text-gray-800"}`}>
      {label}
    </button>
  );

  const footer = (
    <div className="flex w-full items-center justify-between">
      <span>
        {onOpenSettings && <button type="button" className={button} onClick={onOpenSettings}>Settings</button>}
      </span>
      <button type="button" className={button} onClick={onClose}>Close</button>
    </div>
  );

  return (
    <Modal title="Open from Google Drive" onClose={onClose} width={720} boxClassName="max-h-[90vh]"
      backdropClassName="bg-black/50" footer={footer}>
      <div role="tablist" className="mb-3 flex border-b border-gray-200">
        {tabButton("google", "Google Drive")}
        {tabButton("local", "Local folders")}
      </div>
      <div role="tabpanel" className="min-h-[280px]">{tab === "google" ? googleTab : localTab}</div>
    </Modal>
  );
}
