// The Linux shell: a GtkApplication (unique on the session bus) with one
// window holding a WebKitGTK web view, the app scheme served from the
// embedded store, and the bridge between page and command handler.
#include "shell/shell.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

#include "pdf/text_string.h"
#include "shell/bridge_protocol.h"
#include "shell/context_thread.h"
#include "shell/gtk_shell_internal.h"
#include "update/install.h"

namespace quira::app::shell {

// ---- the handle ----------------------------------------------------------

void on_main_thread(std::function<void()> fn) {
  auto job = std::make_unique<std::function<void()>>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool ShellHandle::emit(const std::string& name, const std::string& payload_json) const {
  if (shell_.expired()) return false;
  on_main_thread([weak = shell_, name, payload_json] {
    if (auto shell = weak.lock()) shell->deliver_event(name, payload_json);
  });
  return true;
}

void ShellHandle::exit(int code) const {
  on_main_thread([weak = shell_, code] {
    if (auto shell = weak.lock()) shell->request_exit(code);
  });
}

void ShellHandle::restart() const {
  on_main_thread([weak = shell_] {
    if (auto shell = weak.lock()) {
      shell->restart_requested = true;
      g_application_quit(G_APPLICATION(shell->app));
    }
  });
}

int ShellHandle::open_window_count() const {
  auto shell = shell_.lock();
  return shell && shell->app ? static_cast<int>(g_list_length(gtk_application_get_windows(shell->app))) : 0;
}

bool ShellHandle::was_picked(const std::string& path) const {
  auto shell = shell_.lock();
  return shell && shell->picked.may_read(path);
}

ShellBuilder& ShellBuilder::single_instance(HandoverCallback callback) {
  handover = std::move(callback);
  return *this;
}
ShellBuilder& ShellBuilder::file_dialogs() { return dialogs = true, *this; }
ShellBuilder& ShellBuilder::opener() { return open_with_system = true, *this; }
ShellBuilder& ShellBuilder::file_reading() { return read_picked = true, *this; }
ShellBuilder& ShellBuilder::updater() { return self_update = true, *this; }
ShellBuilder& ShellBuilder::process() { return process_control = true, *this; }
ShellBuilder& ShellBuilder::images(ImageSource source) {
  image_source = std::move(source);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupStep step) {
  setup_step = std::move(step);
  return *this;
}
ShellBuilder& ShellBuilder::commands(CommandHandler handler) {
  command_handler = std::move(handler);
  return *this;
}

// ---- the page ----------------------------------------------------------------

bool Shell::page_is_ours() const {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && is_app_uri(uri);
}

void Shell::deliver_event(const std::string& name, const std::string& payload_json) {
  if (!page_is_ours()) return;
  std::string script = event_script(name, payload_json);
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Shell::request_exit(std::optional<int> code) {
  bool held = on_event && on_event(handle(), RunEvent{RunEventKind::ExitRequested, code, {}});
  if (held) return;
  exit_code = code.value_or(0);
  g_application_quit(G_APPLICATION(app));
}

namespace {

std::string not_allowed(const std::string& name) { return "Command " + name + " not allowed from this origin"; }

// The reply object lives on the main thread; answers from any thread go there.
void answer(WebKitScriptMessageReply* reply, JSCContext* js, std::string body) {
  on_main_thread([reply, js, body = std::move(body)] {
    JSCValue* value = jsc_value_new_string(js, body.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

ipc::Reply reply_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return ipc::Reply([reply, js](std::string value) { answer(reply, js, resolve_reply(value)); },
                    [reply, js](std::string error) { answer(reply, js, reject_reply(error)); });
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  ipc::Reply responder = reply_for(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    responder.reject("IPC message is not a JSON object");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  auto parsed = parse_page_message(raw ? raw : "");
  g_free(raw);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    responder.reject(*error);
    return TRUE;
  }
  auto& message = std::get<PageMessage>(parsed);
  // Only the app's own pages reach native code; the navigation policy keeps
  // every frame on them, and this is checked again at each call.
  if (!shell->page_is_ours()) {
    responder.reject(not_allowed(message.name));
    return TRUE;
  }
  if (message.name.starts_with(kFacilityPrefix)) {
    auto facility = parse_facility_name(message.name);
    if (!facility) {
      responder.reject(not_allowed(message.name));
      return TRUE;
    }
    shell->run_facility(*facility, message.name, message.args_json, responder);
    return TRUE;
  }
  if (!shell->builder.command_handler) {
    responder.reject("Command " + message.name + " not found");
    return TRUE;
  }
  shell->builder.command_handler(ipc::Call{message.name, ipc::Payload::json(std::move(message.args_json)),
                                           std::string(shell->context.main_window().label),
                                           std::move(responder)});
  return TRUE;
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// `bytes` is taken over.
void finish_request(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime_type, const std::string& csp) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, so they carry the type as well.
  soup_message_headers_append(headers, "Content-Type", mime_type);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_image(Shell& shell, WebKitURISchemeRequest* request, std::string rest) {
  g_object_ref(request);
  shell.builder.image_source(std::move(rest), [request, csp = shell.csp](std::variant<Bytes, std::string> result) {
    auto png = std::make_shared<std::variant<Bytes, std::string>>(std::move(result));
    on_main_thread([request, csp, png] {
      if (auto* bytes = std::get_if<Bytes>(png.get())) {
        auto* kept = new Bytes(std::move(*bytes));
        GBytes* body = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                                  [](gpointer data) { delete static_cast<Bytes*>(data); }, kept);
        finish_request(request, body, "image/png", csp);
      } else {
        fail_request(request, std::get<std::string>(*png).c_str());
      }
      g_object_unref(request);
    });
  });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) return fail_request(request, "not found");
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with(kImagePathPrefix) && shell->builder.image_source)
    return serve_image(*shell, request, std::string(path.substr(kImagePathPrefix.size())));
  std::optional<ServedAsset> asset = serve_asset(shell->context.assets, path);
  if (!asset) return fail_request(request, "not found");
  auto* kept = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); }, kept);
  finish_request(request, body, asset->mime_type.c_str(), shell->csp);
}

NavigationKind navigation_kind(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationKind::Link;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationKind::Reload;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationKind::BackForward;
    default:
      return NavigationKind::Other;
  }
}

// The web view stays on the interface it shows (see navigation_verdict); a
// new window is never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<Shell*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationVerdict verdict = NavigationVerdict::Refuse;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri)
    verdict = navigation_verdict({uri, navigation_kind(webkit_navigation_action_get_navigation_type(action)),
                                  webkit_navigation_action_is_user_gesture(action) != FALSE, shell->shown_uri});
  if (verdict == NavigationVerdict::Load) return FALSE;
  if (verdict == NavigationVerdict::Download) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  spdlog::warn("navigation to {} refused", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What the view shows once a load is committed: the navigation rule's
// "current" address.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<Shell*>(data)->shown_uri = uri ? uri : "";
}

// The close button goes to the page, which answers with its quit flow; a
// window whose page is not ours (failed load) closes at once.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!shell->page_is_ours()) return FALSE;
  shell->deliver_event(std::string(kCloseRequestedEvent), "null");
  return TRUE;
}

// Where a download goes: the native save dialog, opened on the name the
// page gave the link, in the user's home folder. Cancelling cancels it.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save", shell->window ? GTK_WINDOW(shell->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggested && *suggested ? suggested : "download");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(chooser);
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(dialog);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  spdlog::warn("a download failed: {}", error ? error->message : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// The interface is gone with its process: loading it again is allowed.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  spdlog::warn("the web process ended (reason {})", static_cast<int>(reason));
  static_cast<Shell*>(data)->shown_uri.clear();
}

constexpr guint kWebProcessMemoryMiB = 256;

WebKitWebView* create_web_view(Shell& shell) {
  // Past half of this the web process drops caches and collects its
  // script heap: page images the user has paged past are freed then, not
  // when the browser's own limits (sized for browsing) are reached.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 1);
  auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // The web process runs in its bubblewrap sandbox: it renders our own pages
  // only, but those show text that comes from documents.
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  // One page of our own, never browsed away from: no back-forward pages, and
  // resources no element uses any more (page images left behind) are freed.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), on_scheme_request, &shell, nullptr);
  g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), &shell);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quira", G_CALLBACK(on_page_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quira", nullptr);

  const WindowConfig& config = shell.context.main_window();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Flat pages and controls gain nothing from GL compositing; without a GPU
  // it ran in software and took most of the window's CPU and memory
  // (first page after 6.4 s at 5.2 s of CPU and 540 MiB; 1.0 s, 1.3 s and
  // 260 MiB without).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  return view;
}

// The context's own 32 px icon, then the installed theme's sizes of the
// application's icon where the desktop has them: the window manager picks
// the size it draws, and a theme's small sizes stay sharp.
GList* window_icons(const AppContext& context) {
  GList* icons = g_list_append(nullptr, gdk_pixbuf_new_from_data(context.default_icon.data(), GDK_COLORSPACE_RGB,
                                                                 TRUE, 8, kIconSize, kIconSize, kIconSize * 4,
                                                                 nullptr, nullptr));
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  std::string name(context.config.identifier);
  for (int size : {16, 24, 48, 64, 128}) {
    GdkPixbuf* themed = gtk_icon_theme_load_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
    if (themed) icons = g_list_append(icons, themed);
  }
  return icons;
}

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.main_window();
  GtkWidget* window = gtk_application_window_new(shell.app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  GList* icons = window_icons(shell.context);
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  g_list_free_full(icons, g_object_unref);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);

  shell.view = create_web_view(shell);
  guard_page(shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                   }),
                   &shell);
  shell.window = window;
  gtk_widget_show_all(window);
  std::string uri = std::string(kAppOrigin) + std::string(config.url);
  webkit_web_view_load_uri(shell.view, uri.c_str());
}

// The platform's quit (Ctrl+Q) is an exit request without a code.
void add_quit_action(Shell& shell) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     static_cast<Shell*>(data)->request_exit(std::nullopt);
                   }),
                   &shell);
  g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(quit));
  g_object_unref(quit);
  const char* accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(shell.app, "app.quit", accels);
}

// The window exists before the set-up step runs, and the set-up step before
// the run-event handler sees the ready event.
void start(Shell& shell) {
  add_quit_action(shell);
  create_main_window(shell);
  if (shell.builder.setup_step) {
    if (auto error = shell.builder.setup_step(shell.handle())) stop_process("Failed to setup app: " + *error);
  }
  if (shell.on_event) shell.on_event(shell.handle(), RunEvent{RunEventKind::Ready, std::nullopt, {}});
}

std::vector<std::string> lossy_arguments(gchar** argv) {
  std::vector<std::string> args;
  for (gchar** arg = argv; arg && *arg; ++arg) args.push_back(quira::utf8_lossy(*arg));
  return args;
}

// The first launch's own command line starts the window (its files are read
// by the set-up step); a second launch's arrives here and is handed over.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (!shell.window && !shell.started) {
      shell.started = true;
      start(shell);
    }
    return 0;
  }
  if (!shell.builder.handover) return 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
  std::vector<std::string> args = lossy_arguments(argv);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  shell.builder.handover(shell.handle(), std::move(args), cwd ? quira::utf8_lossy(cwd) : std::string());
  return 0;
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  RunEvent event{RunEventKind::OpenedUrls, std::nullopt, {}};
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    event.urls.push_back(quira::utf8_lossy(uri));
    g_free(uri);
  }
  if (shell.on_event) shell.on_event(shell.handle(), event);
}

std::vector<char*> c_arguments(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

update::UpdaterSettings updater_settings(const AppContext& context) {
  update::UpdaterSettings settings;
  for (std::string_view endpoint : context.config.updater.endpoints) settings.endpoints.emplace_back(endpoint);
  settings.public_key = std::string(context.config.updater.public_key);
  settings.current_version = std::string(context.config.version);
  return settings;
}

}  // namespace

std::shared_ptr<Shell> build_shell(ShellBuilder builder, AppContext context, int argc, char** argv) {
  auto shell = std::make_shared<Shell>();
  shell->builder = std::move(builder);
  shell->context = std::move(context);
  shell->csp = content_security_policy(shell->context.assets);
  shell->args.assign(argv, argv + argc);
  if (shell->builder.self_update)
    shell->updater = std::make_unique<update::UpdateService>(updater_settings(shell->context),
                                                             update::running_executable());
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);
  if (!shell->builder.handover) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  std::string id(shell->context.config.identifier);
  shell->app = gtk_application_new(id.c_str(), flags);
  g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), shell.get());
  g_signal_connect(shell->app, "open", G_CALLBACK(on_open), shell.get());

  // GTK's own start-up ends the process when there is no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    throw std::runtime_error(std::string("cannot open display: ") + (display ? display : ""));
  }
  // Registration finds a running instance on the session bus; without a bus
  // the program runs as a first launch of its own.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell->app), nullptr, &error)) {
    std::string message = error ? error->message : "registration failed";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  if (g_application_get_is_remote(G_APPLICATION(shell->app))) {
    auto forwarded = c_arguments(shell->args);
    int status = g_application_run(G_APPLICATION(shell->app), argc, forwarded.data());
    std::exit(status);
  }
  return shell;
}

int run_shell(const std::shared_ptr<Shell>& shell, RunEventHandler on_event) {
  shell->on_event = std::move(on_event);
  auto argv = c_arguments(shell->args);
  int status = g_application_run(G_APPLICATION(shell->app), static_cast<int>(shell->args.size()), argv.data());
  bool restart = shell->restart_requested;
  // Dropping the application releases its bus name before a restart claims it.
  g_object_unref(shell->app);
  shell->app = nullptr;
  if (restart) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    execv("/proc/self/exe", argv.data());
    stop_process(std::string("restart failed: ") + std::strerror(errno));
  }
  return status != 0 ? status : shell->exit_code;
}

}  // namespace quira::app::shell
