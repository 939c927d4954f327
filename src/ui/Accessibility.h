// What assistive technology is told beyond the toolkit's defaults: decoration left out of the
// accessible tree (a value text its control already speaks, a title its control carries as its
// name), and sliders whose accessible value is the text shown beside them rather than a step number.
#pragma once

#include <QSlider>
#include <QString>

namespace orvanta::ui {

// Leaves `widget` out of its container's accessible children. The container must be a plain
// QWidget, and the mark must be set before the accessible tree first asks for the container.
void hideFromAccessibility(QWidget* widget);
bool hiddenFromAccessibility(const QObject* object);

// A slider whose accessible value is a text of its owner's choosing, such as "1.25倍".
class TextValueSlider final : public QSlider {
public:
    explicit TextValueSlider(QWidget* parent = nullptr);
    void setValueText(const QString& text);
    const QString& valueText() const { return valueText_; }

private:
    QString valueText_;
};

}  // namespace orvanta::ui
