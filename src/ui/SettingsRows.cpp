#include "ui/SettingsRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/ThemeStyles.h"

namespace orvanta::ui {
namespace {

constexpr int kTitleWidth = 148;
constexpr int kValueTextWidth = 48;
constexpr int kRowPadding = 3;

QLabel* title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(kTitleWidth);
    label->setWordWrap(true);
    return label;
}

}  // namespace

SettingsRow::SettingsRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SeparatorLine(this));
    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    content->setSpacing(2);
    layout->addLayout(content);
}

void SettingsRow::add(QWidget* part) {
    auto* content = static_cast<QVBoxLayout*>(layout()->itemAt(1)->layout());
    part->setParent(this);
    content->addWidget(part);
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const { return {38, 22}; }

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor ground = isChecked() ? Theme::color(ThemeColour::accent) : Theme::color(ThemeColour::surface2);
    if (!isEnabled()) ground.setAlphaF(0.4);
    painter.setPen(hasFocus() ? QPen(Theme::color(ThemeColour::text), 1) : QPen(Theme::color(ThemeColour::line), 1));
    painter.setBrush(ground);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

SettingsToggle::SettingsToggle(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title(text, this));
    layout->addStretch();
    switch_ = new Switch(this);
    switch_->setAccessibleName(text);
    layout->addWidget(switch_);
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (onToggle) onToggle(on);
    });
}

void SettingsToggle::setOn(bool on) {
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
}

SettingsField::SettingsField(const QString& text, QWidget* control, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(title(text, this), 0, Qt::AlignVCenter);
    control->setParent(this);
    layout->addWidget(control, 1, Qt::AlignVCenter);
}

ScaleSlider::ScaleSlider(const QString& name, int steps, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    slider_ = new TextValueSlider(this);
    slider_->setRange(0, steps);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(name);
    value_ = new QLabel(this);
    value_->setFixedWidth(kValueTextWidth);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The slider speaks the same text as its value.
    hideFromAccessibility(value_);
    layout->addWidget(slider_, 1);
    layout->addWidget(value_);
    connect(slider_, &QSlider::valueChanged, this, [this](int step) {
        if (!showing_ && onMoved) onMoved(step);
    });
}

void ScaleSlider::show(int step, const QString& text) {
    showing_ = true;
    slider_->setValue(step);
    showing_ = false;
    value_->setText(text);
    slider_->setValueText(text);
}

}  // namespace orvanta::ui
