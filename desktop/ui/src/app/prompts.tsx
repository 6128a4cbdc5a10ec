// The root's promise-based questions: one pending password, unsaved-changes
// or replace-the-cloud-file question; the dialog's answer resolves the
// promise and removes the dialog.
import { useCallback, useState } from "react";
import type { UnsavedTab } from "../api/types";
import { ReplaceCloudFileDialog } from "../cloud/ReplaceCloudFileDialog";
import { PasswordPrompt } from "../common/PasswordPrompt";
import type { PasswordCheck } from "../common/PasswordPrompt";
import { UnsavedChangesDialog } from "./UnsavedChangesDialog";
import type { UnsavedChoice } from "./UnsavedChangesDialog";

type Pending =
  | { kind: "password"; message: string; check?: PasswordCheck; resolve: (password: string | null) => void }
  | { kind: "unsaved"; tabs: UnsavedTab[]; resolve: (choice: UnsavedChoice) => void }
  | { kind: "replaceCloud"; message: string; resolve: (replace: boolean) => void };

export function usePrompts() {
  const [pending, setPending] = useState<Pending | null>(null);

  const askPassword = useCallback((message: string, check?: PasswordCheck) => new Promise<string | null>((resolve) =>
    setPending({ kind: "password", message, check, resolve: (answer) => { setPending(null); resolve(answer); } })), []);

  const askUnsavedChanges = useCallback((tabs: UnsavedTab[]) => new Promise<UnsavedChoice>((resolve) =>
    setPending({ kind: "unsaved", tabs, resolve: (choice) => { setPending(null); resolve(choice); } })), []);

  const askReplaceCloud = useCallback((message: string) => new Promise<boolean>((resolve) =>
    setPending({ kind: "replaceCloud", message, resolve: (replace) => { setPending(null); resolve(replace); } })), []);

  const view = pending?.kind === "password" ? (
    <PasswordPrompt message={pending.message} check={pending.check} onSubmit={pending.resolve}
      onCancel={() => pending.resolve(null)} />
  ) : pending?.kind === "unsaved" ? (
    <UnsavedChangesDialog tabs={pending.tabs} onChoose={pending.resolve} />
  ) : pending?.kind === "replaceCloud" ? (
    <ReplaceCloudFileDialog message={pending.message} onChoose={pending.resolve} />
  ) : null;

  return { askPassword, askUnsavedChanges, askReplaceCloud, view };
}
