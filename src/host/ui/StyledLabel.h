// The host screens' text: a label that wraps between phrases, in one of the theme's text styles and colours.
#pragma once

#include <QLabel>

#include "ui/ThemeStyles.h"

namespace orvanta::host::ui {

// A label owned by `parent` whose colour follows the theme from now on.
QLabel* styledLabel(const QString& text, orvanta::ui::TextStyle style, orvanta::ui::ThemeColour colour,
                    QWidget* parent);

}  // namespace orvanta::host::ui
