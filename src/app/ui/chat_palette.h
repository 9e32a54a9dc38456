#pragma once

// The chat window's colours, all in one place, and the look the window forces on the
// application: Qt's Fusion style with a light palette, whatever the desktop theme says.

#include <QColor>
#include <optional>
#include <string_view>

class QApplication;
class QWidget;

namespace kestrune::ui::palette {

inline const QColor primaryText{17, 17, 17};
inline const QColor secondaryText{107, 107, 107};
inline const QColor accent{99, 102, 241};
inline const QColor accentDeep{79, 70, 229};
inline const QColor outline{228, 228, 231};
inline const QColor granted{34, 197, 94};
inline const QColor missing{239, 68, 68};
inline const QColor backdrop{245, 245, 245};
inline const QColor userBubble{239, 239, 239};
inline const QColor userBubbleOutline{228, 228, 228};
inline const QColor white{255, 255, 255};

// A colour at an opacity.
inline QColor withAlpha(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

// The title colour of an action message: its kind's accent, else the window's accent.
QColor actionTitleColor(const std::optional<std::string>& actionKind);

// Fusion style and a light palette for the whole application.
void applyLightLook(QApplication& app);

}  // namespace kestrune::ui::palette
