#pragma once

// Opacity transitions of the chat window's pieces: a widget fades in or out with an ease-out
// curve and repaints only itself; at the end the opacity effect is removed again, so a widget at
// rest costs nothing extra to draw.

#include <functional>

class QWidget;

namespace kestrune::ui {

// Shows the widget and fades it from transparent to opaque.
void fadeIn(QWidget* widget, int milliseconds);
// Fades the widget out and hides it (a widget that keeps its place while hidden keeps it).
void fadeOut(QWidget* widget, int milliseconds, std::function<void()> done = {});

}  // namespace kestrune::ui
