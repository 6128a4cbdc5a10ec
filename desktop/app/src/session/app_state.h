// The one session record shared by every command: the active document and
// what belongs to it, the inactive tabs, the comparison document, the flags,
// the application handle and the undo-group state. Each field has its own
// lock (or is an atomic flag); fields that jobs outliving a command use are
// held through shared handles the jobs copy. The rules live with the
// operations that change the fields (tabs, opening, undo, saving, rendering).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_source.h"
#include "cloud/token_store.h"
#include "ipc/app_handle.h"
#include "ocr_runtime/ocr_system.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "session/guarded.h"
#include "session/page_text_cache.h"
#include "session/render_cache.h"

namespace quira::app {

// A file-open request the operating system handed over: "open", "combine"
// or "convert", and the paths in the order given.
struct StartupPayload {
  std::string action;
  std::vector<std::string> paths;
  friend bool operator==(const StartupPayload&, const StartupPayload&) = default;
};

// One image signature placed on the active document in this run.
struct VisualSignatureRecord {
  std::string signer_name;
  std::vector<std::uint64_t> page_indices;
  std::string time;
  friend bool operator==(const VisualSignatureRecord&, const VisualSignatureRecord&) = default;
};

struct UndoGroup {
  std::uint32_t depth = 0;
  bool captured = false;
};

// An undo or redo entry: the way from the state after it to the state it
// stands for (pdf/change_record.h), so each holds only what its step changed.
// Each entry is relative to the next newer one, the newest to the document.
using SnapshotStack = std::vector<ChangeRecord>;

// An inactive tab: its document itself, moved out of the live fields, so
// that storing or restoring a tab costs nothing in the document's size and
// never reads its file. The protection and permission word stay on the
// document for its later saves. The cloud origin and the header-and-footer
// flag travel with the tab, so that saving one tab never uploads over
// another's file.
struct TabSnapshot {
  std::optional<Document> doc;  // none when the tab had no document
  std::optional<std::string> file_path;
  // The listing, read when the tab was stored: get_tabs reads no document.
  std::optional<std::string> title;
  std::uint64_t page_count = 0;
  SnapshotStack undo_stack;
  SnapshotStack redo_stack;
  std::vector<VisualSignatureRecord> visual_signatures;
  bool dirty = false;
  std::optional<CloudSource> cloud_source;
  std::optional<std::uint64_t> header_footer_added;  // as in AppState
  std::uint64_t generation = 0;  // the live document's, when it was stored
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T>
Shared<T> make_shared_guarded(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Closed from the moment a save is prepared until its job has serialised
// the document: tab operations wait for it to open, so a save always writes
// the document that was active when it was asked for.
class SaveSnapshotGate {
 public:
  void close();
  void open();
  void wait_open();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
};

struct AppState {
  Shared<std::optional<StartupPayload>> startup = make_shared_guarded<std::optional<StartupPayload>>();
  Shared<std::optional<Document>> doc = make_shared_guarded<std::optional<Document>>();
  Shared<std::optional<std::string>> file_path = make_shared_guarded<std::optional<std::string>>();
  Shared<std::vector<VisualSignatureRecord>> visual_signatures =
      make_shared_guarded<std::vector<VisualSignatureRecord>>();
  Shared<RenderCache> render_cache = make_shared_guarded<RenderCache>();
  Shared<SnapshotStack> undo_stack = make_shared_guarded<SnapshotStack>();
  Shared<SnapshotStack> redo_stack = make_shared_guarded<SnapshotStack>();
  Guarded<std::map<std::string, TabSnapshot>> tabs;
  Guarded<std::vector<std::string>> tab_order;
  Guarded<std::optional<std::string>> active_tab;
  Guarded<std::uint64_t> tab_counter{1};
  Shared<std::optional<Document>> compare_doc = make_shared_guarded<std::optional<Document>>();
  Shared<std::optional<std::string>> compare_path = make_shared_guarded<std::optional<std::string>>();
  Shared<RenderCache> compare_render_cache = make_shared_guarded<RenderCache>();
  // Page texts of both sides of the comparison, and the comparison
  // document's identity, readable while a render holds `compare_doc`.
  Guarded<PageTextCache> compare_texts;
  // The document's generation right after headers or footers were added;
  // none since the last undo.
  Shared<std::optional<std::uint64_t>> header_footer_added =
      make_shared_guarded<std::optional<std::uint64_t>>(std::nullopt);
  SharedFlag ocr_cancel = std::make_shared<std::atomic<bool>>(false);
  // The stop request of the file batches: set by cancel_batch, cleared when
  // a batch starts, read before each file and each page.
  SharedFlag batch_cancel = std::make_shared<std::atomic<bool>>(false);
  // The stop request of a running capture (a scan, a web page): set by
  // cancel_capture, cleared when a capture starts, read by its child process.
  SharedFlag capture_cancel = std::make_shared<std::atomic<bool>>(false);
  Shared<std::optional<CloudSource>> cloud_source = make_shared_guarded<std::optional<CloudSource>>();
  SharedFlag busy = std::make_shared<std::atomic<bool>>(false);
  SharedFlag dirty = std::make_shared<std::atomic<bool>>(false);
  Guarded<std::optional<ipc::AppHandle>> app_handle;
  Guarded<UndoGroup> undo_group;
  // Whether the user picked this path in this run's native open dialog;
  // set by the shell or the test host, none answers no. Loading a PKCS#11
  // module outside the installed ones asks it.
  Guarded<std::function<bool(const std::string&)>> picked_in_dialog;

  // Not fields of the record either.
  // Serialises the tab operations, which move a document between the live
  // fields and `tabs` in several steps, since a progressive open installs
  // its tab from a worker while the main thread may be switching. Renders
  // never take it; a save takes it only to clear the dirty flag it owns.
  std::mutex tab_transitions;
  SaveSnapshotGate save_snapshot;
  // The cloud drives' hosts, tokens and cache folder for opening and
  // uploading cloud documents; tests point it at a fake.
  std::function<cloud_oauth::CloudEnv()> cloud_env = cloud_oauth::CloudEnv::from_environment;
  // The machine as the OCR engine choice sees it; tests put a stand-in here.
  const ocr_runtime::OcrSystem* ocr_system = &ocr_runtime::linux_ocr_system();
  // Which state of which document `doc` holds: a number no other state of
  // any document in this process has had, changed only under the `doc`
  // lock (see new_generation). A save compares it with the state it wrote.
  std::atomic<std::uint64_t> doc_generation{0};
  std::atomic<std::uint64_t> generations_issued{0};
};

// Stores the handle through which "document-changed" is sent, replacing any.
void attach_app_handle(AppState& state, ipc::AppHandle handle);
// Depth 0, nothing captured.
void reset_undo_group(AppState& state);
// Gives the live document a new state number; the caller holds `doc`.
std::uint64_t new_generation(AppState& state);

}  // namespace quira::app
