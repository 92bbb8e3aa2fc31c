#include "tick/outline.h"

#include <gtest/gtest.h>

using namespace quillorn;

// source.tone's outline is (-2, 0) (0, -2) (2, 0) (1, 1) (-1, 1): at (10, 20) the
// corners are (8, 20) (10, 18) (12, 20) (11, 21) (9, 21).
TEST(Outline, EvenOddTestAroundTheBlockPosition) {
    Block tone;
    tone.type = gen::BlockType::SourceTone;
    tone.x = 10.0;
    tone.y = 20.0;
    struct Point {
        double x, y;
        bool inside;
    };
    const Point points[] = {
        {10.0, 20.0, true},  {11.0, 20.5, true},   {9.2, 19.0, true},    {10.0, 18.5, true},
        {11.6, 20.5, false}, {10.0, 17.9, false},  {10.0, 21.5, false},  {7.9, 20.0, false},
        {0.0, 0.0, false},   {12.5, 20.0, false},  {11.9, 19.95, true},  {8.2, 20.05, true},
    };
    for (const Point& p : points) EXPECT_EQ(insideOutline(tone, p.x, p.y), p.inside) << p.x << ", " << p.y;
}

// Each type is tested against its own outline: power.void's diamond
// (-1, 0) (0, -1) (1, 0) (0, 1) contains the point (0.4, 0.4) but not (0.6, 0.6).
TEST(Outline, EachTypeUsesItsOwnOutline) {
    Block v;
    v.type = gen::BlockType::PowerVoid;
    EXPECT_TRUE(insideOutline(v, 0.4, 0.4));
    EXPECT_FALSE(insideOutline(v, 0.6, 0.6));
    v.type = gen::BlockType::FxFilter; // (-1, -2) (1, 0) (1, 2) (-1, 0): a parallelogram
    EXPECT_TRUE(insideOutline(v, 0.6, 0.6));
    EXPECT_FALSE(insideOutline(v, -0.6, 0.6));
}
