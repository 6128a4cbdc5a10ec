// The wizard's Digital ID tab: a key source (a PKCS#11 token, the system's
// certificate store, or a PFX file), the certificate chosen from it, and the
// signer's texts. Its state lives in `useDigitalId`, which the wizard holds
// so that the loaded list survives a switch to another tab; the PIN and the
// PFX password live only there and in the request handed over.
import { useEffect, useRef, useState } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import type { CertificateInfo, Pkcs11Module, SigningRequest } from "../api/types";
import { commonNameOf } from "./commonName";
import { pickFile } from "./pickFile";

export type KeySource = "token" | "system" | "pfx";

export const KEY_SOURCES: [KeySource, string][] = [
  ["token", "USB Token / Smart Card"], ["system", "System Certificates"], ["pfx", "PFX / P12 File"],
];
const STORE_NAME = "the system certificate store";

function loginRequired(cert: CertificateInfo | undefined): boolean {
  return cert?.login_required ?? true;
}

function usable(cert: CertificateInfo): boolean {
  return cert.has_private_key !== false;
}

function rowKey(cert: CertificateInfo): string {
  return `${cert.source ?? ""}|${cert.thumbprint}|${cert.slot_id ?? ""}`;
}

/** The third line of a certificate row: validity, key, where it is kept, and a missing key. */
export function certificateDetails(cert: CertificateInfo): string {
  let text = `Valid ${(cert.not_before ?? "").slice(0, 10)} — ${(cert.not_after ?? "").slice(0, 10)}`;
  if (cert.key_algorithm) text += ` · ${cert.key_algorithm}`;
  if (cert.token_label) text += ` · ${cert.token_label}`;
  else if (cert.on_token) text += " · USB token";
  if (cert.store && !cert.token_label) text += ` · ${cert.store}`;
  if (cert.has_private_key === false) text += " · no private key";
  return text;
}

export function useDigitalId(active: boolean, pageIndices: number[]) {
  const [method, setMethod] = useState<KeySource>("token");
  const [certificates, setCertificates] = useState<CertificateInfo[]>([]);
  const [readers, setReaders] = useState<string[]>([]);
  const [warning, setWarning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState("");
  const [loadedSource, setLoadedSource] = useState<KeySource | null>(null);
  const [modules, setModules] = useState<Pkcs11Module[]>([]);
  const [modulePath, setModulePath] = useState("");
  const [browsedModule, setBrowsedModule] = useState<string | null>(null);
  const [pin, setPin] = useState("");
  const [pfxPath, setPfxPath] = useState("");
  const [pfxPassword, setPfxPassword] = useState("");
  const [signerName, setSignerName] = useState("");
  const [reason, setReason] = useState("");
  const [location, setLocation] = useState("");
  const live = useRef(true);
  useEffect(() => () => {
    live.current = false;
  }, []);
  // The latest selection and name, for a load that ends after they changed.
  const latest = useRef({ selected, signerName });
  latest.current = { selected, signerName };

  const load = async (source: KeySource = method, withPin = pin, module = modulePath) => {
    setLoading(true);
    setError(null);
    setWarning(null);
    try {
      const result = source === "token" ? await api.listPkcs11Certificates(module, withPin) : await api.listSystemCertificates();
      if (!live.current) return;
      const list = result.certificates ?? [];
      setCertificates(list);
      setReaders(result.readers ?? []);
      setWarning(result.warning ?? null);
      // A certificate whose key is not (or no longer) available cannot stay chosen.
      const keep = list.some((c) => c.thumbprint === latest.current.selected && usable(c));
      if (!keep && list.length === 1 && usable(list[0])) {
        setSelected(list[0].thumbprint);
        if (!latest.current.signerName) setSignerName(commonNameOf(list[0].subject ?? ""));
      } else if (!keep) {
        setSelected("");
      }
    } catch (failure) {
      if (!live.current) return;
      setCertificates([]);
      setReaders([]);
      setError(errorText(failure));
      console.error("Failed to load certs:", errorText(failure));
    } finally {
      if (live.current) {
        setLoadedSource(source);
        setLoading(false);
      }
    }
  };

  useEffect(() => {
    if (!active || method === "pfx") return;
    if (method === "token" && !modules.length) {
      api.pkcs11Modules().then((list) => live.current && setModules(list)).catch(() => {});
    }
    if (loadedSource !== method) {
      setCertificates([]);
      setSelected("");
      void load(method);
    }
    // Loads only on showing the tab and on a change of source; the other triggers call load themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, method]);

  const chooseModule = (path: string) => {
    setModulePath(path);
    void load("token", pin, path);
  };
  const browseModule = async () => {
    const path = await pickFile("PKCS#11 module", ["so", "dylib"]);
    if (!path) return;
    if (!modules.some((m) => m.path === path)) setBrowsedModule(path);
    chooseModule(path);
  };
  const browsePfx = async () => {
    const path = await pickFile("Certificates", ["pfx", "p12"]);
    if (path) setPfxPath(path);
  };
  const choose = (cert: CertificateInfo) => {
    if (!usable(cert)) return;
    setSelected(cert.thumbprint);
    setSignerName(commonNameOf(cert.subject ?? ""));
  };

  const cert = certificates.find((c) => c.thumbprint === selected);
  const ready = method === "pfx" ? pfxPath !== ""
    : method === "token" ? cert !== undefined && (!loginRequired(cert) || pin !== "")
      : cert !== undefined;

  const request = (): SigningRequest | null => {
    if (!ready) return null;
    const texts = { signerName, reason, location, pageIndices };
    if (method === "pfx") return { request: { method: "pfx", pfxPath, pfxPassword }, ...texts };
    if (method === "token") return { request: { method: "pkcs11", cert: cert!, pin }, ...texts };
    return { request: { method: "system", cert: cert! }, ...texts };
  };

  return {
    method, setMethod, certificates, readers, warning, error, loading, selected, choose, modules, modulePath,
    browsedModule, chooseModule, browseModule, pin, setPin, pfxPath, browsePfx, pfxPassword, setPfxPassword,
    signerName, setSignerName, reason, setReason, location, setLocation, load, cert, ready, request,
  };
}

export type DigitalId = ReturnType<typeof useDigitalId>;

const INPUT = "w-full rounded border border-gray-300 px-2 py-1 text-sm";
const SMALL_BUTTON = "rounded border border-gray-300 px-2 py-1 text-xs hover:bg-gray-100 disabled:opacity-50";

function TokenSection({ id }: { id: DigitalId }) {
  return (
    <div className="space-y-2">
      <div className="flex gap-2">
        <select aria-label="PKCS#11 driver" title="PKCS#11 driver library supplied by the token vendor"
          value={id.modulePath} onChange={(e) => id.chooseModule(e.target.value)} className={`${INPUT} flex-1`}>
          <option value="">
            {id.modules.length ? `All detected drivers (${id.modules.length})` : "No token driver detected — browse for one"}
          </option>
          {id.modules.map((m) => <option key={m.path} value={m.path}>{`${m.label} — ${m.path}`}</option>)}
          {id.browsedModule && <option value={id.browsedModule}>{id.browsedModule}</option>}
        </select>
        <button type="button" className={SMALL_BUTTON} title="Locate the vendor's PKCS#11 library (.dll / .dylib / .so)"
          onClick={() => void id.browseModule()}>Browse…</button>
      </div>
      <div className="flex gap-2">
        <input type="password" autoComplete="off" placeholder="Token PIN" aria-label="Token PIN" value={id.pin}
          className={`${INPUT} flex-1`} onChange={(e) => id.setPin(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void id.load();
          }} />
        <button type="button" className={SMALL_BUTTON} disabled={id.loading} onClick={() => void id.load()}>
          {id.loading ? "Reading token…" : "Read Token"}</button>
      </div>
    </div>
  );
}

function emptyListText(id: DigitalId): string {
  const token = id.method === "token";
  if (id.loading) return token ? "Talking to the token…" : "Searching system certificates…";
  if (id.error !== null) return "The certificate source could not be queried.";
  if (id.warning) return id.warning;
  if (id.readers.length) return `Token detected: ${id.readers.join(", ")}. No signing certificate found on it.`;
  return token ? "No USB token or smart card was detected."
    : `No signing certificate with a private key was found in ${STORE_NAME}.`;
}

const TOKEN_HINT = "Plug in the token and install the vendor's driver (it ships a PKCS#11 library). If the token hides "
  + "its certificates until unlocked, type the PIN above and click Read Token. If the driver was installed to a custom "
  + "folder, use Browse… to select its .so file.";
const STORE_HINT = "Only identities (certificate + private key) in the system certificate store are listed. "
  + "USB tokens usually work better through the USB Token tab.";

function CertificateRow({ id, cert }: { id: DigitalId; cert: CertificateInfo }) {
  const choosable = usable(cert);
  return (
    <label data-testid="certificate-row" title={choosable ? undefined : "No private key is available for this certificate"}
      className={`flex cursor-pointer gap-2 border-b border-gray-100 px-2 py-1.5 text-xs last:border-0 ${choosable ? "hover:bg-blue-50" : "cursor-not-allowed opacity-50"}`}>
      <input type="radio" name="certificate" aria-label={commonNameOf(cert.subject ?? "")} disabled={!choosable}
        checked={id.selected === cert.thumbprint}
        onChange={() => id.choose(cert)} className="mt-0.5" />
      <span className="min-w-0">
        <span className="block font-semibold text-gray-800">{commonNameOf(cert.subject ?? "")}</span>
        <span className="block text-gray-600">Issuer: {commonNameOf(cert.issuer ?? "")}</span>
        <span className="block text-gray-500">{certificateDetails(cert)}</span>
      </span>
    </label>
  );
}

function CertificateSection({ id }: { id: DigitalId }) {
  const token = id.method === "token";
  return (
    <div className="space-y-1">
      <div className="flex items-center justify-between">
        <span className="text-sm font-semibold text-gray-700">{token ? "Certificates on Token" : "Available Certificates"}</span>
        <button type="button" className={SMALL_BUTTON} disabled={id.loading} onClick={() => void id.load()}>
          {id.loading ? "Loading..." : "↻ Refresh"}</button>
      </div>
      <div role="radiogroup" aria-label="Certificates" className="max-h-[200px] overflow-y-auto rounded border border-gray-200">
        {id.certificates.length ? id.certificates.map((cert) => <CertificateRow key={rowKey(cert)} id={id} cert={cert} />) : (
          <div className="space-y-1 p-2 text-xs text-gray-600">
            <p>{emptyListText(id)}</p>
            {!id.loading && id.error === null && <p className="text-gray-500">{token ? TOKEN_HINT : STORE_HINT}</p>}
            {id.error !== null && <p className="text-red-600">{id.error}</p>}
          </div>
        )}
      </div>
      {id.certificates.length > 0 && id.warning && <p className="text-xs text-amber-700">{id.warning}</p>}
      {id.readers.length > 0 && <p className="text-xs text-gray-500">{token ? "Tokens" : "Readers"}: {id.readers.join(", ")}</p>}
      {token && id.cert && loginRequiredText(id)}
    </div>
  );
}

function loginRequiredText(id: DigitalId) {
  if (!loginRequired(id.cert) || id.pin) return null;
  return <p className="text-xs text-amber-700">Enter the token PIN above to sign with this certificate.</p>;
}

function PfxSection({ id }: { id: DigitalId }) {
  return (
    <div className="space-y-2">
      <div className="flex gap-2">
        <input readOnly placeholder="Select PFX / P12 file..." aria-label="PFX file" value={id.pfxPath}
          className={`${INPUT} flex-1 bg-gray-50`} />
        <button type="button" className={SMALL_BUTTON} onClick={() => void id.browsePfx()}>Browse</button>
      </div>
      <input type="password" autoComplete="off" placeholder="Certificate password" aria-label="Certificate password"
        value={id.pfxPassword} onChange={(e) => id.setPfxPassword(e.target.value)} className={INPUT} />
    </div>
  );
}

export function DigitalIdTab({ id }: { id: DigitalId }) {
  return (
    <div className="space-y-3 text-sm">
      <div className="flex gap-2" role="group" aria-label="Key source">
        {KEY_SOURCES.map(([source, label]) => (
          <button key={source} type="button" aria-pressed={id.method === source} onClick={() => id.setMethod(source)}
            className={`flex-1 rounded border px-2 py-1.5 text-xs ${id.method === source ? "border-blue-500 bg-blue-50 font-semibold text-blue-700" : "border-gray-300 hover:bg-gray-50"}`}>
            {label}</button>
        ))}
      </div>
      {id.method === "token" && <TokenSection id={id} />}
      {id.method !== "pfx" && <CertificateSection id={id} />}
      {id.method === "pfx" && <PfxSection id={id} />}
      <div className="space-y-2">
        <input placeholder="Signer name (defaults to the certificate's name)" aria-label="Signer name" value={id.signerName}
          onChange={(e) => id.setSignerName(e.target.value)} className={INPUT} />
        <input placeholder="Reason (e.g., Approval)" aria-label="Reason" value={id.reason}
          onChange={(e) => id.setReason(e.target.value)} className={INPUT} />
        <input placeholder="Location (e.g., New York)" aria-label="Location" value={id.location}
          onChange={(e) => id.setLocation(e.target.value)} className={INPUT} />
      </div>
      <p className="text-xs text-gray-500">
        After clicking Sign Document, draw a rectangle on the page where the visible signature should appear. The
        document is signed with a PKCS#7 signature (SHA-256) that other PDF readers can verify.
      </p>
    </div>
  );
}
