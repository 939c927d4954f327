// The theme's pure rules: the stored mode as a scheme, the appearance drawn in and each colour's
// value in it.
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace orvanta::ui {
namespace {

TEST(ThemeTest, ResolvesThemeColoursPerAppearance) {
    EXPECT_EQ(Theme::colourScheme("dark"), ColourScheme::dark);
    EXPECT_EQ(Theme::colourScheme("light"), ColourScheme::light);
    EXPECT_EQ(Theme::colourScheme("Dark"), std::nullopt) << "the comparison is exact";
    EXPECT_EQ(Theme::colourScheme("system"), std::nullopt);
    EXPECT_EQ(Theme::appearance(ColourScheme::light, true, false), Appearance::light);
    EXPECT_EQ(Theme::appearance(std::nullopt, true, false), Appearance::dark);
    EXPECT_EQ(Theme::appearance(std::nullopt, false, true), Appearance::highContrastLight);

    using Value = std::variant<Rgb, SystemColour>;
    EXPECT_EQ(Theme::resolve(ThemeColour::bg, Appearance::dark), Value(Rgb{0, 0, 0}));
    EXPECT_EQ(Theme::resolve(ThemeColour::bg, Appearance::light), Value(Rgb{0xED, 0xED, 0xF2}));
    EXPECT_EQ(Theme::resolve(ThemeColour::bg, Appearance::highContrastDark), Value(SystemColour::windowBackground));
    EXPECT_EQ(Theme::resolve(ThemeColour::keyFace, Appearance::light), Value(Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Theme::resolve(ThemeColour::accent, Appearance::light), Value(Rgb{0xB5, 0x89, 0x00}));
    EXPECT_EQ(Theme::resolve(ThemeColour::danger, Appearance::dark), Value(Rgb{0xFF, 0x45, 0x3A}));
}

}  // namespace
}  // namespace orvanta::ui
