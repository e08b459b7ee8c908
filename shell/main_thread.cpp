/*
 * Wraps each piece of work in a heap copy that outlives the caller's frame; GLib runs it once,
 * then has release_work delete it.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace sorvane {
namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void release_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), release_work);
}

}  // namespace sorvane
