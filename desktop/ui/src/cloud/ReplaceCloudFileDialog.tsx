// Asked when a save's upload found the cloud file changed by someone else:
// Replace overwrites it with the local copy, Cancel leaves both as they are.
import { Modal } from "../common/Modal";

interface Props {
  message: string;
  onChoose: (replace: boolean) => void;
}

export function ReplaceCloudFileDialog({ message, onChoose }: Props) {
  return (
    <Modal title="Replace the file on Google Drive?" onClose={() => onChoose(false)}
      footer={
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1.5 text-sm hover:bg-gray-100" onClick={() => onChoose(false)}>
            Cancel
          </button>
          <button type="button" className="rounded bg-[#e5492d] px-3 py-1.5 text-sm text-white hover:bg-[#ff5733]"
            onClick={() => onChoose(true)}>
            Replace
          </button>
        </div>
      }>
      <p className="whitespace-pre-wrap text-sm text-gray-700">{message}</p>
    </Modal>
  );
}
