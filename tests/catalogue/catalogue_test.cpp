/*
 * Checks the engine's block catalogue: the kBlocks rows, their parameter and outline arrays, and
 * the findType and findParam lookups. Static asserts pin enum values, sizes and two lookups at
 * compile time. The runtime tests compare every row with the expected order and counts, apply
 * shape rules to every row and parameter, and pin kinds, catchments and chosen rows, defaults and
 * slider fields. The lookup tests check exact matching, refusal of out-of-range types and that
 * lookups allocate nothing.
 */
#include "quillorn/catalogue.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

using namespace quillorn::gen;

namespace {

// The row order is a contract with saved commands and the page: a moved row
// changes what every stored type number means.
constexpr std::array<std::string_view, 47> kExpectedIds = {
    "source.audio-in", "source.granular", "source.microphone", "source.noise", "source.recorder",
    "source.sample", "source.sample-gen", "source.stage", "source.tone", "source.wavetable",
    "fx.arpeggiator", "fx.auto-wah", "fx.bit-crusher", "fx.chomp", "fx.chopper",
    "fx.chord", "fx.chorus", "fx.compressor", "fx.convolver", "fx.distortion",
    "fx.envelope", "fx.eq", "fx.filter", "fx.lfo", "fx.phaser",
    "fx.pitch-shifter", "fx.random-note", "fx.reverb", "fx.scuzz", "fx.stereo-delay",
    "fx.vibrato", "fx.volume", "power.chance", "power.counter", "power.emitter",
    "power.gate", "power.laser", "power.power", "power.prism", "power.pulse",
    "power.sound-laser", "power.toggle", "power.void", "input.computer-keyboard", "input.midi-controller",
    "input.stage-in", "input.touchpad",
};

// One count per row, in the order of kExpectedIds: index 8, source.tone, has 3 parameters, and
// index 26, fx.random-note, has 15, the kMaxParams ceiling. Indexes 42 (power.void) and 45
// (input.stage-in) have none.
constexpr std::array<int, 47> kExpectedParamCounts = {
    1, 10, 2, 2, 13, 14, 13, 2, 3, 4,  // sources
    6, 5, 2, 3, 5, 14, 4, 6, 5, 2,     // fx.arpeggiator .. fx.distortion
    4, 12, 4, 9, 4, 3, 15, 3, 3, 5,    // fx.envelope .. fx.stereo-delay
    3, 1, 1, 4, 9, 1, 7, 1, 4, 6,      // fx.vibrato .. power.pulse
    6, 1, 0, 5, 11, 0, 8,              // power.sound-laser .. input.touchpad
};

// Indexes kBlocks by the enum's value with no bounds check, so it relies on row i holding type i,
// which the first test checks. It suits only valid types.
const BlockInfo& row(BlockType t) { return kBlocks[static_cast<std::size_t>(t)]; }

// Looks a key up by name. On a miss it records a test failure and reads index 0 instead of
// indexing with -1, so the calling loop can go on to its other cases.
const ParamInfo& param(BlockType t, std::string_view key) {
    const int i = findParam(t, key);
    EXPECT_GE(i, 0) << key;
    return row(t).params[i < 0 ? 0 : i];
}

} // namespace

// The numeric values are fixed: blocks, commands and the page store them.
static_assert(static_cast<int>(BlockKind::AudioSource) == 0);
static_assert(static_cast<int>(BlockKind::PreEffect) == 1);
static_assert(static_cast<int>(BlockKind::PostEffect) == 2);
static_assert(static_cast<int>(BlockKind::PowerSource) == 3);
static_assert(static_cast<int>(BlockKind::PowerEffect) == 4);
static_assert(static_cast<int>(BlockKind::Logic) == 5);
static_assert(static_cast<int>(BlockKind::Void) == 6);
static_assert(static_cast<int>(BlockKind::Controller) == 7);
static_assert(static_cast<int>(BlockKind::Gate) == 8);
static_assert(static_cast<int>(BlockKind::Path) == 9);
static_assert(static_cast<int>(BlockKind::Listener) == 10);
static_assert(static_cast<int>(BlockKind::Modulator) == 11);
// Transform selects how a slider position maps to a value. Its numbers are stored as well, as the
// dump tools' integer output shows.
static_assert(static_cast<int>(Transform::None) == 0);
static_assert(static_cast<int>(Transform::Identity) == 1);
static_assert(static_cast<int>(Transform::SubtractFrom) == 2);
static_assert(static_cast<int>(Transform::Minus) == 3);
static_assert(static_cast<int>(Transform::Divide) == 4);
// Fixes storage widths: a block type takes two bytes, and a kind or a transform takes one.
static_assert(sizeof(BlockType) == 2 && sizeof(BlockKind) == 1 && sizeof(Transform) == 1);
static_assert(static_cast<int>(BlockType::SourceAudioIn) == 0);
static_assert(static_cast<int>(BlockType::SourceTone) == 8);
static_assert(static_cast<int>(BlockType::FxFilter) == 22);
static_assert(static_cast<int>(BlockType::InputTouchpad) == 46);
// kMaxParams matches the largest count in kExpectedParamCounts, fx.random-note's 15.
static_assert(kBlockTypeCount == 47 && kMaxParams == 15);
// Lookups work at compile time too.
static_assert(findType("source.tone") == BlockType::SourceTone);
// Q is the fourth parameter of fx.filter, so its index is 3.
static_assert(findParam(BlockType::FxFilter, "Q") == 3);

TEST(CatalogueRows, IdsAndParameterCountsInContractOrder) {
    for (std::size_t i = 0; i < kBlocks.size(); ++i) {
        SCOPED_TRACE(kExpectedIds[i]);
        // The row's own type must equal its position, which is what lets row() and findParam index
        // kBlocks directly.
        EXPECT_EQ(static_cast<std::size_t>(kBlocks[i].type), i);
        EXPECT_EQ(kBlocks[i].id, kExpectedIds[i]);
        EXPECT_EQ(kBlocks[i].paramCount, kExpectedParamCounts[i]);
    }
}

// Shape rules for all rows: ids are unique, an outline has 3 to 6 points, and params is null
// exactly when there are none. Catchment is 0 or 6, draft is 0 or 1, and keys are unique within a
// row.
TEST(CatalogueRows, EveryRowIsWellFormed) {
    std::set<std::string_view> ids;
    for (const BlockInfo& b : kBlocks) {
        SCOPED_TRACE(b.id);
        EXPECT_TRUE(ids.insert(b.id).second);
        EXPECT_NE(b.outline, nullptr);
        EXPECT_GE(b.outlineCount, 3u);
        EXPECT_LE(b.outlineCount, 6u);
        EXPECT_LE(b.paramCount, kMaxParams);
        EXPECT_EQ(b.params == nullptr, b.paramCount == 0);
        EXPECT_TRUE(b.catchment == 0.0f || b.catchment == 6.0f);
        EXPECT_LE(b.draft, 1);
        std::set<std::string_view> keys;
        for (int i = 0; i < b.paramCount; ++i) {
            const ParamInfo& p = b.params[i];
            SCOPED_TRACE(p.key);
            EXPECT_TRUE(keys.insert(p.key).second);
            // These flag fields hold 0 or 1, so being at most 1 is the whole check.
            EXPECT_LE(p.isNumber, 1);
            EXPECT_LE(p.logScale, 1);
            // A parameter that isn't a number keeps 0 as its stored default, whatever the page
            // shows for it.
            if (!p.isNumber) EXPECT_EQ(p.defaultValue, 0.0);
            // With no transform there is no slider, so min and max stay 0. Any other transform
            // needs a range that is not empty.
            if (p.transform == Transform::None) {
                EXPECT_EQ(p.min, 0.0);
                EXPECT_EQ(p.max, 0.0);
            } else {
                EXPECT_LT(p.min, p.max);
            }
            // k is checked as zero when there is no transform or for Identity; the slider cases
            // below give it a nonzero value for SubtractFrom, Minus and Divide.
            if (p.transform == Transform::None || p.transform == Transform::Identity) EXPECT_EQ(p.k, 0.0);
        }
    }
}

TEST(CatalogueRows, KindsFollowTheKindTable) {
    // Type values per kind; every type not listed is an audio source (0 to 9).
    const struct {
        BlockKind kind;
        std::set<int> types;
    } table[] = {
        {BlockKind::AudioSource, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {BlockKind::PreEffect, {10, 15, 20, 26, 28, 30}},
        {BlockKind::PostEffect, {11, 12, 13, 14, 16, 17, 18, 19, 21, 22, 24, 25, 27, 29, 31}},
        {BlockKind::PowerSource, {34, 36}},
        {BlockKind::PowerEffect, {37}},
        {BlockKind::Logic, {32, 33, 39, 41}},
        {BlockKind::Void, {42}},
        {BlockKind::Controller, {43, 44, 45, 46}},
        {BlockKind::Gate, {35}},
        {BlockKind::Path, {38}},
        {BlockKind::Listener, {40}},
        {BlockKind::Modulator, {23}},
    };
    // The set sizes must add up to 47, and each listed type must carry its entry's kind. A type
    // listed under two kinds would fail one of the two checks, so when all pass, each row appears
    // exactly once.
    std::size_t covered = 0;
    for (const auto& entry : table) {
        covered += entry.types.size();
        for (int t : entry.types) EXPECT_EQ(kBlocks[t].kind, entry.kind) << kBlocks[t].id;
    }
    EXPECT_EQ(covered, kBlocks.size());
}

TEST(CatalogueRows, HubsAndEmittersHaveNoCatchment) {
    // Zero catchment belongs to the ten audio sources and to power.emitter (34), power.gate (35),
    // power.laser (36), power.prism (38) and power.void (42). Every other row has 6.
    const std::set<int> zero = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 34, 35, 36, 38, 42};
    for (std::size_t i = 0; i < kBlocks.size(); ++i)
        EXPECT_EQ(kBlocks[i].catchment, zero.count(static_cast<int>(i)) ? 0.0f : 6.0f) << kBlocks[i].id;
}

// Pins the whole source.tone row. The pointer checks show that rows point into the named per-type
// arrays, kParamsSourceTone and kOutlineSourceTone.
TEST(CatalogueRows, ToneRowInFull) {
    const BlockInfo& b = row(BlockType::SourceTone);
    EXPECT_EQ(b.id, "source.tone");
    EXPECT_EQ(b.v1Type, "ToneSource");
    EXPECT_EQ(b.kind, BlockKind::AudioSource);
    EXPECT_EQ(b.catchment, 0.0f);
    EXPECT_EQ(b.draft, 1);
    ASSERT_EQ(b.outlineCount, 5u);
    const Point outline[] = {{-2, 0}, {0, -2}, {2, 0}, {1, 1}, {-1, 1}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b.outline[i].x, outline[i].x);
        EXPECT_EQ(b.outline[i].y, outline[i].y);
    }
    ASSERT_EQ(b.paramCount, 3);
    EXPECT_EQ(b.params, kParamsSourceTone.data());
    EXPECT_EQ(b.outline, kOutlineSourceTone.data());
    EXPECT_EQ(b.params[0].key, "waveform");
    // The waveform default is a choice with no slider (transform None), stored as 2.
    EXPECT_EQ(b.params[0].defaultValue, 2.0);
    EXPECT_EQ(b.params[0].transform, Transform::None);
    EXPECT_EQ(b.params[1].key, "transpose");
    EXPECT_EQ(b.params[1].min, -48.0);
    EXPECT_EQ(b.params[1].max, 48.0);
    EXPECT_EQ(b.params[2].key, "fine");
}

// An empty v1Type marks types without a version-one name. power.void and input.stage-in have no
// parameters, so their params pointer is null and their arrays are empty, yet power.void still
// points at its outline.
TEST(CatalogueRows, TypesWithoutVersionOneNameOrParameters) {
    EXPECT_EQ(row(BlockType::FxLfo).v1Type, "");
    EXPECT_EQ(row(BlockType::FxLfo).draft, 0);
    EXPECT_EQ(row(BlockType::SourceAudioIn).v1Type, "");
    EXPECT_EQ(row(BlockType::InputMidiController).v1Type, "MIDIController");
    for (BlockType t : {BlockType::PowerVoid, BlockType::InputStageIn}) {
        EXPECT_EQ(row(t).paramCount, 0);
        EXPECT_EQ(row(t).params, nullptr);
    }
    EXPECT_EQ(kParamsPowerVoid.size(), 0u);
    EXPECT_EQ(kParamsInputStageIn.size(), 0u);
    EXPECT_EQ(row(BlockType::PowerVoid).outline, kOutlinePowerVoid.data());
    EXPECT_EQ(row(BlockType::FxRandomNote).paramCount, 15);
}

// Defaults as stored: booleans as 1 or 0. Parameters that are null, text or an object on the page
// are stored as non-numbers with default 0.
TEST(CatalogueParams, DefaultsAsTheEngineHoldsThem) {
    const struct {
        BlockType type;
        std::string_view key;
        double value;
        uint8_t isNumber;
    } cases[] = {
        {BlockType::FxFilter, "frequency", 440.0, 1},
        {BlockType::SourceMicrophone, "monitor", 1.0, 1},      // boolean true
        {BlockType::SourceRecorder, "reverse", 0.0, 1},        // boolean false
        {BlockType::SourceSample, "endPosition", 0.0, 0},      // null on the page
        {BlockType::SourceGranular, "track", 0.0, 0},          // text on the page
        {BlockType::SourceSampleGen, "seed", 0.0, 0},          // object on the page
        {BlockType::PowerCounter, "pattern", -1.0, 1},
        {BlockType::PowerEmitter, "angle", -90.0, 1},
        {BlockType::FxCompressor, "attack", 0.003, 1},
        {BlockType::InputTouchpad, "isPolyphonic", 1.0, 1},
        {BlockType::FxPitchShifter, "pitchOffset", 6.9, 1},
        {BlockType::SourceSample, "volume", 11.0, 1},
        {BlockType::SourceRecorder, "volume", 20.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(row(c.type).id) + " " + std::string(c.key));
        const ParamInfo& p = param(c.type, c.key);
        EXPECT_EQ(p.defaultValue, c.value);
        EXPECT_EQ(p.isNumber, c.isNumber);
    }
}

// Slider fields per transform. SubtractFrom carries k 101 for the range 1 to 100 and 510 for 1 to
// 500, Minus carries 90 with the range -180 to 180, and Divide carries 100 with a low end of
// 0.001. Identity and None keep k at 0.
TEST(CatalogueParams, SliderDataOfEachTransform) {
    const struct {
        BlockType type;
        std::string_view key;
        Transform transform;
        double min, max, k;
        uint8_t logScale;
    } cases[] = {
        {BlockType::FxChomp, "rate", Transform::SubtractFrom, 1, 100, 101, 0},
        {BlockType::PowerEmitter, "rate", Transform::SubtractFrom, 1, 500, 510, 0},
        {BlockType::PowerEmitter, "angle", Transform::Minus, -180, 180, 90, 0},
        {BlockType::PowerLaser, "angle", Transform::Minus, -180, 180, 90, 0},
        {BlockType::InputMidiController, "glide", Transform::Divide, 0.001, 100, 100, 0},
        {BlockType::InputComputerKeyboard, "glide", Transform::Divide, 0.001, 100, 100, 0},
        {BlockType::InputTouchpad, "glide", Transform::Identity, 0, 1, 0, 0},
        {BlockType::FxFilter, "frequency", Transform::Identity, 20, 20000, 0, 1},
        {BlockType::FxLfo, "rate", Transform::Identity, 0.02, 20, 0, 1},
        {BlockType::PowerCounter, "pattern", Transform::Identity, -1, 65535, 0, 0},
        {BlockType::FxChorus, "feedback", Transform::Identity, 0, 0.496, 0, 0},
        {BlockType::PowerEmitter, "division", Transform::Identity, 0.0625, 16, 0, 0},
        {BlockType::FxEq, "frequency_1", Transform::None, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(row(c.type).id) + " " + std::string(c.key));
        const ParamInfo& p = param(c.type, c.key);
        EXPECT_EQ(p.transform, c.transform);
        EXPECT_EQ(p.min, c.min);
        EXPECT_EQ(p.max, c.max);
        EXPECT_EQ(p.k, c.k);
        EXPECT_EQ(p.logScale, c.logScale);
    }
}

// Gathers an "id key" string for each log-scale parameter in all rows, so a new log-scale
// parameter anywhere fails the test.
TEST(CatalogueParams, OnlyTwoRowsAreLogScale) {
    std::set<std::string> logRows;
    for (const BlockInfo& b : kBlocks)
        for (int i = 0; i < b.paramCount; ++i)
            if (b.params[i].logScale) logRows.insert(std::string(b.id) + " " + std::string(b.params[i].key));
    EXPECT_EQ(logRows, (std::set<std::string>{"fx.filter frequency", "fx.lfo rate"}));
}

// findType returns an empty optional on a miss and compares bytes exactly, with no folding of case
// or whitespace and no prefix matching.
TEST(CatalogueLookup, FindTypeIsExactAndCaseSensitive) {
    EXPECT_EQ(findType("source.tone"), BlockType::SourceTone);
    EXPECT_EQ(static_cast<int>(*findType("source.tone")), 8);
    for (std::string_view miss : {"Source.tone", "source.Tone", "source.tonE", "SOURCE.TONE", "source.ton",
                                  "source.tone ", " source.tone", "", "source", "tone",
                                  "source-tone", "fx.stereo_delay"})
        EXPECT_FALSE(findType(miss).has_value()) << '"' << miss << '"';
    // An embedded NUL makes a different, longer id.
    EXPECT_FALSE(findType(std::string_view("source.tone\0", 12)).has_value());
    // A view into a longer buffer compares only its own bytes.
    const std::string_view inside = std::string_view("xsource.tonex").substr(1, 11);
    EXPECT_EQ(findType(inside), BlockType::SourceTone);
    // Each id is copied into a std::string first, so the match depends on the contents and not on
    // the address of the catalogue's own text.
    for (const BlockInfo& b : kBlocks) EXPECT_EQ(findType(std::string(b.id)), b.type) << b.id;
}

// findParam returns the first index whose key matches exactly, or -1. The final loop checks that
// every key resolves to its own index.
TEST(CatalogueLookup, FindParamIsExactAndFirstMatch) {
    EXPECT_EQ(findParam(BlockType::FxFilter, "frequency"), 0);
    EXPECT_EQ(findParam(BlockType::FxFilter, "Q"), 3);
    EXPECT_EQ(findParam(BlockType::FxFilter, "q"), -1);
    EXPECT_EQ(findParam(BlockType::FxFilter, "Frequency"), -1);
    EXPECT_EQ(findParam(BlockType::FxFilter, ""), -1);
    EXPECT_EQ(findParam(BlockType::FxEq, "Q_3"), 7);
    EXPECT_EQ(findParam(BlockType::FxRandomNote, "high"), 14);
    EXPECT_EQ(findParam(BlockType::SourceTone, "gain"), -1);
    EXPECT_EQ(findParam(BlockType::PowerVoid, "gain"), -1);
    EXPECT_EQ(findParam(BlockType::InputStageIn, ""), -1);
    // Types past the last row, 47 and 0xffff, give -1, where the row() helper would read past
    // kBlocks.
    EXPECT_EQ(findParam(static_cast<BlockType>(47), "gain"), -1);
    EXPECT_EQ(findParam(static_cast<BlockType>(0xffff), "gain"), -1);
    for (const BlockInfo& b : kBlocks)
        for (int i = 0; i < b.paramCount; ++i)
            EXPECT_EQ(findParam(b.type, std::string(b.params[i].key)), i) << b.id << " " << b.params[i].key;
}

TEST(CatalogueLookup, LookupsAllocateNothing) {
    int found = 0;
    // countAllocations runs the lambda and returns how many heap allocations it made, which must
    // be none for both lookups.
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  found += static_cast<int>(findType("input.touchpad").has_value());
                  found += findParam(BlockType::FxRandomNote, "high");
              }),
              0);
    // 1 for finding input.touchpad plus 14 for the index of "high" makes 15. This also shows the
    // lambda actually ran.
    EXPECT_EQ(found, 15);
}
