#pragma once
// What the window-event hook is told about. Delivered on the UI thread.
#include <string>

namespace quorvan::framework {

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Resized, Destroyed };

class WindowEvent {
 public:
  WindowEvent(std::string label, WindowEventKind kind, int width = 0, int height = 0)
      : label_(std::move(label)), kind_(kind), width_(width), height_(height) {}

  const std::string& label() const { return label_; }
  WindowEventKind kind() const { return kind_; }
  // The new size of a Resized event, in logical pixels.
  int width() const { return width_; }
  int height() const { return height_; }

  // Only meaningful for CloseRequested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  std::string label_;
  WindowEventKind kind_;
  int width_;
  int height_;
  bool close_prevented_ = false;
};

}  // namespace quorvan::framework
