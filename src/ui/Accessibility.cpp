#include "ui/Accessibility.h"

#include <QAccessibleWidget>

namespace orvanta::ui {
namespace {

constexpr char kHiddenProperty[] = "orvantaAccessibleHidden";

// A plain container whose hidden children are not among its accessible children.
class FilteringContainer final : public QAccessibleWidget {
public:
    explicit FilteringContainer(QWidget* widget) : QAccessibleWidget(widget) {}

    int childCount() const override { return int(shownChildren().size()); }
    QAccessibleInterface* child(int index) const override { return shownChildren().value(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return int(shownChildren().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    QList<QAccessibleInterface*> shownChildren() const {
        QList<QAccessibleInterface*> shown;
        for (int i = 0, n = QAccessibleWidget::childCount(); i < n; ++i) {
            QAccessibleInterface* each = QAccessibleWidget::child(i);
            if (each && !hiddenFromAccessibility(each->object())) shown.push_back(each);
        }
        return shown;
    }
};

class TextValueSliderInterface final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TextValueSliderInterface(TextValueSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? slider()->valueText() : QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    TextValueSlider* slider() const { return static_cast<TextValueSlider*>(widget()); }
};

bool hasHiddenChild(const QWidget& widget) {
    for (const QObject* child : widget.children())
        if (hiddenFromAccessibility(child)) return true;
    return false;
}

// Consulted before the toolkit's own factory, which the application object installed first.
QAccessibleInterface* interfaceFor(const QString& className, QObject* object) {
    if (auto* slider = dynamic_cast<TextValueSlider*>(object)) return new TextValueSliderInterface(slider);
    if (className == QLatin1String("QWidget") && object && object->metaObject() == &QWidget::staticMetaObject) {
        auto* widget = static_cast<QWidget*>(object);
        if (hasHiddenChild(*widget)) return new FilteringContainer(widget);
    }
    return nullptr;
}

void installFactoryOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    static_cast<void>(installed);
}

}  // namespace

void hideFromAccessibility(QWidget* widget) {
    installFactoryOnce();
    widget->setProperty(kHiddenProperty, true);
}

bool hiddenFromAccessibility(const QObject* object) { return object && object->property(kHiddenProperty).toBool(); }

TextValueSlider::TextValueSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) { installFactoryOnce(); }

void TextValueSlider::setValueText(const QString& text) {
    if (valueText_ == text) return;
    valueText_ = text;
    QAccessibleValueChangeEvent changed(this, value());
    QAccessible::updateAccessibility(&changed);
}

}  // namespace orvanta::ui
