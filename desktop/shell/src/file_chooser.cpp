// The file chooser: the desktop's own open dialog (the portal's where one runs), shown
// without a nested loop and answered from its response signal. A pick that is no local
// file keeps only its address, so the caller can tell it apart.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main_queue.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::PickedFile;

namespace {

struct PendingChoice {
  std::function<void(std::vector<PickedFile>)> answered;
  WindowShell* shell = nullptr;
  std::uint64_t key = 0;
};

std::vector<PickedFile> picked_files(GtkFileChooser* chooser) {
  std::vector<PickedFile> picked;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* at = files; at != nullptr; at = at->next) {
    GFile* file = G_FILE(at->data);
    PickedFile entry;
    if (char* path = g_file_get_path(file)) {
      entry.path = std::filesystem::path(path);
      g_free(path);
    }
    if (char* uri = g_file_get_uri(file)) {
      entry.address = uri;
      g_free(uri);
    }
    picked.push_back(std::move(entry));
  }
  g_slist_free_full(files, g_object_unref);
  return picked;
}

}  // namespace

desktop_state::ShellResult WindowShell::choose_files(
    std::string_view title, const std::vector<desktop_state::FileFilter>& filters,
    std::function<void(std::vector<PickedFile>)> answered) {
  MainQueue::instance().push([this, alive = std::weak_ptr<int>(alive_), title = std::string(title), filters,
                              answered = std::move(answered)]() mutable {
    if (alive.expired()) return;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, TRUE);
    // Network locations come back as addresses, not as paths the caller would refuse.
    gtk_file_chooser_set_local_only(fc, FALSE);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* pending = new PendingChoice{std::move(answered), this, 0};
    // Hidden, the chooser sends no response of its own: the cancel is sent for it.
    pending->key = hold_question([chooser] {
      gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
      g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    });
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* p = static_cast<PendingChoice*>(data);
                       p->shell->drop_question(p->key);
                       std::vector<PickedFile> picked;
                       if (response == GTK_RESPONSE_ACCEPT) picked = picked_files(GTK_FILE_CHOOSER(d));
                       p->answered(std::move(picked));
                       delete p;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return {};
}

}  // namespace orvane::desktop_shell
