// The add-and-pair form as assistive technology reads it: the kind picker carries its title as
// its name, so the title above it is not read a second time; the other titles stay.
#include <QAccessible>
#include <QComboBox>

#include "ScreensSupport.h"

namespace orvanta::testing {
namespace {

std::vector<QAccessibleInterface*> accessibleTree(QWidget* root) {
    std::vector<QAccessibleInterface*> nodes{QAccessible::queryAccessibleInterface(root)};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (int c = 0; c < nodes[i]->childCount(); ++c)
            if (auto* child = nodes[i]->child(c)) nodes.push_back(child);
    }
    return nodes;
}

TEST(ConnectViewTest, TheKindTitleIsLeftToThePicker) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    ASSERT_TRUE(screens.openOnClientSide());
    auto* address = screens.openAddForm();
    ASSERT_TRUE(address);
    screens.screenshot("client-add-form-accessibility.png");

    std::vector<QString> labels;
    const auto* picker = screens.find<QComboBox>("kindPicker");
    bool pickerFound = false;
    for (auto* node : accessibleTree(address->parentWidget())) {
        pickerFound = pickerFound || node->object() == picker;
        if (node->role() == QAccessible::StaticText) labels.push_back(node->text(QAccessible::Name));
    }
    EXPECT_TRUE(pickerFound);
    EXPECT_EQ(picker->accessibleName(), "ホストの種類");
    EXPECT_EQ(std::ranges::count(labels, QString("ホストの種類")), 0);
    EXPECT_EQ(std::ranges::count(labels, QString("接続先")), 1);
    EXPECT_EQ(std::ranges::count(labels, QString("ペアリングコード")), 1);
}

}  // namespace
}  // namespace orvanta::testing
