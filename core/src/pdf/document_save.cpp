// Saving a Document: the save policy (opened bytes, appended update or full
// rewrite), the source record kept for it, and the crash-safe file write.
#include "pdf/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cerrno>

#include <fmt/format.h>

#include "pdf/diag.h"
#include "pdf/source_file.h"
#include "pdf/writer.h"

namespace quira {

namespace {

constexpr std::string_view kWarnTarget = "quira_core::writer";
// Attempts at a fresh temporary name before giving up on the folder.
constexpr int kTempNameAttempts = 100;

bool is_signed_signature(const PdfObject& object) {
  const Dictionary* dict = object.dict_if();
  if (!dict) return false;
  const PdfObject* type = dict->get("Type");
  const PdfObject* range = dict->get("ByteRange");
  const PdfObject* contents = dict->get("Contents");
  if (!type || !type->is_name("Sig") || !range || !contents) return false;
  const auto* elements = range->array_if();
  const std::string* signature = contents->string_if();
  if (!elements || elements->size() != 4 || !signature) return false;
  return signature->find_first_not_of('\0') != std::string::npos;
}

// Writes a fresh file beside the target, forces it to disk and renames it
// over the target, so that a crash or a full disk leaves either the old
// file or the new one, never a mix. The target's permissions are kept.
void replace_file(const std::filesystem::path& path, const std::function<void(const Writer::Emit&)>& fill) {
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;  // save through the link, not over it
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  struct stat existing {};
  const bool existed = ::stat(target.c_str(), &existing) == 0;

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    temp = folder / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw PdfError::io_errno(errno);
  }
  if (fd < 0) throw PdfError::io_errno(EEXIST);

  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw PdfError::io_errno(error);
  };
  auto write_all = [&](ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw PdfError::io_errno(errno);
      if (n == 0) throw PdfError::io_errno(EIO);
      done += static_cast<std::size_t>(n);
    }
  };
  try {
    fill(write_all);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (existed) (void)::fchmod(fd, existing.st_mode & 07777);
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw PdfError::io_errno(error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw PdfError::io_errno(error);
  }
  // The rename itself reaches the disk with the folder's entry.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

const ObjectTable& Document::objects_to_write() const {
  deferred_.settle_for_writing(objects_);
  return objects_;
}

std::vector<ObjectId> Document::signed_signature_ids() const {
  std::vector<ObjectId> ids;
  // Signatures are dictionaries: looking for them decodes no stream, and
  // parses only the waiting objects that could be one.
  deferred_.settle_holding("ByteRange", objects_);
  for (const auto& [id, object] : objects_)
    if (is_signed_signature(object)) ids.push_back(id);
  return ids;
}

namespace {

// Keeps the record of a signed, unencrypted file; `bytes` is a view of the
// file or the shared file itself.
template <class FileBytes>
void record_signed_source(Document& doc, FileBytes&& bytes) {
  if (doc.trailer.contains("Encrypt")) return;
  std::vector<ObjectId> signed_ids = doc.signed_signature_ids();
  if (signed_ids.empty()) return;
  try {
    doc.source = std::make_shared<const SourceFile>(
        SourceFile::capture(std::forward<FileBytes>(bytes), doc.objects_to_write(), std::move(signed_ids)));
  } catch (const std::exception& e) {
    diag::warn(kWarnTarget, fmt::format("the opened file is not kept for incremental saving: {}", e.what()));
  }
}

}  // namespace

void Document::record_source(ByteView bytes) { record_signed_source(*this, bytes); }

void Document::record_source(std::shared_ptr<const Bytes> bytes) {
  record_signed_source(*this, std::move(bytes));
}

SaveResult Document::write_bytes() const {
  SavePieces pieces = write_pieces();
  if (!pieces.head) return {std::move(pieces.tail), pieces.mode};
  Bytes out;
  out.reserve(pieces.head->size() + pieces.tail.size());
  out.assign(pieces.head->begin(), pieces.head->end());
  out.insert(out.end(), pieces.tail.begin(), pieces.tail.end());
  return {std::move(out), pieces.mode};
}

namespace {

// The save policy's answer when it keeps the opened bytes (unchanged, or
// with an update appended); nothing when the file is to be rewritten in
// full, `mode` then telling whether signatures are lost by it.
std::optional<SavePieces> pieces_keeping_source(const Document& doc, SaveMode& mode) {
  const std::shared_ptr<const SourceFile>& source = doc.source;
  if (!source) return std::nullopt;
  // The table as a save writes it: what waits to be inflated stays so.
  const ObjectTable& objects = doc.objects_to_write();
  if (!source->signatures_intact(objects)) return std::nullopt;
  Changes changes = source->changes(objects);
  if (changes.changed.empty() && changes.deleted.empty())
    return SavePieces{source->bytes, {}, SaveMode::Unchanged};
  try {
    return SavePieces{source->bytes,
                      Writer(doc).write_update_tail(*source->bytes, changes.changed, changes.deleted,
                                                    source->last_xref_is_stream),
                      SaveMode::IncrementalUpdate};
  } catch (const PdfError& e) {
    // Saving still succeeds, but the user must learn that the signatures
    // are gone: warned here, and told by the mode.
    diag::warn(kWarnTarget, fmt::format("could not append an incremental update ({}); the file is rewritten "
                                        "in full and its signatures no longer verify",
                                        e.message()));
    mode = SaveMode::SignaturesLost;
    return std::nullopt;
  }
}

}  // namespace

SavePieces Document::write_pieces() const {
  SaveMode mode = SaveMode::FullRewrite;
  if (std::optional<SavePieces> kept = pieces_keeping_source(*this, mode)) return std::move(*kept);
  const Writer writer(*this);
  return {nullptr, pack_objects ? writer.write_packed() : writer.write(), mode};
}

Bytes Document::to_plain_bytes() const {
  if (!protection_) return to_bytes();
  return error::catch_pdf("save", [&] { return Writer(*this, Writer::Output::Plain).write(); });
}

Bytes Document::to_bytes() const {
  return error::catch_pdf("save", [&] { return write_bytes().bytes; });
}

std::uint64_t Document::serialised_size() const {
  return error::catch_pdf("save", [&]() -> std::uint64_t {
    // A kept signed file's save is its own bytes and perhaps an update: rare, and measured as made.
    if (source && source->signatures_intact(objects_to_write())) return write_bytes().bytes.size();
    if (pack_objects) {
      std::uint64_t size = 0;
      Writer(*this).write_packed_to([&](ByteView piece) { size += piece.size(); });
      return size;
    }
    return Writer(*this).written_size();
  });
}

Bytes Document::to_packed_bytes() const {
  return error::catch_pdf("save", [&] { return Writer(*this).write_packed(); });
}

SaveMode Document::save(const std::filesystem::path& path) const {
  SaveMode mode = SaveMode::FullRewrite;
  const std::optional<SavePieces> kept = error::catch_pdf("save", [&] { return pieces_keeping_source(*this, mode); });
  // A full rewrite goes to the file as it is made, never held whole.
  replace_file(path, [&](const Writer::Emit& emit) {
    if (!kept && pack_objects) return error::catch_pdf("save", [&] { Writer(*this).write_packed_to(emit); });
    if (!kept) return error::catch_pdf("save", [&] { Writer(*this).write_to(emit); });
    if (kept->head) emit(*kept->head);
    emit(kept->tail);
  });
  return kept ? kept->mode : mode;
}

}  // namespace quira
