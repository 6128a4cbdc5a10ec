// The signatures of the open document for the signatures panel: the
// digital ones as the file declares them, each with the result of our own
// check of its digest and signature, then the image signatures placed in
// this session.
#pragma once

#include "ipc/json_fwd.h"
#include "session/app_state.h"

namespace quira::app::signature_listing {

// "No document open" when there is none (all three).
ipc::Json get_signatures(AppState& state);
bool has_signatures(AppState& state);
bool has_any_signatures(AppState& state);

}  // namespace quira::app::signature_listing
