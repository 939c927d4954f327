// What assistive technology reads of the settings rows, through the toolkit's accessible tree under
// Xvfb: a value text beside a slider is not read twice, the slider speaks it as its value.
#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

#include "support/QtWidgetsApp.h"
#include "ui/Accessibility.h"
#include "ui/SettingsRows.h"

namespace orvanta::ui {
namespace {

std::vector<QAccessibleInterface*> accessibleTree(QWidget* root) {
    std::vector<QAccessibleInterface*> nodes{QAccessible::queryAccessibleInterface(root)};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        QAccessibleInterface* node = nodes[i];
        for (int c = 0; c < node->childCount(); ++c) {
            QAccessibleInterface* child = node->child(c);
            EXPECT_NE(child, nullptr) << c;
            if (!child) continue;
            EXPECT_EQ(node->indexOfChild(child), c);
            nodes.push_back(child);
        }
    }
    return nodes;
}

bool inTree(QWidget* root, const QObject* object) {
    for (auto* node : accessibleTree(root))
        if (node->object() == object) return true;
    return false;
}

TEST(AccessibilityTest, TheScaleSliderSpeaksItsValueTextOnce) {
    ORVANTA_REQUIRE_SCREENS();
    ScaleSlider row("カーソルの大きさ", 6);
    row.onMoved = [&](int step) { row.show(step, QString::number(0.5 + step * 0.25) + "倍"); };
    row.show(3, "1.25倍");
    row.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));

    EXPECT_FALSE(inTree(&row, row.valueText())) << "the value text is the slider's value, not an element";
    EXPECT_TRUE(inTree(&row, row.slider()));
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(row.slider());
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), "カーソルの大きさ");
    EXPECT_EQ(slider->text(QAccessible::Value), "1.25倍");
    ASSERT_NE(slider->valueInterface(), nullptr);
    EXPECT_EQ(slider->valueInterface()->currentValue(), 3);
    EXPECT_EQ(slider->valueInterface()->maximumValue(), 6);

    // Moved by the keyboard or by the assistive technology, it speaks the new text.
    QTest::keyClick(row.slider(), Qt::Key_Right);
    EXPECT_EQ(slider->text(QAccessible::Value), "1.5倍");
    slider->valueInterface()->setCurrentValue(0);
    EXPECT_EQ(row.valueText()->text(), "0.5倍");
    EXPECT_EQ(slider->text(QAccessible::Value), "0.5倍");
}

TEST(AccessibilityTest, AHiddenChildLeavesItsSiblingsInOrder) {
    ORVANTA_REQUIRE_SCREENS();
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    auto* first = new QLabel("first", &box);
    auto* hidden = new QLabel("decoration", &box);
    auto* last = new QLabel("last", &box);
    for (auto* label : {first, hidden, last}) layout->addWidget(label);
    hideFromAccessibility(hidden);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    QAccessibleInterface* container = QAccessible::queryAccessibleInterface(&box);
    ASSERT_EQ(container->childCount(), 2);
    EXPECT_EQ(container->child(0)->object(), first);
    EXPECT_EQ(container->child(1)->object(), last);
    EXPECT_EQ(container->child(2), nullptr);
    EXPECT_EQ(container->indexOfChild(QAccessible::queryAccessibleInterface(hidden)), -1);
    EXPECT_FALSE(inTree(&box, hidden));
}

}  // namespace
}  // namespace orvanta::ui
