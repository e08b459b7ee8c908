// The floor of Sorvane's stack: a bare GTK 3 window whose WebKitGTK web view
// loads one static page from a custom scheme, with an echo on a script
// message channel. Nothing else: no core, no tray, no store. Benchmarks
// compare Sorvane against it to see what Sorvane itself costs.
//
// Built twice by build.sh: `floor`, and `floor-automation` (FLOOR_AUTOMATION),
// whose web view WebKitWebDriver may drive.
//
// Started with `--ticking`, it loads instead a page that counts down from
// 25:00 inside a ring, redrawing the digits and the ring's arc once a second:
// the floor of a running timer on this stack.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#define SCHEME "floor"
#define PAGE_URI SCHEME "://app/index.html"

static const char kPage[] =
    "<!doctype html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title>\n"
    "<style>html,body{margin:0;height:100%;background:#111;color:#eee;font:16px sans-serif}"
    "main{display:grid;place-items:center;height:100%}</style></head>\n"
    "<body><main><h1>25:00</h1></main></body></html>\n";

// A countdown in a 320 px ring, both redrawn at each whole second: the text
// changes, and the arc shortens by 1/1500 of the circle.
static const char kTickingPage[] =
    "<!doctype html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title>\n"
    "<style>html,body{margin:0;height:100%;background:#080808;color:#fff;font:16px sans-serif}"
    "main{display:grid;place-items:center;height:100%}"
    ".ring{position:relative;width:320px;height:320px}.ring svg{position:absolute;inset:0}"
    ".time{position:absolute;inset:0;display:grid;place-items:center;font-size:82px;font-weight:200;"
    "font-variant-numeric:tabular-nums}</style></head>\n"
    "<body><main><div class=\"ring\"><svg viewBox=\"0 0 320 320\" width=\"320\" height=\"320\">"
    "<circle cx=\"160\" cy=\"160\" r=\"130\" fill=\"none\" stroke=\"#ffffff14\"/>"
    "<circle id=\"arc\" cx=\"160\" cy=\"160\" r=\"130\" fill=\"none\" stroke=\"#dc2626\" stroke-width=\"1.5\""
    " transform=\"rotate(-90 160 160)\"/></svg><time class=\"time\" id=\"time\">25:00</time></div></main>\n"
    "<script>\n"
    "const total = 1500, circumference = 2 * Math.PI * 130, began = Date.now();\n"
    "const arc = document.getElementById('arc'), time = document.getElementById('time');\n"
    "arc.setAttribute('stroke-dasharray', circumference + ' ' + circumference);\n"
    "function tick() {\n"
    "  const elapsed = Math.floor((Date.now() - began) / 1000) % total, left = total - elapsed;\n"
    "  time.textContent = String(Math.floor(left / 60)).padStart(2, '0') + ':' + String(left % 60).padStart(2, '0');\n"
    "  arc.setAttribute('stroke-dashoffset', String(-circumference * elapsed / total));\n"
    "  setTimeout(tick, 1000 - ((Date.now() - began) % 1000));\n"
    "}\n"
    "tick();\n"
    "</script></body></html>\n";

static gboolean g_ticking = FALSE;

static void serve_page(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  if (strcmp(webkit_uri_scheme_request_get_path(request), "/index.html") != 0) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* page = g_ticking ? kTickingPage : kPage;
  gsize length = strlen(page);
  GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)length, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, "text/html");
  g_object_unref(stream);
}

// 1,000 site records as Sorvane lists them, as one JSON text.
static gchar* site_list_json(void) {
  GString* text = g_string_new("{\"ok\":[");
  for (int i = 0; i < 1000; ++i) {
    g_string_append_printf(text,
                           "%s{\"id\":\"00000000-0000-4000-8000-%012d\",\"domain\":\"site-%d.example\","
                           "\"added_at\":\"2026-01-02T03:04:05Z\",\"block_mode\":{\"mode\":\"permanent\"},"
                           "\"group_id\":\"always-blocked\"}",
                           i ? "," : "", i, i);
  }
  g_string_append(text, "]}");
  return g_string_free(text, FALSE);
}

// The channel's floor: answer each message at once. The text "sites" is
// answered with the 1,000 site records as values built from JSON, the text
// "sites-text" with the same as one JSON text; anything else with itself.
static gboolean echo(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer sites) {
  (void)manager;
  JSCValue* answer = NULL;
  if (jsc_value_is_string(value)) {
    gchar* asked = jsc_value_to_string(value);
    if (strcmp(asked, "sites") == 0) answer = jsc_value_new_from_json(jsc_value_get_context(value), sites);
    if (strcmp(asked, "sites-text") == 0) answer = jsc_value_new_string(jsc_value_get_context(value), sites);
    g_free(asked);
  }
  webkit_script_message_reply_return_value(reply, answer ? answer : value);
  if (answer) g_object_unref(answer);
  return TRUE;
}

#ifdef FLOOR_AUTOMATION
static WebKitWebView* hand_over_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "floor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}
#endif

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  g_ticking = argc > 1 && strcmp(argv[1], "--ticking") == 0;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, SCHEME, serve_page, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), SCHEME);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", NULL);
  g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(echo), site_list_json());

#ifdef FLOOR_AUTOMATION
  const gboolean for_automation = TRUE;
#else
  const gboolean for_automation = FALSE;
#endif
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                   "is-controlled-by-automation", for_automation, NULL));
#ifdef FLOOR_AUTOMATION
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
#endif

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  webkit_web_view_load_uri(view, PAGE_URI);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
