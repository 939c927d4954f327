// The settings page's row containers and controls, shared by the host's settings and the client's
// rows: a row under a separator line, a sliding switch, a titled switch, a titled field and a scale
// slider with its value text.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "ui/Accessibility.h"

class QLabel;

namespace orvanta::ui {

// A separator line above the content, which is stacked with 2 points between its parts.
class SettingsRow final : public QWidget {
public:
    explicit SettingsRow(QWidget* parent = nullptr);
    void add(QWidget* part);
};

// A switch that slides; checkable, toggled by click or space.
class Switch final : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A title 148 points wide, and the switch at the row's trailing edge.
class SettingsToggle final : public QWidget {
public:
    SettingsToggle(const QString& title, QWidget* parent = nullptr);
    // Shows the value without telling onToggle.
    void setOn(bool on);
    Switch* control() const { return switch_; }
    std::function<void(bool)> onToggle;

private:
    Switch* switch_;
};

// A wrapping title 148 points wide, and the control filling the rest, trailing-aligned.
class SettingsField final : public QWidget {
public:
    SettingsField(const QString& title, QWidget* control, QWidget* parent = nullptr);
};

// A slider and its value text, for the rows that choose a scale.
class ScaleSlider final : public QWidget {
public:
    ScaleSlider(const QString& name, int steps, QWidget* parent = nullptr);
    // Shows a step and its text without telling onMoved.
    void show(int step, const QString& text);
    TextValueSlider* slider() const { return slider_; }
    QLabel* valueText() const { return value_; }
    // The user moved the slider to this step.
    std::function<void(int)> onMoved;

private:
    TextValueSlider* slider_;
    QLabel* value_;
    bool showing_ = false;
};

}  // namespace orvanta::ui
