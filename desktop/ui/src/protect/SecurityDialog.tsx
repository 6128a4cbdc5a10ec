// The security dialog: encrypts the document's file with passwords and a
// permission set, or removes its encryption. Passwords stay in the fields and
// the command's arguments; nothing here logs them.
import { useRef, useState } from "react";
import { decryptPdf, encryptWithPermissions } from "../api/commands";
import { errorText } from "../api/helpers";
import type { PermissionsDto } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

export const ALGORITHMS: [value: string, label: string][] = [
  ["aes-256", "AES-256"], ["aes-128", "AES-128"], ["rc4-128", "RC4-128"], ["rc4-40", "RC4-40"],
];

export const PERMISSION_KEYS: (keyof PermissionsDto)[] = [
  "print", "modify", "copy", "annotate", "fill_forms", "extract", "assemble", "print_high_quality",
];

/** A permission's check-box label: underscores as blanks, each word capitalised. */
export function permissionLabel(key: string): string {
  return key.split("_").map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(" ");
}

const EVERY_PERMISSION = Object.fromEntries(PERMISSION_KEYS.map((key) => [key, true])) as unknown as PermissionsDto;

export interface EncryptRequest {
  algorithm: string;
  userPassword: string;
  ownerPassword: string;
  permissions: PermissionsDto;
}

/** Encrypts; an empty owner password becomes the user password. Whether it went through. */
export async function runEncrypt(request: EncryptRequest, toast: ShowToast): Promise<boolean> {
  const owner = request.ownerPassword || request.userPassword;
  try {
    await encryptWithPermissions(request.algorithm, request.userPassword, owner, { ...request.permissions });
    toast("Document encrypted and saved", "success");
    return true;
  } catch (error) {
    toast(`Encrypt failed: ${errorText(error)}`, "error");
    return false;
  }
}

/** Decrypts with the field's password, asking for one when it is empty (cancelled: ""). */
export async function runDecrypt(password: string, askPassword: (message: string) => Promise<string | null>,
  toast: ShowToast): Promise<boolean> {
  const used = password || ((await askPassword("Enter decryption password:")) ?? "");
  try {
    await decryptPdf(used);
    toast("Document decrypted", "success");
    return true;
  } catch (error) {
    toast(`Decrypt failed: ${errorText(error)}`, "error");
    return false;
  }
}

interface SecurityDialogProps {
  onClose: () => void;
  toast: ShowToast;
  askPassword: (message: string) => Promise<string | null>;
}

const FIELD = "w-full rounded border border-gray-300 px-2 py-1.5";

export function SecurityDialog({ onClose, toast, askPassword }: SecurityDialogProps) {
  const [algorithm, setAlgorithm] = useState("aes-256");
  const [userPassword, setUserPassword] = useState("");
  const [ownerPassword, setOwnerPassword] = useState("");
  const [permissions, setPermissions] = useState<PermissionsDto>(EVERY_PERMISSION);
  const [running, setRunning] = useState<"encrypt" | "decrypt" | null>(null);
  // Set at the click: a second click before the button shows its running state starts nothing.
  const started = useRef(false);

  const run = async (which: "encrypt" | "decrypt", work: () => Promise<boolean>) => {
    if (started.current) return;
    started.current = true;
    setRunning(which);
    const done = await work();
    started.current = false;
    setRunning(null);
    if (done) onClose();
  };
  const encrypt = () => run("encrypt", () => runEncrypt({ algorithm, userPassword, ownerPassword, permissions }, toast));
  const decrypt = () => run("decrypt", () => runDecrypt(userPassword, askPassword, toast));

  const footer = (
    <>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5">Cancel</button>
      <button type="button" disabled={running !== null} onClick={() => void decrypt()}
        className="rounded border border-gray-300 px-3 py-1.5 disabled:opacity-50">
        {running === "decrypt" ? "Decrypting…" : "Decrypt"}</button>
      <button type="button" disabled={running !== null} onClick={() => void encrypt()}
        className="rounded bg-accent px-3 py-1.5 text-white hover:bg-accent-hover disabled:opacity-50">
        {running === "encrypt" ? "Encrypting…" : "Encrypt"}</button>
    </>
  );
  return (
    <Modal title="Encryption & Permissions" onClose={onClose} footer={footer}>
      <div className="space-y-3 text-sm">
        <label className="block">
          <span className="mb-1 block font-medium">Algorithm</span>
          <select value={algorithm} onChange={(e) => setAlgorithm(e.target.value)} className={FIELD}>
            {ALGORITHMS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        </label>
        <label className="block">
          <span className="mb-1 block font-medium">User Password</span>
          <input type="password" autoComplete="off" placeholder="Required to open" value={userPassword}
            onChange={(e) => setUserPassword(e.target.value)} className={FIELD} />
        </label>
        <label className="block">
          <span className="mb-1 block font-medium">Owner Password</span>
          <input type="password" autoComplete="off" placeholder="Required to change permissions"
            value={ownerPassword} onChange={(e) => setOwnerPassword(e.target.value)} className={FIELD} />
        </label>
        <fieldset>
          <legend className="mb-1 font-medium">Permissions</legend>
          <div className="grid grid-cols-2 gap-1">
            {PERMISSION_KEYS.map((key) => (
              <label key={key} className="flex items-center gap-2">
                <input type="checkbox" checked={permissions[key]}
                  onChange={() => setPermissions((set) => ({ ...set, [key]: !set[key] }))} />
                {permissionLabel(key)}
              </label>
            ))}
          </div>
        </fieldset>
      </div>
    </Modal>
  );
}
