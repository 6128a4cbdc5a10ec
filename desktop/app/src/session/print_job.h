// The print job of the open document: the chosen pages (or all of them)
// written unencrypted to a private file claimed for this job, handed to lp,
// and the file removed once lp has returned. The document lock is held only
// while the file's bytes are made.
#pragma once

#include <string>

#include "print/printing.h"
#include "session/app_state.h"

namespace quira::app {

inline constexpr std::uint16_t kMaxPrintCopies = 99;

// "printing" once lp has taken the job; fails with the job's or lp's text.
std::string print_pdf_job(AppState& state, print::PrintJobOptions options);

}  // namespace quira::app
