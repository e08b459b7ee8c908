/*
 * Shows the program's built-in pages in a WebKitGTK view and carries calls and events between page
 * and core. Page files are served from the linked resources by serve_page_file. A call enters at
 * receive_message, passes through route_page_call and comes back by way of a PendingReply that
 * finish_reply completes on the main thread. Events go the other way through emit, which queues
 * them while no page is loaded, and load_changed empties that queue. The web context and the
 * scheme registration are shared by the whole process, while the token, the queue and the ready
 * flag belong to one WebShell.
 */
#include "shell/web_shell.hpp"

#include <libsoup/soup.h>

#include "bridge/app_info.hpp"
#include "bridge/data_dir.hpp"
#include "bridge/old_web_data.hpp"
#include "bridge/page_files.hpp"
#include "shell/main_thread.hpp"

namespace sorvane {
namespace {

// Page scripts see this channel as window.webkit.messageHandlers.sorvane, so the name is part of
// the contract with the bridge script.
constexpr const char* kChannelName = "sorvane";
const std::string kBridgeResource = std::string(kResourceRoot) + "/host/bridge.js";
constexpr std::string_view kTokenPlaceholder = "@SORVANE_TOKEN@";

// The caller keeps its reference to `body`; the stream takes one of its own. Found files and the
// 404 text both leave through here, so both carry the content security policy.
void respond(WebKitURISchemeRequest* request, guint status, std::string_view type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Returns an empty script when the resource is missing. Only the first placeholder is replaced:
// its 15 characters give way to the 36 of a UUID, so the script grows by 21, and a second
// placeholder would stay as it is.
std::string bridge_script(const std::string& token) {
  GBytes* bytes = g_resources_lookup_data(kBridgeResource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string source(data, size);
  g_bytes_unref(bytes);
  if (auto at = source.find(kTokenPlaceholder); at != std::string::npos)
    source.replace(at, kTokenPlaceholder.size(), token);
  return source;
}

std::string random_token() {
  gchar* uuid = g_uuid_string_random();
  std::string token = uuid;
  g_free(uuid);
  return token;
}

// One page call waiting for its answer. Created and finished on the main
// thread; answers from worker threads are posted there first, because a
// reply must be answered and released on the main thread.
struct PendingReply {
  // Both members are references owned by this struct: receive_message takes them and finish_reply
  // gives them back.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Must run exactly once for each PendingReply, since it releases both references and deletes the
// struct.
void finish_reply(PendingReply* pending, const std::string& envelope) {
  // One JSON text that the page parses: handing a large answer over as a tree of
  // values costs far more than parsing the same text in the page.
  JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// The envelope is built on the thread that answers, so only finished text crosses to the main
// thread. Copies of the returned function share one `pending`, so only one call in total may be
// made; without it the page's call stays open.
AnswerFn answer_on_main_thread(PendingReply* pending) {
  return [pending](Answer answer) {
    post_to_main([pending, envelope = answer_envelope_text(answer)] { finish_reply(pending, envelope); });
  };
}

void refuse(WebKitScriptMessageReply* reply, const std::string& reason) {
  webkit_script_message_reply_return_error_message(reply, reason.c_str());
}

// Returned by reference so that the constructor can fill it in. It stays null until the first
// WebShell is built.
WebKitWebContext*& own_context() {
  static WebKitWebContext* context = nullptr;
  return context;
}

// The page's local storage holds the session log: it stays in the owner-only
// data directory, not in the engine's default places that every local user can
// read. What an earlier version left there moves in at the first start.
WebKitWebContext* create_context(const std::filesystem::path& data_dir) {
  const WebDataDirs dirs = web_data_dirs(data_dir);
  WebDataDirs old_dirs;
  // Without a program name the old directories stay empty paths. With the name "demo" and default
  // XDG settings, the old data directory is ~/.local/share/demo.
  if (const char* program = g_get_prgname(); program && *program) {
    old_dirs = {std::filesystem::path(g_get_user_data_dir()) / program,
                std::filesystem::path(g_get_user_cache_dir()) / program};
  }
  // Has to come before the manager is created, so that the files are in place before the engine
  // starts to use the new directories.
  adopt_old_web_data(old_dirs, dirs);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", dirs.data.c_str(), "base-cache-directory", dirs.cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

WebKitWebContext* WebShell::context() { return own_context() ? own_context() : webkit_web_context_get_default(); }

WebShell::WebShell(KeyValueStores& stores, const std::filesystem::path& data_dir, bool for_automation)
    : stores_(stores), token_(random_token()) {
  // Only the first WebShell's `data_dir` takes effect; a later one reuses the existing context and
  // its directories.
  if (!own_context()) own_context() = create_context(data_dir);
  register_page_scheme(context());
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_channel(manager);
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new. The channel is already installed on the manager, so the first page loaded
  // gets the bridge script. The new widget's reference is floating until a container takes it.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager", manager,
                                       "is-controlled-by-automation", for_automation, nullptr));
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window, ever
                   }),
                   nullptr);
  // These two handlers keep a bare `this`, so the WebShell must outlive the view's signals.
  g_signal_connect(view_, "load-changed", G_CALLBACK(load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(web_process_terminated), this);
}

void WebShell::web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // A crashed or killed web process leaves an empty view; the page restores
  // itself from its stores and the core, so it is simply loaded again. Only an
  // ending that the program asked for itself is left alone.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<WebShell*>(data);
  // Cleared before the reload, so that events emitted from here on wait for the new page instead
  // of going to the dead one.
  self->page_ready_ = false;
  self->load_page();
}

// One flag for the process is enough because each WebShell passes the same shared context. A
// second context would not get the scheme.
void WebShell::register_page_scheme(WebKitWebContext* context) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// An address outside the page scheme, a path without a page file and a file absent from the
// resources all leave `body` null and end in the same 404.
void WebShell::serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> file;
  if (uri && is_page_uri(uri)) file = page_file_for(webkit_uri_scheme_request_get_path(request));
  GBytes* body = nullptr;
  if (file)
    body = g_resources_lookup_data((std::string(kPageResourceRoot) + *file).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                   nullptr);
  if (!body) {
    static const char kNotFound[] = "not found";
    // The bytes are not copied, so the text must be static. The size leaves out the closing zero:
    // 10 - 1 = 9 bytes.
    GBytes* text = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
    respond(request, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", text);
    g_bytes_unref(text);
    return;
  }
  respond(request, SOUP_STATUS_OK, content_type_for(*file), body);
  g_bytes_unref(body);
}

// TRUE means the decision was made here; FALSE leaves it to WebKit, as for page addresses and
// response decisions.
gboolean WebShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_page_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void WebShell::install_channel(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannelName, nullptr);
  // The signal's detail limits the handler to messages posted on this one channel.
  std::string detailed = std::string("script-message-with-reply-received::") + kChannelName;
  g_signal_connect(manager, detailed.c_str(), G_CALLBACK(receive_message), this);
  // Runs before the page's own scripts, and in the top frame only, so embedded frames are not
  // handed the token. It is injected again at each load, so a reloaded page gets the same token.
  WebKitUserScript* script = webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Returns TRUE on each path, because the reply is either refused here or kept for a later answer.
gboolean WebShell::receive_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<WebShell*>(data);
  const char* page = webkit_web_view_get_uri(self->view_);
  if (!page || !is_page_uri(page)) {
    refuse(reply, "refused: the message does not come from this program's page");
    return TRUE;
  }
  // The bridge script sends each call as one JSON text; anything else was posted past it.
  if (!jsc_value_is_string(value)) {
    refuse(reply, "refused: not a call");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  // With exceptions off, bad JSON gives a discarded value; a throw would have to unwind through
  // the C signal code that called this.
  Json message = Json::parse(text, nullptr, false);
  g_free(text);
  if (message.is_discarded()) {
    refuse(reply, "refused: not a call");
    return TRUE;
  }
  auto decoded = decode_page_message(message, self->token_);
  if (auto* reason = std::get_if<std::string>(&decoded)) {
    refuse(reply, *reason);
    return TRUE;
  }
  // WebKit lends the reply and the context only for the length of this handler, and the answer may
  // come later, so both are referenced.
  auto* pending =
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Before set_dispatch, a fallback that returns false for each call is passed on.
  DispatchFn dispatch = self->dispatch_ ? self->dispatch_ : DispatchFn([](auto&&...) { return false; });
  route_page_call(std::get<PageCall>(decoded), self->stores_, dispatch, answer_on_main_thread(pending));
  return TRUE;
}

void WebShell::load_page() { webkit_web_view_load_uri(view_, std::string(kPageEntry).c_str()); }

void WebShell::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebShell*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->page_ready_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->page_ready_ = true;
  while (!self->pending_events_.empty()) {
    // Moved into locals first, because pop_front destroys the queue's entry before it is
    // delivered. Events queued as A, B reach the page as A, B.
    auto [name, payload] = std::move(self->pending_events_.front());
    self->pending_events_.pop_front();
    self->deliver(name, payload);
  }
}

void WebShell::emit(const std::string& event, const Json& payload) {
  if (!page_ready_) {
    pending_events_.emplace_back(event, payload);
    return;
  }
  deliver(event, payload);
}

// Event "tick" with payload {"n":1} ends in the call __sorvaneDeliver("tick", {"n":1}). Invalid
// UTF-8 is replaced instead of throwing. If the page has not defined the function, the && drops
// the event quietly.
void WebShell::deliver(const std::string& event, const Json& payload) {
  // JSON text is a valid script expression; ASCII-only output keeps it so.
  std::string script = "window.__sorvaneDeliver && window.__sorvaneDeliver(" +
                       Json(event).dump(-1, ' ', true, Json::error_handler_t::replace) + ", " +
                       payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace sorvane
