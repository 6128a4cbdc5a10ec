// The session record shared by every command. The command surface knows only
// its name: it holds the one registered instance and hands commands a shared
// reference to it; the fields and their locks belong to the session.
#pragma once

namespace quira::app {

struct AppState {};

}  // namespace quira::app
