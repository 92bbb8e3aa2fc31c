// Every parameter the inspector offers must do something a musician can hear or
// see: change what the engine plays (the sound), or what it shows (particles,
// beams, power, readouts) or logs, when it is set while the block plays. A
// parameter that only the page or the processor reads, that the engine takes only
// when a block is made or loaded, that it reads only under some settings of the
// block's other parameters, or that nothing reads says so in the catalogue data
// (engine/catalogue/blocks.json: "readBy", "live", "readWhen"), and the page shows
// it that way. This test holds the data to the engine, both ways: an unmarked
// parameter that changes nothing fails, and so does a mark the engine belies.
//
// Each type is tried in small worlds around the block under test at the origin:
// one where it is powered and played (host input, a tone, a keyboard playing
// notes), the same without power, and one where particles strike it. Power is
// taken away and given back halfway, so that what a block does when power comes on
// counts too.
#include "quillorn/engine.h"
#include "quillorn/patch.h"

#include "determinism/harness.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace quillorn;
using nlohmann::json;

namespace {

using gen::BlockType;

constexpr int kRate = 24000;
constexpr int kTickFrames = kRate / 240;
constexpr int kTicks = 360;         // 1.5 s
constexpr int kChangeTick = 48;     // the value is set as the inspector sets it
constexpr int kPowerOffTick = 192;  // power taken away ...
constexpr int kPowerOnTick = 240;   // ... and given back
constexpr int kNoteTicks = 24;      // a note every 0.1 s, held for 2/3 of that
constexpr double kFarAway = 1000.0; // grid units: out of every block's reach

// The worlds a type is tried in.
enum class Rig {
    Played,    // powered, its chain fed by host input and a tone the keyboard plays
    Unpowered, // host input and a tone beside it, nothing powering or playing it
    Struck,    // particles from an emitter strike it; a tone hears what it powers
};
constexpr Rig kRigs[] = {Rig::Played, Rig::Unpowered, Rig::Struck};

const char* nameOf(Rig rig) {
    switch (rig) {
    case Rig::Played: return "played";
    case Rig::Unpowered: return "unpowered";
    case Rig::Struck: return "struck";
    }
    return "?";
}

// ---- the marks ------------------------------------------------------------------

struct Condition {
    std::string key;
    std::vector<int> values;
};

struct Use {
    std::string readBy = "engine";
    bool live = true;
    std::vector<Condition> when;
};

const json& catalogueData() {
    static const json data = test::fixtureJson("../engine/catalogue/blocks.json");
    return data;
}

Use useOf(std::string_view type, std::string_view key) {
    for (const json& block : catalogueData()["blocks"]) {
        if (block["id"] != type) continue;
        for (const json& p : block["params"]) {
            if (p["key"] != key) continue;
            Use use;
            use.readBy = p.value("readBy", std::string("engine"));
            use.live = p.value("live", true);
            for (const json& c : p.value("readWhen", json::array()))
                use.when.push_back({c["key"].get<std::string>(), c["values"].get<std::vector<int>>()});
            return use;
        }
    }
    ADD_FAILURE() << type << "." << key << " is not in the catalogue data";
    return {};
}

// Settings of the block's other parameters that a parameter needs before it can
// show what it does in these worlds: a band's frequency and Q are heard once it has
// some gain (and the shelves' Q, marked as read by nothing, is then shown to stay
// unheard), a laser's restart once it turns, an emitter's timing once no key fires
// it.
const std::map<std::pair<std::string, std::string>, json> kContexts = {
    {{"fx.arpeggiator", "pattern"}, json{{"division", 0.0625}, {"octaves", 2}}}, // steps within a held note
    {{"fx.eq", "frequency_1"}, json{{"gain_1", 6}}},
    {{"fx.eq", "Q_1"}, json{{"gain_1", 6}}},
    {{"fx.eq", "frequency_2"}, json{{"gain_2", 6}}},
    {{"fx.eq", "Q_2"}, json{{"gain_2", 6}}},
    {{"fx.eq", "frequency_3"}, json{{"gain_3", 6}}},
    {{"fx.eq", "Q_3"}, json{{"gain_3", 6}}},
    {{"fx.eq", "frequency_4"}, json{{"gain_4", 6}}},
    {{"fx.eq", "Q_4"}, json{{"gain_4", 6}}},
    {{"fx.filter", "frequency"}, json{{"gain", 12}}},
    {{"fx.filter", "Q"}, json{{"gain", 12}}},
    {{"fx.stereo-delay", "sync"}, json{{"delayBeats", 1}}}, // not the free delay's 0.25 s
    {{"power.emitter", "rate"}, json{{"selfPoweredMode", true}}},
    {{"power.emitter", "sync"}, json{{"selfPoweredMode", true}}},
    {{"power.emitter", "offset"}, json{{"selfPoweredMode", true}, {"sync", true}}},
    {{"power.laser", "restart"}, json{{"rotate", 100}}},
    {{"power.sound-laser", "hold"}, json{{"threshold", -6}}}, // a level that comes and goes
    {{"input.midi-controller", "mpe"}, json{{"channel", 5}}},   // notes of another channel heard
};

// ---- the worlds -------------------------------------------------------------------

// One second of a fading sine, for the blocks that take a sample.
struct SampleData {
    std::vector<float> left, right;
    SampleData() : left(kRate), right(kRate) {
        for (int i = 0; i < kRate; ++i)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * i / kRate) * (1.0 - double(i) / kRate));
    }
    SampleBuffer view() const { return {left.data(), right.data(), static_cast<uint32_t>(kRate), double(kRate)}; }
};

const SampleData& sample() {
    static const SampleData data;
    return data;
}

bool takesSample(BlockType t) {
    return t == BlockType::SourceSample || t == BlockType::SourceGranular || t == BlockType::SourceRecorder ||
           t == BlockType::SourceSampleGen || t == BlockType::FxConvolver;
}

json block(const char* id, const char* type, double x, double y, json params = json::object()) {
    json b = {{"id", id}, {"type", type}, {"x", x}, {"y", y}};
    if (!params.empty()) b["params"] = std::move(params);
    return b;
}

json rigPatch(const gen::BlockInfo& row, Rig rig, json params) {
    if (row.type == BlockType::FxLfo && !params.contains("target")) params["target"] = "tone:fine";
    json blocks = json::array({block("x", row.id.data(), 0, 0, std::move(params))});
    if (rig == Rig::Struck) {
        // Fast particles straight up into the block; the tone sounds only when the
        // block under test powers it.
        blocks.push_back(block("emitter", "power.emitter", 0, 6, {{"rate", 10}, {"speed", 12}}));
        blocks.push_back(block("power", "power.power", 0, 10));
        blocks.push_back(block("tone", "source.tone", 3, 0));
    } else {
        blocks.push_back(block("in", "source.audio-in", -3, 0));
        blocks.push_back(block("tone", "source.tone", 3, 0));
        if (rig == Rig::Played) {
            blocks.push_back(block("keys", "input.computer-keyboard", 0, 3));
            blocks.push_back(block("power", "power.power", 0, -3));
        }
    }
    json patch = {{"seed", 3}, {"tempo", 120}, {"blocks", std::move(blocks)}};
    if (row.type == BlockType::SourceStage)
        patch["macros"] = {{{"block", "x"},
                            {"blocks",
                             {block("t", "source.tone", 0, 0), block("p", "power.power", 0, 3),
                              // Particles that fly on for seconds: the stage keeps or drops them
                              // when its power goes.
                              block("e", "power.emitter", 0, -4, {{"rate", 10}}),
                              block("ep", "power.power", 0, -8)}}}};
    return patch;
}

void hashSnapshot(determinism::Hasher& h, const Engine& e) {
    test::hashMotion(h, e);
    test::hashEvents(h, e);
    for (int i = 0; i < e.activeCount; ++i) h.add(static_cast<uint32_t>(Engine::isPowered(e.blocks[e.active[i]])));
    test::hashReadouts(h, e);
}

// The notes of the keyboard, and of the block under test when it is an input of
// another kind (the MIDI controller's on its second channel, with expression).
void playNotes(Engine& e, const gen::BlockInfo& row, int tick) {
    // Every pitch class in turn (the chord block's table has one entry for each).
    static constexpr int kPitches[] = {60, 67, 62, 69, 64, 71, 66, 61, 68, 63, 70, 65};
    const int step = tick / kNoteTicks;
    const int at = tick % kNoteTicks;
    if (at != 0 && at != kNoteTicks * 2 / 3 && at != kNoteTicks / 3) return;
    const int note = kPitches[step % 12];
    const bool chord = step % 3 == 0;
    std::vector<std::pair<BlockType, int>> inputs = {{BlockType::InputComputerKeyboard, 0}};
    if (row.type == BlockType::InputMidiController) inputs.push_back({row.type, 1});
    if (row.type == BlockType::InputTouchpad) inputs.push_back({row.type, 0});
    for (const auto& [type, channel] : inputs) {
        if (at == 0) {
            e.apply(test::noteOn(0, type, note, 0.8, channel));
            if (chord) e.apply(test::noteOn(0, type, note + 4, 0.6, channel));
        } else if (at == kNoteTicks / 3) {
            for (const uint8_t kind : {0, 1, 2}) { // bend, pressure, slide
                Command c;
                c.type = Command::Type::NoteExpression;
                c.blockType = type;
                c.x = channel;
                c.y = kind;
                c.param = static_cast<uint8_t>(note);
                c.value = kind == 0 ? 1.5 : 0.7;
                e.apply(c);
            }
        } else {
            e.apply(test::noteOff(0, type, note, channel));
            if (chord) e.apply(test::noteOff(0, type, note + 4, channel));
        }
    }
}

void movePower(test::World& world, double dy) {
    for (const auto& [key, id] : world.loaded.ids)
        if (key == "power") world.engine->apply(test::moveBlock(id, world.block(key).x, world.block(key).y + dy));
}

// What the world played and showed, as one number: every output sample and, at
// every tick, its particles, beams, events, power, readouts and playheads, and
// those of its stage worlds.
uint64_t play(const gen::BlockInfo& row, Rig rig, const json& params, std::optional<std::pair<int, double>> later) {
    test::World world = test::loadWorld(rigPatch(row, rig, params), nullptr, kRate);
    Engine& e = *world.engine;
    e.applyDueCommands();
    if (takesSample(row.type)) e.attachSample(world.id("x"), sample().view());

    determinism::Hasher h;
    std::vector<float> in(kTickFrames), left(kTickFrames), right(kTickFrames);
    Pcg32 noise;
    noise.seed(7, 1);
    for (int tick = 0; tick < kTicks; ++tick) {
        e.applyDueCommands();
        if (later && tick == kChangeTick) e.apply(test::setParam(world.id("x"), later->first, later->second));
        if (tick == kPowerOffTick) movePower(world, kFarAway);
        if (tick == kPowerOnTick) movePower(world, -kFarAway);
        if (rig == Rig::Played) playNotes(e, row, tick);
        for (int i = 0; i < kTickFrames; ++i) {
            const double t = double(tick * kTickFrames + i) / kRate;
            in[static_cast<std::size_t>(i)] =
                static_cast<float>(0.25 * (std::sin(2.0 * M_PI * 330.0 * t) + (2.0 * noise.nextDouble() - 1.0)));
        }
        e.process(in.data(), in.data(), left.data(), right.data(), kTickFrames);
        for (int i = 0; i < kTickFrames; ++i) {
            h.add(left[static_cast<std::size_t>(i)]);
            h.add(right[static_cast<std::size_t>(i)]);
        }
        hashSnapshot(h, e);
        e.clearEvents();
        for (auto& [id, stage] : world.stages) {
            hashSnapshot(h, *stage);
            stage->clearEvents();
        }
    }
    return h.value();
}

// Values to try: the ends and quarters of a slider, the other state of a switch,
// and a few steps from the value where there is no slider.
std::vector<double> candidates(const gen::BlockInfo& row, int index, double current) {
    std::vector<double> out;
    double v = 0.0;
    if (Engine::mapAutomation(row.type, static_cast<uint8_t>(index), 0.0, v)) {
        for (double position : {0.0, 1.0, 0.25, 0.75})
            if (Engine::mapAutomation(row.type, static_cast<uint8_t>(index), position, v)) out.push_back(v);
    } else if (current == 0.0 || current == 1.0) {
        out = {1.0 - current, 0.25, 0.75, 2.0, -1.0};
    } else {
        out = {current + 1.0, current * 0.5, 0.0, current * 2.0 + 1.0};
    }
    std::vector<double> unique;
    for (double c : out)
        if (c != current && std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
    return unique;
}

int indexOf(const gen::BlockInfo& row, std::string_view key) { return gen::findParam(row.type, key); }

// The value a condition's parameter gets to meet it, or to miss it.
double meeting(const Condition& c) { return c.values.front(); }
double missing(const gen::ParamInfo& p, const Condition& c) {
    for (int v : {0, 1, 2, 3, 5, -1})
        if (std::find(c.values.begin(), c.values.end(), v) == c.values.end() &&
            (p.transform == gen::Transform::None ? (v == 0 || v == 1) : (v >= p.min && v <= p.max)))
            return v;
    return c.values.front() + 1;
}

struct Probe {
    const gen::BlockInfo& row;
    int index;
    json params; // of the block under test, in every world
    std::map<std::pair<int, std::string>, uint64_t> baselines;

    uint64_t baseline(Rig rig) {
        const auto key = std::make_pair(static_cast<int>(rig), params.dump());
        const auto it = baselines.find(key);
        if (it != baselines.end()) return it->second;
        return baselines[key] = play(row, rig, params, std::nullopt);
    }

    double current() const {
        const std::string key(row.params[index].key);
        if (params.contains(key) && params[key].is_number()) return params[key].get<double>();
        if (params.contains(key) && params[key].is_boolean()) return params[key].get<bool>() ? 1.0 : 0.0;
        return row.params[index].defaultValue;
    }

    // The first world and value in which setting the parameter changes anything, or
    // nothing. `live`: set while the block plays; else written into the patch.
    std::optional<std::string> changes(bool live) {
        for (const Rig rig : kRigs) {
            const uint64_t before = baseline(rig);
            for (double v : candidates(row, index, current())) {
                uint64_t after;
                if (live) {
                    after = play(row, rig, params, std::make_pair(index, v));
                } else {
                    json loaded = params;
                    loaded[std::string(row.params[index].key)] = v;
                    after = play(row, rig, loaded, std::nullopt);
                }
                if (after != before) return std::string(nameOf(rig)) + " world, value " + std::to_string(v);
            }
        }
        return std::nullopt;
    }
};

std::string describe(const json& params) { return params.empty() ? std::string() : " with " + params.dump(); }

} // namespace

class ParameterUse : public testing::TestWithParam<std::size_t> {};

TEST_P(ParameterUse, EveryParameterChangesWhatTheEnginePlaysOrIsMarked) {
    const gen::BlockInfo& row = gen::kBlocks[GetParam()];
    for (int p = 0; p < row.paramCount; ++p) {
        const gen::ParamInfo& info = row.params[p];
        const std::string key(info.key);
        // The region's end starts as no number (the sample's end) but is set like the
        // other numbers.
        if (!info.isNumber && key != "endPosition") continue;
        const Use use = useOf(row.id, key);
        if (use.readBy == "page" || use.readBy == "processor") continue; // their readers' own tests

        json context = json::object();
        if (const auto it = kContexts.find({std::string(row.id), key}); it != kContexts.end()) context = it->second;
        for (const Condition& c : use.when) context[c.key] = meeting(c);
        Probe probe{row, p, context, {}};
        const std::string what = std::string(row.id) + "." + key;

        if (use.readBy == "nothing") {
            EXPECT_EQ(probe.changes(true), std::nullopt) << what << " is marked as read by nothing but changes the "
                                                          << "world set while playing";
            EXPECT_EQ(probe.changes(false), std::nullopt) << what << " is marked as read by nothing but changes the "
                                                           << "world set in the patch";
            continue;
        }
        if (!use.live) {
            EXPECT_NE(probe.changes(false), std::nullopt) << what << describe(context) << " changes nothing when loaded";
            EXPECT_EQ(probe.changes(true), std::nullopt) << what << " is marked as taken only when loaded but changes "
                                                          << "the world set while playing";
            continue;
        }
        EXPECT_NE(probe.changes(true), std::nullopt)
            << what << describe(context) << " changes nothing the engine plays or shows: mark it in "
            << "engine/catalogue/blocks.json (readBy, live, readWhen) or give it a context here";

        // Outside its conditions it does nothing: the page shows it as not used then.
        for (const Condition& c : use.when) {
            json outside = context;
            outside[c.key] = missing(row.params[indexOf(row, c.key)], c);
            Probe other{row, p, outside, {}};
            EXPECT_EQ(other.changes(true), std::nullopt)
                << what << " is marked as read only when " << c.key << " is one of its values, but changes the "
                << "world" << describe(outside);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, ParameterUse, testing::Range<std::size_t>(0, gen::kBlockTypeCount),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (char c : gen::kBlocks[info.param].id)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The worlds reach the block under test: a change of a parameter the engine reads
// is seen in each of them, and a change the engine cannot see is not.
TEST(ParameterUseRig, EachWorldSeesWhatItIsFor) {
    struct Case {
        BlockType type;
        const char* key;
        double value;
        Rig rig;
        bool changes;
    };
    const Case cases[] = {
        {BlockType::FxVolume, "gain", 6.0, Rig::Played, true},
        {BlockType::SourceTone, "transpose", 7.0, Rig::Played, true},
        {BlockType::PowerChance, "chance", 1.0, Rig::Struck, true},
        {BlockType::PowerEmitter, "selfPoweredMode", 1.0, Rig::Played, false}, // powered anyway
        {BlockType::PowerEmitter, "selfPoweredMode", 1.0, Rig::Unpowered, true},
    };
    for (const Case& c : cases) {
        const gen::BlockInfo& row = gen::kBlocks[static_cast<std::size_t>(c.type)];
        const int p = gen::findParam(c.type, c.key);
        const uint64_t before = play(row, c.rig, json::object(), std::nullopt);
        const uint64_t after = play(row, c.rig, json::object(), std::make_pair(p, c.value));
        EXPECT_EQ(after != before, c.changes) << row.id << "." << c.key << " in the " << nameOf(c.rig) << " world";
    }
}
