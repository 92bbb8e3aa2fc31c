// Applying notes: a NoteOn and its NoteOff through a polyphonic keyboard to
// sources with nine voices, plain and through a chord and an arpeggiator (the
// arrangement recomputed at every key). The figure is per note (on and off).
#include "quillorn/engine.h"

#include <benchmark/benchmark.h>

using quillorn::Command;
using quillorn::Engine;
using quillorn::EngineConfig;
using quillorn::gen::BlockType;

namespace {

Command add(uint32_t id, BlockType type, double x, double y) {
    Command c;
    c.type = Command::Type::AddBlock;
    c.id = id;
    c.blockType = type;
    c.x = x;
    c.y = y;
    return c;
}

void BM_NoteOnOff(benchmark::State& state) {
    const bool arranged = state.range(0) != 0;
    EngineConfig config;
    config.sampleRate = 48000;
    auto e = Engine::create(config);
    e->apply(add(1, BlockType::InputComputerKeyboard, 0, 0));
    Command poly;
    poly.type = Command::Type::SetParam;
    poly.id = 1;
    poly.param = static_cast<uint8_t>(quillorn::gen::findParam(BlockType::InputComputerKeyboard, "isPolyphonic"));
    poly.value = 1.0;
    e->apply(poly);
    for (uint32_t i = 0; i < 4; ++i) e->apply(add(10 + i, BlockType::SourceTone, 3.0 * (i % 2) - 1.5, 2.0 * (i / 2)));
    if (arranged) {
        e->apply(add(20, BlockType::FxChord, 0, 4));
        e->apply(add(21, BlockType::FxArpeggiator, 0, -3));
    }
    Command on;
    on.type = Command::Type::NoteOn;
    on.blockType = BlockType::InputComputerKeyboard;
    on.value = 1.0;
    Command off = on;
    off.type = Command::Type::NoteOff;
    int note = 0;
    for (auto _ : state) {
        on.param = off.param = static_cast<uint8_t>(40 + note++ % 40);
        e->apply(on);
        e->apply(off);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_NoteOnOff)->ArgName("arranged")->Arg(0)->Arg(1);
