// Preloaded (LD_PRELOAD) into a plain, unmodified program to report when its
// page first showed content, without WebDriver: it wraps
// webkit_web_view_load_uri to learn the web view, then, from the moment the
// load is committed, asks the page every 10 ms for its first-contentful-paint
// entry (Paint Timing) and prints, once, on standard error:
//   first-frame <ms since the epoch> <ms from navigation start>
// The page's own clock (performance.timeOrigin + the entry's startTime) dates
// the frame, so the polling interval does not blur the figure.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kAskForPaint[] =
    "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
    " return p ? [performance.timeOrigin + p.startTime, p.startTime] : null; })()";

static gboolean ask(gpointer view);

static void answered(GObject* view, GAsyncResult* result, gpointer unused) {
  (void)unused;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value && jsc_value_is_array(value)) {
    JSCValue* at = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* after = jsc_value_object_get_property_at_index(value, 1);
    fprintf(stderr, "first-frame %.3f %.3f\n", jsc_value_to_double(at), jsc_value_to_double(after));
    fflush(stderr);
    g_object_unref(at);
    g_object_unref(after);
  } else {
    g_timeout_add(10, ask, view);
  }
  if (value) g_object_unref(value);
}

static gboolean ask(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kAskForPaint, -1, NULL, NULL, NULL, answered, NULL);
  return G_SOURCE_REMOVE;
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  g_signal_handlers_disconnect_by_func(view, G_CALLBACK(load_changed), NULL);
  ask(view);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*load_uri)(WebKitWebView*, const gchar*);
  if (!load_uri) load_uri = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  load_uri(view, uri);
}
