#include "host/ui/StyledLabel.h"

#include "ui/PhraseText.h"

namespace orvanta::host::ui {

QLabel* styledLabel(const QString& text, orvanta::ui::TextStyle style, orvanta::ui::ThemeColour colour,
                    QWidget* parent) {
    auto* label = new orvanta::ui::PhraseLabel(text, parent);
    label->setFont(orvanta::ui::Theme::font(style));
    orvanta::ui::Theme::tint(label, colour);
    return label;
}

}  // namespace orvanta::host::ui
