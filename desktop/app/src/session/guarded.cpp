/*
 * Logs the warning for a poisoned lock that is taken over.
 */
#include "session/guarded.h"

#include "session/log.h"

namespace quira::app {

void warn_recovering_poisoned_lock() { log::warn(log::kCommandsTarget, "Recovering poisoned lock"); }

}  // namespace quira::app
