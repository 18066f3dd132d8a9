// The installer's progress window: reads lines "<percent> <text>" from standard input and shows
// them in a small window with a progress bar; closes when the input ends. Asks nothing.
//   quorvan-install-progress "<title>" < lines
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

struct Window {
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
};

// One line: the fraction and the text after the first blank.
void show_line(Window& w, const std::string& line) {
  const auto blank = line.find(' ');
  const double percent = std::strtod(line.substr(0, blank).c_str(), nullptr);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w.bar), percent < 0 ? 0 : percent > 100 ? 1 : percent / 100);
  if (blank != std::string::npos) gtk_label_set_text(GTK_LABEL(w.label), line.substr(blank + 1).c_str());
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  gchar* text = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && text != nullptr) {
    std::string line(text, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    show_line(w, line);
  }
  g_free(text);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;  // no display: the installer prints its lines only
  Window w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), argc > 1 ? argv[1] : "Quorvan Desktop");
  gtk_window_set_default_size(GTK_WINDOW(w.window), 420, -1);
  gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(w.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  w.label = gtk_label_new("Installing…");
  gtk_label_set_xalign(GTK_LABEL(w.label), 0);
  w.bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), w.label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);
  gtk_widget_show_all(w.window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &w);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
