// A question put to the user in a window-modal dialog, as the platform's alert puts it: a warning
// sign, the question, the explanation below it and the answers. It is as wide as its longest line
// where the screen allows, so lines stay whole, and breaks them between phrases beyond that. The
// button added with the reject role is the default (Return) and Escape's.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QPointer>

class QAbstractButton;
class QPushButton;

namespace orvanta::ui {

class PhraseLabel;

class Alert final : public QDialog {
public:
    Alert(const QString& text, const QString& informativeText, QWidget* parent);

    QPushButton* addButton(const QString& text, QDialogButtonBox::ButtonRole role);
    QString text() const;
    QString informativeText() const;
    QList<QAbstractButton*> buttons() const;
    // The answer once it is given; Escape and closing answer with the rejecting button.
    QAbstractButton* clickedButton() const { return clicked_; }

    void setVisible(bool visible) override;
    void reject() override;

private:
    void fitTexts();
    void answer(QAbstractButton* button);

    PhraseLabel* text_;
    PhraseLabel* informative_;
    QDialogButtonBox* buttons_;
    QPointer<QAbstractButton> rejecting_;
    QPointer<QAbstractButton> clicked_;
};

}  // namespace orvanta::ui
