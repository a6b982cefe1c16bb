/*
 * Checks placeWithin against a table of frame sizes and wanted top-left points, on an available
 * area 640 wide that runs from y 30 to y 512. For example, a 603×384 frame wanted at (264,162)
 * would pass the right and bottom edges, so it is pulled back to (640−603, 512−384) = (37,128).
 */
#include <gtest/gtest.h>

#include "app/WindowPlacement.h"

namespace kelvara::test {
namespace {

// A screen whose available area leaves a panel of 30 pixels at its top.
const QRect kAvailable(0, 30, 640, 482);

TEST(PlaceWithinTest, AFrameStaysWhereItFitsAndMovesInJustFarEnoughElse) {
    const struct {
        const char* what;
        QSize frame;
        QPoint wanted;
        QPoint placed;
    } cases[] = {
        {"fits", {603, 384}, {20, 100}, {20, 100}},
        {"fits exactly at the far corner", {603, 384}, {37, 128}, {37, 128}},
        {"past the right and bottom edges", {603, 384}, {264, 162}, {37, 128}},
        {"above the available area and left of the screen", {300, 200}, {-40, 0}, {0, 30}},
        {"wider and taller than the screen", {900, 600}, {264, 162}, {0, 30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeWithin(kAvailable, c.frame, c.wanted), c.placed) << c.what;
}

}  // namespace
}  // namespace kelvara::test
