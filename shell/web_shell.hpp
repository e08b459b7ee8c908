#pragma once
// The web view and everything around it: the page scheme that serves the
// built-in page files under the content security policy, the lock-down of
// navigation, the page-to-core channel and the core-to-page events.

#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>

#include "bridge/page_call.hpp"

namespace sorvane {

class WebShell {
 public:
  /// Builds the web view (controlled by automation when `for_automation`),
  /// keeping its data under `data_dir`. Calls are answered only once
  /// set_dispatch has been called.
  WebShell(KeyValueStores& stores, const std::filesystem::path& data_dir, bool for_automation);
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  WebKitWebView* view() const { return view_; }
  /// The web context of the view (its own once a WebShell exists).
  static WebKitWebContext* context();

  void set_dispatch(DispatchFn dispatch) { dispatch_ = std::move(dispatch); }
  void load_page();

  /// Sends an event to every listener of the page. Main thread only; events
  /// that arrive before the page has loaded wait for it.
  void emit(const std::string& event, const Json& payload);

 private:
  static void register_page_scheme(WebKitWebContext* context);
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer);
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean receive_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);

  void install_channel(WebKitUserContentManager* manager);
  void deliver(const std::string& event, const Json& payload);

  KeyValueStores& stores_;
  DispatchFn dispatch_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
  bool page_ready_ = false;
  std::deque<std::pair<std::string, Json>> pending_events_;
};

}  // namespace sorvane
