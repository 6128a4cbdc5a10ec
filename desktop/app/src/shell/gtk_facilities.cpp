// The shell's own facilities as the page calls them ("shell:service.operation"):
// every call is checked against the window's permission set first; then the
// native dialogs, reading picked files, opening with the system (GIO, which
// starts handlers from argument vectors), the self-updater, the version and
// the window's close.
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/bridge_protocol.h"
#include "shell/gtk_shell_internal.h"

namespace quira::app::shell {

namespace {

using json = nlohmann::json;

// Bounds on what a page may ask of a dialog or a read.
constexpr std::size_t kMaxFilters = 64;
// Counts accepted patterns per filter; skipped entries do not use up the limit.
constexpr std::size_t kMaxExtensions = 64;
// In bytes. Longer text is treated as absent, not cut short, so a path never turns into a
// different, shorter one.
constexpr std::size_t kMaxOptionText = 4096;
constexpr std::uintmax_t kMaxReadBytes = 256u << 20;

// A missing key, a wrong type and an overlong text all give "", so callers need only one test for
// empty.
std::string text_option(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  auto text = it->get<std::string>();
  return text.size() > kMaxOptionText ? std::string() : text;
}

bool flag_option(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// "pdf" -> "*.[pP][dD][fF]": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A wildcard character would widen the filter beyond a plain extension; the empty result
      // tells add_filters to skip this entry.
      return {};
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Malformed input is dropped without failing the call: a non-object entry ends the list but keeps
// the filters before it, while a bad extension is skipped on its own.
void add_filters(GtkFileChooser* chooser, const json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  std::size_t count = 0;
  for (const auto& entry : *filters) {
    if (++count > kMaxFilters || !entry.is_object()) break;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(entry, "name").c_str());
    auto extensions = entry.find("extensions");
    std::size_t added = 0;
    if (extensions != entry.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (added == kMaxExtensions || !extension.is_string()) continue;
        auto ext = extension.get<std::string>();
        if (ext.size() > kMaxOptionText) continue;
        // "*" alone means all files and must bypass any_case_pattern, which would refuse it as a
        // wildcard.
        std::string pattern = ext == "*" ? std::string("*") : any_case_pattern(ext);
        if (pattern.empty()) continue;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        ++added;
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An existing folder only sets where the dialog starts. Otherwise the path is split: "/tmp/a.pdf"
// starts in "/tmp", and a save proposes "a.pdf" even if no such file exists, while an open
// preselects it only when it does.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (save)
    gtk_file_chooser_set_current_name(chooser, name);
  else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
    gtk_file_chooser_set_filename(chooser, path.c_str());
  g_free(folder);
  g_free(name);
}

// What the response handler needs after show_dialog has returned. The weak pointer keeps an open
// dialog from prolonging the shell's life; the signal connection owns the record.
struct DialogRequest {
  std::weak_ptr<Shell> shell;
  ipc::Reply responder;
  bool multiple = false;
  bool folder = false;
};

// Answers the page's pending call and ends the dialog. Anything but an accept, or a shell that is
// gone, resolves with null rather than rejecting, so the page sees a cancelled dialog as a normal
// result.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  auto shell = request->shell.lock();
  json result = nullptr;
  if (shell && response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* item = names; item; item = item->next) {
      auto* name = static_cast<gchar*>(item->data);
      paths.emplace_back(name);
      // Recording the pick is what lets read_picked_file accept the path later; a name chosen in a
      // save dialog is recorded as a file too.
      if (request->folder)
        shell->picked.add_folder(name);
      else
        shell->picked.add_file(name);
    }
    g_slist_free_full(names, g_free);
    // The shape follows the request, not the number picked: with `multiple`, one file still
    // arrives as an array of one.
    if (request->multiple)
      result = paths;
    else if (!paths.empty())
      result = paths.front();
  }
  // File names are bytes and need not be UTF-8; without the replace handler dump would throw here,
  // inside a GTK callback.
  request->responder.resolve(result.dump(-1, ' ', false, json::error_handler_t::replace));
  // Destroying a native dialog does not release the reference gtk_file_chooser_native_new
  // returned, so the unref is needed as well.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

void show_dialog(Shell& shell, const json& args, bool save, ipc::Reply& responder) {
  // A save ignores `directory` and `multiple`, so it yields one path or null.
  bool folder = !save && flag_option(args, "directory");
  bool multiple = !save && flag_option(args, "multiple");
  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_option(args, "title");
  if (title.empty()) title = save ? "Save" : "Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), shell.window ? GTK_WINDOW(shell.window) : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  add_filters(chooser, args);
  set_default_path(chooser, text_option(args, "defaultPath"), save);
  // The responder is moved out here, so the caller must not answer through it afterwards;
  // on_dialog_response does that.
  auto request = std::make_unique<DialogRequest>(DialogRequest{shell.weak_from_this(), std::move(responder), multiple, folder});
  // The connection's destroy notify deletes the request when the handler is disconnected, so the
  // record is freed even if no response ever comes.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), request.release(),
                        [](gpointer data, GClosure*) { delete static_cast<DialogRequest*>(data); },
                        GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Checks run from permission to file type to size, all before the file is opened, so a refused
// file is never loaded. The bytes travel as a Base64 JSON string, a third larger than the file,
// which the bridge script decodes.
void read_picked_file(Shell& shell, const json& args, ipc::Reply& responder) {
  std::string path = text_option(args, "path");
  if (path.empty() || !shell.picked.may_read(path)) {
    responder.reject("forbidden path: " + path + " (only files picked in a dialog can be read)");
    return;
  }
  struct stat info {};
  // Folders, pipes and devices are refused; opening a pipe could block the interface.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    responder.reject("failed to read " + path + ": not a readable file");
    return;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxReadBytes) {
    responder.reject("failed to read " + path + ": larger than 256 MiB");
    return;
  }
  const auto limit = args.find("maxBytes");
  // The bridge script sends null when the page gave no limit; that, like a negative or fractional
  // number, leaves only the fixed bound. A file of exactly maxBytes passes.
  if (limit != args.end() && limit->is_number_unsigned() &&
      static_cast<std::uintmax_t>(info.st_size) > limit->get<std::uintmax_t>()) {
    responder.reject("file too large: " + path);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // This catches a failed open. An empty file sets the fail bit on `bytes`, not on `in`, so it
  // still resolves, with an empty string.
  if (!in && !in.eof()) {
    responder.reject("failed to read " + path);
    return;
  }
  std::string data = bytes.str();
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  // Base64 has no character that JSON must escape, so adding quotes is enough.
  std::string value = "\"";
  value += encoded;
  value += '"';
  g_free(encoded);
  responder.resolve(std::move(value));
}

// Web addresses and mail links go to the default browser or mail program;
// local files and folders (absolute paths that exist) to their default
// application. GIO starts the handler from an argument vector.
void open_with_system(const json& args, ipc::Reply& responder) {
  std::string target = text_option(args, "target");
  std::string uri;
  if (target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:")) {
    uri = target;
  } else if (g_path_is_absolute(target.c_str()) && g_file_test(target.c_str(), G_FILE_TEST_EXISTS)) {
    GFile* file = g_file_new_for_path(target.c_str());
    gchar* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  } else {
    responder.reject("Cannot open " + target + ": not a web address or an existing absolute path");
    return;
  }
  GError* error = nullptr;
  // Success means a handler was launched, not that it managed to show the target.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no application";
    g_clear_error(&error);
    responder.reject("Cannot open " + target + ": " + message);
    return;
  }
  responder.resolve("null");
}

}  // namespace

void Shell::run_updater(std::string_view operation, const std::string& name, ipc::Reply& responder) {
  if (operation == "check") {
    updater->check(std::move(responder));
  } else if (operation == "download_and_install") {
    // The responder goes to the updater, which settles the call later, while progress travels
    // separately as events. The bridge script subscribes to that event before sending this
    // operation, so early progress finds its listener.
    updater->download_and_install(std::move(responder), [shell = handle()](const std::string& event) {
      shell.emit(std::string(kUpdaterProgressEvent), event);
    });
  } else if (operation == "cancel") {
    updater->cancel();
    responder.resolve("null");
  } else {
    responder.reject("Command " + name + " not found");
  }
}

// Each branch answers the responder or passes it on, so a new branch must do the same or the
// page's promise stays pending. The permission check comes first, so a forbidden call is refused
// the same way whether or not the facility is switched on.
void Shell::run_facility(const FacilityName& facility, const std::string& name, const std::string& args_json,
                         ipc::Reply& responder) {
  if (!context.permissions.allows(facility.service, facility.operation, context.main_window().label,
                                  CallOrigin::Local)) {
    responder.reject("Command " + name + " not allowed from this origin");
    return;
  }
  json args = json::parse(args_json, nullptr, false);
  // Text that does not parse, or is not an object, counts as no arguments; the helpers can then
  // call find without checking the type.
  if (!args.is_object()) args = json::object();
  const auto& [service, operation] = facility;
  if (service == "event" && (operation == "listen" || operation == "unlisten")) {
    // Nothing to register here: the bridge script keeps the listeners itself and event_script
    // addresses the page as a whole.
    responder.resolve("null");
  } else if (service == "app" && operation == "version") {
    responder.resolve(json(std::string(context.config.version)).dump());
  } else if (service == "dialog" && builder.dialogs && (operation == "open" || operation == "save")) {
    // With builder.dialogs off, the call falls through to "not found", just like an unknown name;
    // the other switches work alike.
    show_dialog(*this, args, operation == "save", responder);
  } else if (service == "fs" && builder.read_picked && operation == "read_file") {
    read_picked_file(*this, args, responder);
  } else if (service == "opener" && builder.open_with_system && operation == "open") {
    open_with_system(args, responder);
  } else if (service == "updater" && updater) {
    run_updater(operation, name, responder);
  } else if (service == "process" && builder.process_control && operation == "restart") {
    // Answered before the restart is requested, since the page may not be there to receive a reply
    // afterwards.
    responder.resolve("null");
    handle().restart();
  } else if (service == "window" && (operation == "close" || operation == "destroy")) {
    responder.resolve("null");
    // The reply goes first because destroying the window takes the page with it.
    if (window) gtk_widget_destroy(window);
  } else {
    responder.reject("Command " + name + " not found");
  }
}

}  // namespace quira::app::shell
