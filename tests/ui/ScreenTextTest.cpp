// How the shared widgets set their text, under Xvfb: Japanese lines that break between phrases or
// not at all, buttons in body text and a disabled slider that looks disabled.
#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include "support/MemorySettings.h"
#include "support/QtWidgetsApp.h"
#include "ui/PhraseChecks.h"
#include "ui/PhraseText.h"
#include "ui/ThemeStyles.h"

namespace orvanta::testing {
namespace {

using ui::phraseLines;

QFont japaneseFont(int pixels) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    return font;
}

TEST(ScreenTextTest, JapaneseBreaksBetweenPhrasesAndOnlyWhereALineIsFull) {
    ORVANTA_REQUIRE_SCREENS();
    ui::ThemeController theme(std::make_shared<MemorySettings>());
    const QFontMetricsF metrics(japaneseFont(14));
    const QString title = "別の端末へ切り替わりました";
    const double whole = metrics.horizontalAdvance(title);
    EXPECT_EQ(phraseLines(title, metrics, whole), QStringList{title});
    for (const double width : {whole - 1, whole * 0.6}) {
        const QStringList lines = phraseLines(title, metrics, width);
        EXPECT_GT(lines.size(), 1) << width;
        EXPECT_EQ(lines.join(""), title);
        EXPECT_TRUE(breaksBetweenPhrases(title, lines)) << lines.join("|").toStdString();
        for (const QString& line : lines) EXPECT_GT(line.size(), 1) << lines.join("|").toStdString();
    }
    // Words of other scripts, a line end of the text's own, and a phrase too wide for any line.
    EXPECT_EQ(phraseLines("Tab を削除\nOK", metrics, 1000), (QStringList{"Tab を削除", "OK"}));
    EXPECT_EQ(phraseLines("alpha beta", metrics, metrics.horizontalAdvance("alpha be")),
              (QStringList{"alpha", "beta"}));
    const QStringList narrow = phraseLines("ペアリング", metrics, metrics.horizontalAdvance("ペア"));
    EXPECT_EQ(narrow.join(""), "ペアリング");
    for (const QString& line : narrow) EXPECT_LE(metrics.horizontalAdvance(line), metrics.horizontalAdvance("ペア"));
}

TEST(ScreenTextTest, ButtonsSpeakInBodyTextAndADisabledSliderLooksDisabled) {
    ORVANTA_REQUIRE_SCREENS();
    ui::ThemeController theme(std::make_shared<MemorySettings>());
    QWidget page;
    auto* connect = new ui::OutlinedButton("接続", &page);
    EXPECT_EQ(connect->font().pixelSize(), ui::Theme::font(ui::TextStyle::body).pixelSize());
    auto* layout = new QVBoxLayout(&page);
    auto* enabled = new QSlider(Qt::Horizontal, &page);
    auto* disabled = new QSlider(Qt::Horizontal, &page);
    for (auto* slider : {enabled, disabled}) {
        slider->setRange(0, 8);
        slider->setValue(4);
        layout->addWidget(slider);
    }
    disabled->setEnabled(false);
    layout->addWidget(connect);
    page.resize(300, 140);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(50);
    // The filled part of the track, left of the handle.
    const QImage shown = page.grab().toImage();
    const auto filled = [&](QSlider* slider) {
        const QPoint at = slider->mapTo(&page, QPoint(slider->width() / 8, slider->height() / 2));
        return QColor(shown.pixel(at));
    };
    const QColor accent = ui::Theme::color(ui::ThemeColour::accent);
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LT(distance(filled(enabled), accent), distance(filled(disabled), accent));
    EXPECT_GT(distance(filled(disabled), accent), 120) << filled(disabled).name().toStdString();
    shown.save(artifactPath("disabled-slider.png"));
}

}  // namespace
}  // namespace orvanta::testing
