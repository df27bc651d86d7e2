// Message boxes and file choosers over GTK, answered through their response signal
// so the main loop keeps running while a dialog is open.
#include <gtk/gtk.h>

#include "shell/gtk_host.hpp"

namespace kestrelbay::shell {
namespace {

// The parent of a new dialog: the active window, else a shown one. Toplevels
// also include hidden helper windows, which would leave a dialog unplaced.
GtkWindow* active_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (gtk_window_is_active(w)) {
      found = w;
      break;
    }
    if (!found) found = w;
  }
  g_list_free(list);
  return found;
}

class GtkDialogs : public DialogBackend {
 public:
  void message(const MessageRequest& req, std::function<void(bool)> done) override {
    GtkMessageType type = req.kind == "error"     ? GTK_MESSAGE_ERROR
                          : req.kind == "warning" ? GTK_MESSAGE_WARNING
                          : req.two_buttons       ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
    GtkWidget* d = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          req.message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), req.title.c_str());
    if (req.two_buttons) gtk_dialog_add_button(GTK_DIALOG(d), req.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), req.ok_label.empty() ? "OK" : req.ok_label.c_str(), GTK_RESPONSE_OK);
    auto* cb = new std::function<void(bool)>(std::move(done));
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                       auto* f = static_cast<std::function<void(bool)>*>(data);
                       (*f)(response == GTK_RESPONSE_OK);
                       delete f;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     cb);
    gtk_widget_show_all(d);
  }

  void choose(const FileRequest& req, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    GtkFileChooserAction action = req.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : req.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* d = gtk_file_chooser_dialog_new(req.title.empty() ? nullptr : req.title.c_str(), active_window(),
                                               action, "_Cancel", GTK_RESPONSE_CANCEL,
                                               req.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    // Modal like the message boxes: a chooser under a message box's grab would take no input.
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(chooser, req.multiple);
    if (req.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!req.default_path.empty()) {
      if (req.save && req.default_path.find('/') == std::string::npos)
        gtk_file_chooser_set_current_name(chooser, req.default_path.c_str());
      else if (req.save)
        gtk_file_chooser_set_filename(chooser, req.default_path.c_str());
      else
        gtk_file_chooser_set_current_folder(chooser, req.default_path.c_str());
    }
    for (const auto& [name, exts] : req.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, name.c_str());
      for (const auto& e : exts) gtk_file_filter_add_pattern(f, ("*." + e).c_str());
      gtk_file_chooser_add_filter(chooser, f);
    }
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    auto* cb = new Done(std::move(done));
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                       auto* f = static_cast<Done*>(data);
                       std::optional<std::vector<std::string>> out;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         out.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                         for (GSList* l = files; l; l = l->next) {
                           out->emplace_back(static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(files);
                       }
                       (*f)(std::move(out));
                       delete f;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     cb);
    gtk_widget_show_all(d);
  }
};

}  // namespace

std::shared_ptr<DialogBackend> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace kestrelbay::shell
