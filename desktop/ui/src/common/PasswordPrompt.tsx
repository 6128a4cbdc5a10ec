// The question for a password: the answer is the text, or null when cancelled.
import { useState } from "react";
import { Modal } from "./Modal";

export function PasswordPrompt({ message, onSubmit, onCancel }: {
  message: string;
  onSubmit: (password: string) => void;
  onCancel: () => void;
}) {
  const [password, setPassword] = useState("");
  return (
    <Modal title="Password Required" onClose={onCancel}>
      <form onSubmit={(event) => {
        event.preventDefault();
        if (password) onSubmit(password);
      }}>
        <p className="mb-3 text-sm text-gray-700">{message}</p>
        <input type="password" autoFocus placeholder="Enter password" value={password}
          onChange={(event) => setPassword(event.target.value)}
          className="w-full rounded border border-gray-300 px-2 py-1.5" />
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded border border-gray-300 px-3 py-1.5" onClick={onCancel}>Cancel</button>
          <button type="submit" disabled={!password}
            className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50">OK</button>
        </div>
      </form>
    </Modal>
  );
}
