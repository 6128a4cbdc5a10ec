// The system's side of sending a file by e-mail on Linux: showing the file
// in the file manager (the FileManager1 D-Bus service, else the folder
// opened with the URL opener), a new message with the file attached
// through xdg-email, and, where that fails, an unsent draft (.eml) beside
// the file opened with the URL opener. What to send and the mailto: link
// of last resort are the caller's.
#pragma once

#include <chrono>
#include <string>

#include "pdf/object.h"

namespace quira::app::mail {

// How long xdg-email or the opener of a draft may take to hand the message
// to the mail program.
inline constexpr std::chrono::seconds kMailProgramTimeout{60};

struct MailMessage {
  std::string recipient;  // one address, checked by the caller
  std::string subject;
  std::string body;
  std::string attachment;  // the path of a PDF file
};

// Asks the file manager to show the file; false, logged, when neither way
// could be started. Never waits for a program.
bool reveal(const std::string& path);

// `xdg-email --utf8 [--subject S] [--body B] --attach FILE RECIPIENT`, an
// empty subject or body left out (xdg-email refuses them); true when it
// exited with success.
bool compose(const MailMessage& message);

// An RFC 5322 message marked unsent (X-Unsent: 1): the subject as RFC 2047
// UTF-8 words (line breaks in it become blanks, so it can add no header),
// the body as UTF-8 text, the PDF as application/pdf under the file's
// name, all base64-encoded, lines ending in CRLF.
std::string build_draft(const MailMessage& message, ByteView pdf);

// Writes the draft as "{stem}.eml" beside the attachment ("{stem}-2.eml"
// and on when taken) and opens it, waiting for the opener; true when that
// exited with success. A draft that could not be opened is removed.
bool open_draft(const MailMessage& message);

}  // namespace quira::app::mail
