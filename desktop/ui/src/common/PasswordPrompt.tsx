// The question for a password: the answer is the text, or null when cancelled.
// With a check, the prompt stays until the check accepts the password: a
// refused one is said inside the prompt, which is ready for the next try.
import { useEffect, useRef, useState } from "react";
import { Modal } from "./Modal";

/** Why the password was refused, for the user to try again; null when it was taken. */
export type PasswordCheck = (password: string) => Promise<string | null>;

export function PasswordPrompt({ message, check, onSubmit, onCancel }: {
  message: string;
  check?: PasswordCheck;
  onSubmit: (password: string) => void;
  onCancel: () => void;
}) {
  const [password, setPassword] = useState("");
  const [refusal, setRefusal] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // The field was disabled during the check and lost the focus: the next try types straight in.
  useEffect(() => {
    if (!checking) field.current?.focus();
  }, [checking]);

  const submit = async () => {
    if (!password || checking) return;
    if (!check) return onSubmit(password);
    setChecking(true);
    const why = await check(password);
    setChecking(false);
    if (why === null) return onSubmit(password);
    setRefusal(why);
    setPassword("");
  };

  return (
    <Modal title="Password Required" onClose={onCancel}>
      <form onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}>
        <p className="mb-3 text-sm text-gray-700">{message}</p>
        <input ref={field} type="password" autoFocus placeholder="Enter password" value={password} disabled={checking}
          aria-invalid={refusal !== null} aria-describedby={refusal ? "password-refusal" : undefined}
          onChange={(event) => setPassword(event.target.value)}
          className="w-full rounded border border-gray-300 px-2 py-1.5" />
        {refusal && <p id="password-refusal" role="alert" className="mt-2 text-sm text-red-700">{refusal}</p>}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded border border-gray-300 px-3 py-1.5" onClick={onCancel}>Cancel</button>
          <button type="submit" disabled={!password || checking}
            className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50">OK</button>
        </div>
      </form>
    </Modal>
  );
}
