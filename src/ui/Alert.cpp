#include "ui/Alert.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "ui/PhraseText.h"

namespace orvanta::ui {
namespace {

// Wider than this, lines wrap, as the platform's own alerts do; narrower screens wrap sooner.
constexpr int kWidestText = 520;
constexpr int kScreenMargin = 80;
constexpr int kSpacing = 12;

}  // namespace

Alert::Alert(const QString& text, const QString& informativeText, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setWindowModality(Qt::WindowModal);
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setHorizontalSpacing(2 * kSpacing);
    grid->setVerticalSpacing(kSpacing);
    auto* sign = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize, iconSize));
    text_ = new PhraseLabel(text, this);
    text_->setObjectName("alertText");
    QFont bold = text_->font();
    bold.setBold(true);
    text_->setFont(bold);
    informative_ = new PhraseLabel(informativeText, this);
    informative_->setObjectName("alertInformativeText");
    buttons_ = new QDialogButtonBox(Qt::Horizontal, this);
    grid->addWidget(sign, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(informative_, 1, 1);
    grid->addWidget(buttons_, 2, 0, 1, 2);
    connect(buttons_, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) { answer(button); });
}

QPushButton* Alert::addButton(const QString& text, QDialogButtonBox::ButtonRole role) {
    QPushButton* button = buttons_->addButton(text, role);
    button->setAutoDefault(false);
    if (role == QDialogButtonBox::RejectRole) {
        rejecting_ = button;
        button->setDefault(true);
    }
    return button;
}

QString Alert::text() const { return text_->text(); }

QString Alert::informativeText() const { return informative_->text(); }

QList<QAbstractButton*> Alert::buttons() const { return buttons_->buttons(); }

void Alert::setVisible(bool visible) {
    if (visible) fitTexts();
    QDialog::setVisible(visible);
}

void Alert::reject() {
    if (!clicked_) clicked_ = rejecting_;
    QDialog::reject();
}

// As wide as the longest line, within the screen and the platform's widest alert text.
void Alert::fitTexts() {
    const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen();
    const int sign = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this) + 2 * kSpacing;
    const int screenRoom = shown ? shown->availableGeometry().width() - kScreenMargin - sign : kWidestText;
    const int longest = std::max(text_->sizeHint().width(), informative_->sizeHint().width());
    const int width = std::max(std::min({longest, kWidestText, screenRoom}), text_->minimumSizeHint().width());
    text_->setFixedWidth(width);
    informative_->setFixedWidth(width);
}

void Alert::answer(QAbstractButton* button) {
    clicked_ = button;
    done(button == rejecting_ ? Rejected : Accepted);
}

}  // namespace orvanta::ui
