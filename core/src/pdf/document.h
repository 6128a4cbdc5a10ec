// The open PDF in memory: the object table, trailer, catalog id, version and
// the next free object number, with the primitive table operations, the
// document-information entries and the page tree. Reading and writing files,
// encryption and the higher editors live in their own modules; operations of
// other subsystems are free functions that take a Document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/change_record.h"
#include "pdf/deferred_reads.h"
#include "pdf/error.h"
#include "pdf/object.h"
#include "pdf/page_info.h"
#include "pdf/parsed_pdf.h"

namespace quira {

struct SourceFile;
struct EncryptionConfig;
struct Protection;

// How a save made its bytes. SignaturesLost: the opened file's signatures
// were intact but no update could be appended, so the full rewrite has
// invalidated them; the application should tell the user.
enum class SaveMode { Unchanged, IncrementalUpdate, FullRewrite, SignaturesLost };

// A node of a page tree as readers take it: /Type /Pages, or a dictionary
// with /Kids that is no /Type /Page (writers and damage drop the /Type).
bool is_page_tree_node(const PdfObject& object);

struct SaveResult {
  Bytes bytes;
  SaveMode mode = SaveMode::FullRewrite;
};

// A save as the opened file's bytes, shared with the document's record of
// them rather than copied, followed by what the save adds. A full rewrite
// has no head; an unchanged file no tail.
struct SavePieces {
  std::shared_ptr<const Bytes> head;
  Bytes tail;
  SaveMode mode = SaveMode::FullRewrite;
};

class Document {
 public:
  Document() = default;
  Document(const Document&) = default;
  Document(Document&&) = default;
  // Assigning over a recording document records the whole state it replaces.
  Document& operator=(const Document& other);
  Document& operator=(Document&& other);

  // Document::new of the object model: an empty page tree (1 0) under a
  // catalog (2 0); next_id is 3.
  static Document create();

  // Opening a file: the guarded read, its unguarded body, and the builder
  // from the reader's result.
  static Document from_bytes(ByteView bytes);
  // The same, keeping the bytes themselves (not a copy) as the record of a
  // signed file, so that a large signed file is held once.
  static Document from_bytes(std::shared_ptr<const Bytes> bytes);
  // The file at `path`, its streams' bytes left there and read when wanted
  // (a signed file's record still copies the whole file). Saving over the
  // same path is safe: the open file is the one that was read.
  static Document from_file(const std::filesystem::path& path);
  static Document parse_bytes(ByteView bytes);
  static Document from_parsed(ParsedPdf parsed);
  static Document from_bytes_first_page(ByteView bytes);
  static bool is_linearized_quick(ByteView bytes);
  // The catalog of a table: the trailer's /Root when it names an object of
  // the table, else the first /Type /Catalog dictionary in id order, else
  // the first dictionary whose /Pages names a page tree node (a /Type lost).
  static std::optional<ObjectId> find_catalog(const ObjectTable& objects, const Dictionary& trailer);
  // A lost catalog's stand-in: a new catalog over the page tree root that
  // survives (the /Pages node no other node lists as a kid, the largest
  // /Count first), stored under next_id (which moves on), with a warning.
  // Nothing when no /Pages node is left.
  static std::optional<ObjectId> synthesize_catalog(ObjectTable& objects, std::uint64_t& next_id);

  // Serialising (guarded) and saving: save writes a temporary file beside
  // the target and renames it over the target.
  Bytes to_bytes() const;
  // to_bytes().size(), without holding a full rewrite's bytes.
  std::uint64_t serialised_size() const;
  // The full rewrite with objects in object streams and a cross-reference
  // stream (header at least 1.5): smaller, for the optimiser's output.
  Bytes to_packed_bytes() const;
  SaveMode save(const std::filesystem::path& path) const;
  // The save policy behind both: the opened bytes unchanged, an appended
  // incremental update, or the full rewrite.
  SaveResult write_bytes() const;
  // The same policy without joining an appended update to the opened bytes.
  SavePieces write_pieces() const;
  // After building from file bytes: keeps a record of a signed, unencrypted
  // file so that saves can append to it. Never fails.
  void record_source(ByteView bytes);
  void record_source(std::shared_ptr<const Bytes> bytes);
  // The table a full rewrite walks, in id order: every object read, except
  // that a stream held as plain Flate whose decoding still waits comes as
  // the file had it, which writes the same bytes as its decoded form would,
  // with no inflate and deflate of what the edits left alone. What waits is
  // settled here, so the walk itself takes no lock.
  const ObjectTable& objects_to_write() const;
  // Signature dictionaries that carry a signature, ascending.
  std::vector<ObjectId> signed_signature_ids() const;

  // ---- object table ----
  // Every access hands out objects as a full read at open gives them: a
  // stream whose decoding the open deferred is decoded here first, an object
  // of an object stream parsed (the whole table for the two whole-table
  // accessors).
  const ObjectTable& objects() const;
  // Streams whose decoding, and objects whose parsing, waits for first use.
  std::size_t streams_waiting() const { return deferred_.streams_waiting(); }
  std::size_t objects_waiting() const { return deferred_.objects_waiting(); }
  // Bytes the table's streams hold in memory of their own: a stream's bytes
  // left in the opened file, or shared with the bytes it was opened from,
  // count nothing. Reads nothing.
  std::uint64_t stream_bytes_held() const;
  // Whole-table access for readers and rewriters; drops every cached view.
  ObjectTable& objects_mut();
  const PdfObject* get_object(ObjectId id) const;
  // The pointer is for changes made before the next call on this document.
  PdfObject* get_object_mut(ObjectId id);
  void set_object(ObjectId id, PdfObject object);
  bool remove_object(ObjectId id);
  // Takes next_id (generation 0), stores the object there and returns the id.
  ObjectId add_object(PdfObject object);

  const PdfObject& resolve_id(ObjectId id) const;
  const PdfObject& resolve(const PdfObject& object) const;
  static const PdfObject& shared_null();

  // ---- stream decoding (defined in content/page_content.cpp) ----
  // None of these fails: a value that is no stream, or a filter chain that
  // fails anywhere, reads as no bytes.
  // The decoded bytes of a stream, or of what a reference resolves to.
  Bytes decompress_stream(const PdfObject& object) const;
  // The data through the dictionary's /Filter chain with its /DecodeParms.
  Bytes decompress_stream_if_needed(const Dictionary& dict, ByteView data) const;
  // A page's /Contents joined: each element of an array followed by LF.
  Bytes collect_stream_data(const PdfObject& contents) const;

  ObjectId root() const { return root_; }
  void set_root(ObjectId id);

  // ---- document information ----
  const PdfObject* info() const;
  std::optional<std::string> title() const;
  std::optional<std::string> author() const;
  // Stores UTF-8 text as a PDF text string (text::encode_pdf_text).
  void set_info(std::string_view key, std::string_view value);

  // ---- page tree ----
  std::pair<ObjectId, const PdfObject*> pages_dict() const;
  // Reading order. Cached: the cache is dropped whenever an object that the
  // last walk looked at (or looked for) changes, so it is never stale.
  const std::vector<ObjectId>& collect_page_refs() const;
  void walk_page_tree_with_id(ObjectId id, const PdfObject& node, std::vector<ObjectId>& out) const;
  std::size_t page_count() const { return collect_page_refs().size(); }
  ObjectId add_page(double width, double height);
  void remove_page(std::size_t index);
  page::PageInfo page_info(std::size_t index) const;
  std::string extract_text(std::size_t index) const;
  void validate_for_display() const;
  // The page's id, or InvalidPageIndex.
  ObjectId page_id(std::size_t index) const;

  // ---- standard security handler (pdf/encryption.h) ----
  // True when the trailer has /Encrypt, whatever its value.
  bool is_encrypted() const;
  // Deciphers the document in place with the user or owner password and
  // returns the permission word; on failure the document is unchanged.
  std::uint32_t decrypt(std::string_view password);
  // What every open does before asking for a password: an encrypted
  // document is deciphered with the empty user password, which most
  // "protected" files (restricting only printing or copying) carry; the
  // permission word is kept as decrypt keeps it. True when the document is
  // readable now (also when it was never encrypted); false when a password
  // is still required (for any failure of decrypt), the document then
  // unchanged.
  bool try_empty_password();
  // Enciphers the document in place for saving; fails on an encrypted one.
  void encrypt(const EncryptionConfig& config);

  // ---- kept protection ----
  // A document deciphered by decrypt keeps its handler: every save and
  // to_bytes enciphers the output again with the same keys, so the file
  // keeps its passwords and permission word, until the protection is
  // replaced or removed. The objects in memory stay plain.
  bool is_protected() const { return protection_ != nullptr; }
  const std::shared_ptr<const Protection>& protection() const { return protection_; }
  // Carries a protection over (a restored snapshot, a decrypted copy).
  void set_protection(std::shared_ptr<const Protection> protection);
  // Later saves are enciphered under new keys made from the config's
  // passwords, whatever protected them before.
  void protect(const EncryptionConfig& config);
  // Later saves are plain; the permission word goes with the protection.
  void remove_protection();
  // Whether the password is the protection's user or owner password.
  bool protection_accepts(std::string_view password) const;
  // Whether it is the protection's owner password, which alone may lift
  // the restrictions of the permission word.
  bool protection_accepts_owner(std::string_view password) const;
  // The bytes a save writes, never enciphered: for what reads the plain
  // document (fingerprints, print jobs, bytes handed to another process).
  Bytes to_plain_bytes() const;

  // ---- recording changes (defined in document_changes.cpp) ----
  // From now on every change keeps the value it replaces; what was recorded
  // before is dropped. Copies and moves of the document do not record.
  void start_recording();
  bool is_recording() const { return recorder_.active() != nullptr; }
  // The way back to the state recording last began in (or the last take);
  // recording goes on afresh. Empty when the document is not recording.
  ChangeRecord take_changes();
  // Puts back the state a record leads to, when the document stands where
  // the record was taken. While recording, what it replaces is recorded, so
  // the next take_changes is the way forward again.
  void restore(ChangeRecord record);
  // Moves on with every change of the object table or the root, and never
  // comes back to an earlier value: what a reader took from the document
  // still holds while the revision it read at does.
  std::uint64_t revision() const { return revision_; }

  // ---- fields of the record ----
  std::optional<LinearizationInfo> linearization;
  std::string version = "1.7";
  std::optional<std::uint32_t> permissions;
  Dictionary trailer;
  std::uint64_t next_id = 1;
  std::shared_ptr<const SourceFile> source;
  // Full rewrites put objects in object streams indexed by a
  // cross-reference stream (as to_packed_bytes does): set by the optimiser.
  bool pack_objects = false;

 private:
  // What the page walk reads of one object. The cached page list stands as
  // long as every object the walk looked at (or looked for) shows the same
  // view, so edits to page contents keep it while tree edits drop it.
  struct PageTreeView {
    bool present = false;
    bool dict_like = false;
    PdfObject type, kids, pages;
    friend bool operator==(const PageTreeView&, const PageTreeView&) = default;
  };
  using WatchedObjects = std::unordered_map<ObjectId, PageTreeView>;
  struct PageCache {
    bool valid = false;
    std::vector<ObjectId> pages;
    WatchedObjects watched;
    std::vector<ObjectId> touched;  // watched objects handed out for change since the walk
  };

  void drop_opened_encryption_dict();
  DocumentHeader header() const;
  void restore_header(DocumentHeader header);
  // Keeps the value an object has before its first change in this record.
  void note_change(ObjectId id);
  // Keeps the whole document before a change that replaces its table.
  void note_whole_change();
  void assign_fields(Document&& other);

  PageTreeView page_tree_view(ObjectId id) const;
  void watch(WatchedObjects* watched, ObjectId id) const;
  std::pair<ObjectId, const PdfObject*> find_pages_root(WatchedObjects* watched) const;
  void touch(ObjectId id);
  std::vector<ObjectId> parent_chain(ObjectId root_id, ObjectId page) const;
  void walk_page_tree(ObjectId id, const PdfObject& node, std::vector<ObjectId>& out,
                      WatchedObjects* watched) const;

  // Mutable: handing a deferred stream or object out reads it in place.
  mutable ObjectTable objects_;
  DeferredReads deferred_;
  std::shared_ptr<const Protection> protection_;
  ObjectId root_{};
  mutable PageCache page_cache_;
  // Not a state of the document: assign_fields leaves it alone.
  ChangeRecorder recorder_;
  std::uint64_t revision_ = 0;
};

}  // namespace quira
