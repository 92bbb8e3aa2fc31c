#include "tick/outline.h"

#include <gtest/gtest.h>

#include <limits>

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

namespace {

// The edge walk alone, without the box that answers most points early.
bool edgeWalk(const Block& b, double px, double py) {
    const gen::BlockInfo& info = gen::kBlocks[static_cast<std::size_t>(b.type)];
    const auto n = static_cast<std::size_t>(info.outlineCount);
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = b.x + static_cast<double>(info.outline[i].x);
        const double yi = b.y + static_cast<double>(info.outline[i].y);
        const double xj = b.x + static_cast<double>(info.outline[j].x);
        const double yj = b.y + static_cast<double>(info.outline[j].y);
        if ((yi > py) != (yj > py) && (py - yi) * (xj - xi) / (yj - yi) + xi > px) inside = !inside;
    }
    return inside;
}

} // namespace

// Every type, placed near the origin and far out, against points around and on its
// corners and edges: the box never changes the answer.
TEST(Outline, BoxAnswersAsTheEdgeWalkDoes) {
    Pcg32 rng;
    rng.seed(3, 5);
    for (std::size_t t = 0; t < gen::kBlockTypeCount; ++t) {
        Block b;
        b.type = static_cast<gen::BlockType>(t);
        const gen::BlockInfo& info = gen::kBlocks[t];
        for (double at : {0.0, 0.3, -7.25, 1e6 + 0.1, -3e9, 1e15}) {
            b.x = at;
            b.y = -at * 0.5;
            for (int k = 0; k < 4000; ++k) {
                double px, py;
                if (k % 2 == 0) { // anywhere around the outline
                    px = b.x + (rng.nextDouble() * 6.0 - 3.0);
                    py = b.y + (rng.nextDouble() * 6.0 - 3.0);
                } else { // exactly on a corner's x or y, where rounding decides
                    const auto& p = info.outline[rng.nextU32() % info.outlineCount];
                    px = b.x + static_cast<double>(p.x) + (k % 4 == 1 ? 0.0 : rng.nextDouble() - 0.5);
                    py = b.y + static_cast<double>(p.y) + (k % 4 == 3 ? 0.0 : rng.nextDouble() - 0.5);
                }
                ASSERT_EQ(insideOutline(b, px, py), edgeWalk(b, px, py))
                    << info.id << " at " << at << ": " << px << ", " << py;
            }
        }
    }
}

TEST(Outline, PositionsThatAreNotFiniteContainNothing) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    Block b;
    b.type = gen::BlockType::SourceTone;
    for (double x : {inf, -inf, nan, 0.0})
        for (double y : {inf, -inf, nan, 0.0}) {
            if (x == 0.0 && y == 0.0) continue;
            b.x = x;
            b.y = y;
            EXPECT_FALSE(insideOutline(b, 0.0, 0.0));
            EXPECT_FALSE(insideOutline(b, x, y));
            EXPECT_EQ(insideOutline(b, 0.0, 0.0), edgeWalk(b, 0.0, 0.0));
        }
}
