/*
 * Checks how fit_cover shrinks an image into a box while keeping its proportions. It reports
 * whether the image already fits, the target box and the scaled size, or nothing when a side is
 * zero.
 */
#include "covers/cover_fit.h"

#include <gtest/gtest.h>

namespace shelvix::covers {
namespace {

struct FitCase {
    PixelSize image;
    PixelSize target;
    PixelSize scaled;
};

// The GUI's tile box: every size here is one the tiles are laid out for.
constexpr PixelSize kTile{187, 240};

TEST(CoverFit, ShrinksIntoTheTileBoxWithTheGuiSizes) {
    // The target drops fractions and the scaled size rounds to nearest. For 333x500 the height
    // limits: 333 * 240 / 500 = 159.84 gives 159x240, and within that 500 * 159 / 333 = 238.7
    // gives 159x239.
    const FitCase cases[] = {
        {{600, 800}, {180, 240}, {180, 240}},   {{1000, 1000}, {187, 187}, {187, 187}},
        {{1400, 2100}, {160, 240}, {160, 240}}, {{333, 500}, {159, 240}, {159, 239}},
        {{500, 333}, {187, 124}, {186, 124}},   {{188, 240}, {187, 238}, {186, 238}},
        {{1200, 1800}, {160, 240}, {160, 240}}, {{1000, 1}, {187, 1}, {187, 1}},  // a side never drops to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image.width << "x" << c.image.height);
        const auto fit = fit_cover(c.image, kTile);
        ASSERT_TRUE(fit);
        EXPECT_FALSE(fit->fits);
        EXPECT_EQ(fit->target, c.target);
        EXPECT_EQ(fit->scaled, c.scaled);
    }
}

TEST(CoverFit, ImagesInsideTheBoxAreLeftAlone) {
    // The box's own size still counts as fitting, and small images are not enlarged.
    for (const PixelSize image :
         {PixelSize{150, 200}, PixelSize{187, 240}, PixelSize{1, 1}, PixelSize{187, 10}}) {
        const auto fit = fit_cover(image, kTile);
        ASSERT_TRUE(fit);
        EXPECT_TRUE(fit->fits);
        EXPECT_EQ(fit->scaled, image);
    }
}

TEST(CoverFit, ZeroSidesGiveNothing) {
    EXPECT_FALSE(fit_cover({0, 100}, kTile));
    EXPECT_FALSE(fit_cover({100, 0}, kTile));
    EXPECT_FALSE(fit_cover({100, 100}, {0, 240}));
    EXPECT_FALSE(fit_cover({100, 100}, {187, 0}));
}

}  // namespace
}  // namespace shelvix::covers
