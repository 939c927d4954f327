#include "host/ui/StyledLabel.h"

#include "client/ui/PhraseText.h"

namespace orvanta::host::ui {

QLabel* styledLabel(const QString& text, client::TextStyle style, client::ThemeColour colour, QWidget* parent) {
    auto* label = new client::PhraseLabel(text, parent);
    label->setFont(client::Theme::font(style));
    client::Theme::tint(label, colour);
    return label;
}

}  // namespace orvanta::host::ui
