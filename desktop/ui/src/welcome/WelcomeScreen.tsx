// The screen shown while no document is open: open, create, or reopen a recent file.
import type { RecentEntry } from "../api/types";
import { Icon } from "../common/Icon";

export interface WelcomeProps {
  recentFiles: RecentEntry[];
  onOpen: () => void;
  onNew: () => void;
  onOpenRecent: (path: string) => void;
}

function ProductMark() {
  return (
    <svg width={56} height={56} viewBox="0 0 56 56" aria-hidden="true">
      <rect x={6} y={4} width={30} height={40} rx={3} fill="#fff" stroke="#e5492d" strokeWidth={2} />
      <rect x={18} y={14} width={30} height={38} rx={3} fill="#e5492d" />
      <text x={33} y={40} textAnchor="middle" fontSize={20} fontWeight="bold" fill="#fff">P</text>
    </svg>
  );
}

export function WelcomeScreen({ recentFiles, onOpen, onNew, onOpenRecent }: WelcomeProps) {
  return (
    <div data-testid="welcome" className="flex h-full items-center justify-center bg-gray-100 p-6">
      <div className="grid min-h-[500px] w-full max-w-[1024px] grid-cols-2 overflow-hidden rounded-2xl bg-white shadow-2xl">
        <div className="flex flex-col gap-4 bg-gradient-to-br from-gray-50 to-gray-200 p-10">
          <ProductMark />
          <div>
            <h1 className="text-4xl font-bold text-gray-900">Velora</h1>
            <p className="text-gray-600">Professional PDF Editor</p>
          </div>
          <p className="text-gray-700">
            View, edit, annotate, convert, merge, watermark, encrypt, and optimize PDF documents with ease.
          </p>
          <button type="button" onClick={onOpen}
            className="flex w-full items-center justify-center gap-2 rounded-lg bg-accent py-3 font-medium text-white hover:bg-accent-hover active:scale-[0.98]">
            <Icon name="folder" /> Open Computer
          </button>
          <button type="button" onClick={onNew}
            className="flex w-full items-center justify-center gap-2 rounded-lg border border-gray-300 bg-white py-3 font-medium text-gray-800 active:scale-[0.98]">
            <Icon name="file-plus" /> Create PDF
          </button>
          <p className="mt-auto text-xs text-gray-500">Drag &amp; drop a PDF file or use Ctrl+O to open</p>
        </div>
        <div className="flex flex-col p-10">
          <h2 className="mb-4 flex items-center gap-2 text-lg font-semibold text-gray-800">
            <Icon name="clock" /> Recent Documents
          </h2>
          {recentFiles.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center text-gray-400">
              <Icon name="file-text" size={64} className="opacity-40" />
              <p className="mt-2 font-medium">No recent documents</p>
              <p className="text-sm">Files you open will appear here</p>
            </div>
          ) : (
            <ul data-testid="recent-list" className="max-h-[400px] space-y-1 overflow-y-auto">
              {recentFiles.map((entry) => (
                <li key={entry.path}>
                  <button type="button" onClick={() => onOpenRecent(entry.path)}
                    className="flex w-full items-center gap-3 rounded-lg p-2 text-left hover:bg-gray-50">
                    <span className="rounded-md bg-red-50 p-2 text-accent"><Icon name="file-text" /></span>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-semibold text-gray-800">{entry.name}</span>
                      <span className="block truncate text-xs text-gray-500" title={entry.path}>{entry.path}</span>
                    </span>
                    <span className="text-xs uppercase text-gray-400">
                      {new Date(entry.timestamp * 1000).toLocaleDateString()}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </div>
  );
}
