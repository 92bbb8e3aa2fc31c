// The export layer of quillorn.wasm (quillorn_wasm.h): handles for engines,
// checked buffers, and flat records of the engine's readouts.
#include "quillorn_wasm.h"

#include "quillorn/engine.h"
#include "quillorn/finite_output.h"
#include "quillorn/player.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quillorn;

// Rates outside 8000 to 384000 Hz are refused by ql_create with QL_ERR_ARGUMENT. ql_attach_sample
// allows 0 up to the same maximum.
constexpr int kMinRate = 8000;     // Hz
constexpr int kMaxRate = 384000;   // Hz
// A slot's index sits in the handle's low byte. With 254 slots the index runs from 0 to 253, so
// (handle - 1) & 0xff always recovers it.
constexpr int kMaxEngines = 254;   // live at once; slot numbers fit the handle's low byte
// ql_create accepts seeds up to and including this value. Any whole number in that range converts
// to uint64_t without rounding.
constexpr double kMaxSeed = 9007199254740992.0; // 2^53: every whole number below is exact in a double

// One engine with what it was given: the world of a load, or a bare engine from
// ql_create; the samples copied for its blocks.
struct World {
    // Overwritten by ql_create. It is also the rate every later ql_load and fallback empty engine
    // are built at.
    int rate = 48000;
    // Kept so that a failed ql_load can rebuild the empty engine with the same seed it was created
    // with.
    uint64_t seed = 0;
    // Only used while nothing is loaded. It is reset before a load and rebuilt if the load fails.
    std::unique_ptr<Engine> bare;
    // Owns the engine of a loaded patch. engine() reads through it only while `loaded` is true.
    patch::Player player;
    // False from the moment ql_load starts clearing the old world until the player has loaded.
    // Readouts then use `bare`, which may be null during that window.
    bool loaded = false;
    // Owns the floats that the attached SampleBuffer views point into. Mono keys hold frames
    // floats, stereo keys hold 2 * frames with the right channel starting at index frames.
    std::map<std::string, std::vector<float>> samples; // by key: left then right
    // Rebuilt by each ql_load from the player's warnings, one line each, even when the load fails.
    std::string warnings;
    // Room for the readouts' records: a monitor per block at most, a playhead per
    // voice or grain.
    std::vector<Engine::Monitor> monitorScratch = std::vector<Engine::Monitor>(kMaxBlocks);
    // Sized once per world so readouts only copy into existing storage. The engine's playhead
    // count is capped at this size.
    std::vector<Engine::Playhead> playheadScratch = std::vector<Engine::Playhead>(kMaxBlocks * kGrainsPerBlock);

    // Picks the loaded player's engine or the bare one. It may return null, which every caller
    // checks.
    Engine* engine() const { return loaded ? player.engine() : bare.get(); }
};

// Slot i holds at most one world; a handle is generation * 256 + i + 1, and a
// slot's generation grows every time it is reused, so an old handle stays invalid.
struct Slot {
    // A unique_ptr, so a World keeps its address when the slots vector grows. A World* from
    // worldOf stays valid across another ql_create.
    std::unique_ptr<World> world;
    // Starts at 0 and is bumped before each new world is stored. The first engine in slot 0
    // therefore gets handle 1 * 256 + 0 + 1 = 257.
    uint32_t generation = 0;
};

// One process-wide table. Slots are appended on demand and never removed; a destroyed world only
// empties its slot.
std::vector<Slot>& slots() {
    static std::vector<Slot> s;
    return s;
}

// An empty world as the processor configures an engine: master compressor and
// host input mode on.
std::unique_ptr<Engine> emptyEngine(int rate, uint64_t seed) {
    // Only rate, seed and the two flags are set; every other setting keeps the EngineConfig
    // default.
    EngineConfig config;
    config.sampleRate = rate;
    config.seed = seed;
    config.masterCompressor = true;
    config.hostInputMode = true;
    return Engine::create(config);
}

// A single message shared by all engines. It is replaced by each failWith and left as is by
// successes.
std::string& lastError() {
    static std::string e;
    return e;
}

// Records the message and hands the code back, so an export can write `return failWith(...)`.
int32_t failWith(int32_t code, std::string message) {
    lastError() = std::move(message);
    return code;
}

// Decodes the handle. For example, 257 gives index (256 & 0xff) = 0 and generation 256 >> 8 = 1. A
// handle whose generation no longer matches the slot is rejected, as is an empty slot.
World* worldOf(int32_t handle) {
    if (handle <= 0) return nullptr;
    const auto index = static_cast<std::size_t>((handle - 1) & 0xff);
    const auto generation = static_cast<uint32_t>((handle - 1) >> 8);
    auto& all = slots();
    if (index >= all.size() || all[index].world == nullptr || all[index].generation != generation) return nullptr;
    return all[index].world.get();
}

// The end of the linear memory, in bytes.
std::size_t memoryEnd() { return __builtin_wasm_memory_size(0) * std::size_t{65536}; }

// A buffer of count * size bytes at ptr lies inside the memory (ptr not 0).
bool inside(uint32_t ptr, int64_t count, std::size_t size) {
    // Null and negative counts are refused even when count * size would be 0.
    if (ptr == 0 || count < 0) return false;
    // Computed in 64 bits, so an int32 count times a record size cannot wrap before the comparison
    // with the memory end.
    const auto bytes = static_cast<uint64_t>(count) * size;
    return uint64_t{ptr} + bytes <= memoryEnd();
}

// Converts a memory offset into a native pointer. In wasm32 linear memory the offset is the
// address itself.
template <typename T>
T* at(uint32_t ptr) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(ptr));
}

// The caller must have checked the range with inside(); no terminating zero is needed or read.
std::string_view textAt(uint32_t ptr, int32_t length) { return {at<const char>(ptr), static_cast<std::size_t>(length)}; }

// Shared by ql_error and ql_warnings. No zero byte is written, so exactly `length` bytes land in
// out.
int32_t copyText(const std::string& text, uint32_t out, int32_t capacity) {
    const auto length = static_cast<int32_t>(text.size());
    // Out 0 with capacity 0 is the size query, answered before any buffer check.
    if (out == 0 && capacity == 0) return length;
    // This returns QL_ERR_BUFFER without calling failWith. The stored message is left untouched
    // and can still be fetched with a larger buffer.
    if (capacity < length || !inside(out, capacity, 1)) return QL_ERR_BUFFER;
    std::memcpy(at<char>(out), text.data(), text.size());
    return length;
}

// Runs an export's body, turning a failed allocation (or anything thrown) into an
// error code instead of a trap.
template <typename Body>
int32_t guarded(Body body) {
    // Every exception, not only bad_alloc, comes back as QL_ERR_MEMORY; only the message differs.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failWith(QL_ERR_MEMORY, "out of memory");
    } catch (...) {
        return failWith(QL_ERR_MEMORY, "the call failed");
    }
}

// The common checks of the readouts: a live engine, a count of 0 or more and a
// buffer for `capacity` records of `size` bytes, 8-byte aligned when the records
// hold doubles.
int32_t checkReadout(World*& world, int32_t handle, uint32_t out, int32_t capacity, std::size_t size,
                     bool doubles = false) {
    // `world` is an out-parameter, set even when a later check fails, so the caller can read it
    // after QL_OK.
    world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    if (capacity < 0) return failWith(QL_ERR_ARGUMENT, "a negative count");
    // With capacity 0 the buffer is not checked at all, so out may be 0. Each readout then returns
    // 0 without writing.
    if (capacity > 0 && !inside(out, capacity, size)) return failWith(QL_ERR_BUFFER, "the buffer is outside the memory");
    // Only the double-valued readouts (particles, beams) ask for this, because they write through
    // a double*.
    if (doubles && capacity > 0 && out % 8 != 0) return failWith(QL_ERR_BUFFER, "the buffer is not 8-byte aligned");
    return QL_OK;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE uint32_t ql_alloc(int32_t bytes) {
    // Zero or negative sizes give 0, the same value as a failed allocation.
    if (bytes <= 0) return 0;
    // aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded
    // up: 20 bytes become 32 and 16 stays 16.
    void* p = std::aligned_alloc(16, (static_cast<std::size_t>(bytes) + 15) & ~std::size_t{15});
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

EMSCRIPTEN_KEEPALIVE void ql_free(uint32_t ptr) {
    // Forwards to free, so only pointers from ql_alloc belong here.
    if (ptr != 0) std::free(at<void>(ptr));
}

EMSCRIPTEN_KEEPALIVE int32_t ql_error(uint32_t out, int32_t capacity) { return copyText(lastError(), out, capacity); }

// Arguments are checked before guarded(), so their failures never touch the slot table.
EMSCRIPTEN_KEEPALIVE int32_t ql_create(int32_t sampleRate, double seed) {
    if (sampleRate < kMinRate || sampleRate > kMaxRate)
        return failWith(QL_ERR_ARGUMENT, "the sample rate must be from 8000 to 384000 Hz");
    // Written as a negated range test so that NaN fails it too; the floor test turns away
    // fractions such as 1.5.
    if (!(seed >= 0.0 && seed <= kMaxSeed) || seed != std::floor(seed))
        return failWith(QL_ERR_ARGUMENT, "the seed must be a whole number from 0 to 2^53");
    return guarded([&]() -> int32_t {
        auto& all = slots();
        std::size_t index = 0;
        while (index < all.size() && all[index].world != nullptr) ++index;
        if (index == all.size()) {
            // At 254 live engines no slot is appended; the error code is QL_ERR_MEMORY, not
            // QL_ERR_ARGUMENT.
            if (all.size() >= kMaxEngines) return failWith(QL_ERR_MEMORY, "too many engines");
            all.emplace_back();
        }
        // Built fully before it is stored. If emptyEngine throws, the slot's generation and world
        // stay as they were.
        auto world = std::make_unique<World>();
        world->rate = sampleRate;
        world->seed = static_cast<uint64_t>(seed);
        world->bare = emptyEngine(world->rate, world->seed);
        Slot& slot = all[index];
        // Keeps the generation to 23 bits, so the largest handle, 0x7fffff * 256 + 254, stays
        // below 2^31 and positive.
        slot.generation = (slot.generation + 1) & 0x7fffff;
        slot.world = std::move(world);
        return static_cast<int32_t>(slot.generation * 256 + index + 1);
    });
}

// Validates the full handle first, so a stale handle for a reused slot cannot destroy the newer
// engine.
EMSCRIPTEN_KEEPALIVE int32_t ql_destroy(int32_t handle) {
    if (worldOf(handle) == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    // Dropping the World frees its engine, player and sample copies together; the generation stays
    // for the next reuse.
    slots()[static_cast<std::size_t>((handle - 1) & 0xff)].world.reset();
    return QL_OK;
}

// Parsing and loading run inside guarded, so a throw from the JSON layer becomes an error code.
EMSCRIPTEN_KEEPALIVE int32_t ql_load(int32_t handle, uint32_t patch, int32_t patchLength, uint32_t script,
                                     int32_t scriptLength) {
    World* world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    // The patch pointer must be non-null even for an empty text, since inside() refuses 0. The
    // script may be 0, meaning no script.
    if (patchLength < 0 || scriptLength < 0) return failWith(QL_ERR_ARGUMENT, "a negative length");
    if (!inside(patch, patchLength, 1) || (script != 0 && !inside(script, scriptLength, 1)))
        return failWith(QL_ERR_BUFFER, "the text is outside the memory");
    return guarded([&]() -> int32_t {
        nlohmann::json document, timed;
        std::string error;
        // The script is parsed only when the patch parsed. The error is prefixed with which text
        // failed.
        const bool parsed = patch::parseJson(textAt(patch, patchLength), document, error);
        if (parsed && script != 0 && !patch::parseJson(textAt(script, scriptLength), timed, error))
            error = "script: " + error;
        else if (!parsed)
            error = "patch: " + error;
        // The old world goes first, so two worlds never hold memory at once.
        world->loaded = false;
        // Clearing happens even when parsing failed, so a failed load always ends with an empty
        // world.
        world->bare.reset();
        world->samples.clear();
        world->warnings.clear();
        // player.load is not called when parsing already produced an error; `document` and `timed`
        // are only used after a clean parse.
        const bool ok = error.empty() && world->player.load(document, script != 0 ? &timed : nullptr, world->rate, error);
        // Warnings are gathered before the success test, so a failed load can still report what
        // the player noted.
        for (const std::string& w : world->player.loaded().warnings) world->warnings += w + "\n";
        if (!ok) {
            // The player is empty now; the engine plays an empty world.
            world->player = patch::Player{};
            world->bare = emptyEngine(world->rate, world->seed);
            return failWith(QL_ERR_LOAD, error);
        }
        world->loaded = true;
        return QL_OK;
    });
}

// Fails only on a bad handle; after that it follows copyText, including the out 0, capacity 0 size
// query.
EMSCRIPTEN_KEEPALIVE int32_t ql_warnings(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    return copyText(world->warnings, out, capacity);
}

EMSCRIPTEN_KEEPALIVE int32_t ql_id_of(int32_t handle, uint32_t key, int32_t keyLength) {
    World* world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    if (keyLength < 0) return failWith(QL_ERR_ARGUMENT, "a negative length");
    // An empty key needs no buffer. It is looked up as the empty string.
    if (keyLength > 0 && !inside(key, keyLength, 1)) return failWith(QL_ERR_BUFFER, "the key is outside the memory");
    return guarded([&]() -> int32_t {
        // The view points straight into caller memory and is only used within this call.
        const std::string_view text = keyLength > 0 ? textAt(key, keyLength) : std::string_view{};
        Engine* owner = nullptr;
        uint32_t id = 0;
        // A bare (unloaded) world has no patch blocks, so every key fails here.
        if (!world->loaded || !world->player.find(text, owner, id))
            return failWith(QL_ERR_KEY, "the patch has no block " + std::string(text));
        return static_cast<int32_t>(id);
    });
}

EMSCRIPTEN_KEEPALIVE int32_t ql_attach_sample(int32_t handle, uint32_t key, int32_t keyLength, uint32_t left,
                                              uint32_t right, int32_t frames, double sampleRate) {
    World* world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    if (keyLength < 0 || frames < 0) return failWith(QL_ERR_ARGUMENT, "a negative count");
    // Negated so that NaN is refused. The header treats 0 as the engine's own rate.
    if (!(sampleRate >= 0.0 && sampleRate <= kMaxRate))
        return failWith(QL_ERR_ARGUMENT, "the sample rate must be from 0 to 384000 Hz");
    // Left needs a buffer only when frames > 0. Right may be 0 for mono.
    if ((keyLength > 0 && !inside(key, keyLength, 1)) || (frames > 0 && !inside(left, frames, sizeof(float))) ||
        (frames > 0 && right != 0 && !inside(right, frames, sizeof(float))))
        return failWith(QL_ERR_BUFFER, "a buffer is outside the memory");
    return guarded([&]() -> int32_t {
        const std::string text(keyLength > 0 ? textAt(key, keyLength) : std::string_view{});
        if (!world->loaded) return failWith(QL_ERR_KEY, "the patch has no block " + text);
        const auto n = static_cast<std::size_t>(frames);
        // The copy is made before attaching, so the block never reads caller memory after the call
        // returns.
        std::vector<float> copy(n * (right != 0 ? 2 : 1));
        if (n > 0) std::memcpy(copy.data(), at<const float>(left), n * sizeof(float));
        if (n > 0 && right != 0) std::memcpy(copy.data() + n, at<const float>(right), n * sizeof(float));
        // Both views point into `copy`. Moving the vector into the map keeps its heap buffer, so
        // the views remain valid.
        const SampleBuffer view{copy.data(), right != 0 ? copy.data() + n : nullptr, static_cast<uint32_t>(n),
                                sampleRate};
        std::string error;
        // On failure the copy is dropped and any earlier sample for the key stays attached and
        // stored.
        if (!world->player.attachSample(text, view, error)) return failWith(QL_ERR_KEY, error);
        // Assigning replaces and frees the previous vector only after the player already uses the
        // new view.
        world->samples[text] = std::move(copy); // the view's data; the previous sample goes now
        return QL_OK;
    });
}

EMSCRIPTEN_KEEPALIVE int32_t ql_push(int32_t handle, int32_t kind, uint32_t id, int32_t blockType, double x, double y,
                                     int32_t param, double value, double atSample) {
    World* world = worldOf(handle);
    if (world == nullptr || world->engine() == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    // The command kind, block type and param are range-checked here. x, y and value pass through
    // unchecked; world commands such as SetMaster and Tempo ignore NaN values themselves.
    if (kind < 0 || kind > Command::kLastType) return failWith(QL_ERR_ARGUMENT, "no such command kind");
    if (blockType < 0 || blockType >= static_cast<int32_t>(gen::kBlockTypeCount))
        return failWith(QL_ERR_ARGUMENT, "no such block type");
    if (param < 0 || param > 255) return failWith(QL_ERR_ARGUMENT, "the parameter or note must be from 0 to 255");
    // 9.0e15 is below 2^53, so every accepted value converts to int64_t exactly; -1 means at once.
    if (!std::isfinite(atSample) || atSample < -1.0 || atSample > 9.0e15 || atSample != std::floor(atSample))
        return failWith(QL_ERR_ARGUMENT, "atSample must be -1 or a whole sample number");
    Command c;
    c.type = static_cast<Command::Type>(kind);
    c.id = id;
    c.blockType = static_cast<gen::BlockType>(blockType);
    c.x = x;
    c.y = y;
    c.param = static_cast<uint8_t>(param);
    c.value = value;
    c.atSample = static_cast<int64_t>(atSample);
    // Only a full queue fails once the arguments are accepted.
    if (!world->engine()->push(c)) return failWith(QL_ERR_FULL, "the command queue is full");
    return QL_OK;
}

EMSCRIPTEN_KEEPALIVE int32_t ql_process(int32_t handle, uint32_t inLeft, uint32_t inRight, uint32_t outLeft,
                                        uint32_t outRight, int32_t n) {
    World* world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    if (n < 0) return failWith(QL_ERR_ARGUMENT, "a negative count");
    // n = 0 succeeds before the buffer checks, so null outputs are accepted for an empty render.
    if (n == 0) return QL_OK;
    // Both outputs are required. Each input is optional, but when given it must hold n floats.
    if (!inside(outLeft, n, sizeof(float)) || !inside(outRight, n, sizeof(float)) ||
        (inLeft != 0 && !inside(inLeft, n, sizeof(float))) || (inRight != 0 && !inside(inRight, n, sizeof(float))))
        return failWith(QL_ERR_BUFFER, "a buffer is null or outside the memory");
    const float* inL = inLeft != 0 ? at<const float>(inLeft) : nullptr;
    const float* inR = inRight != 0 ? at<const float>(inRight) : nullptr;
    float* outL = at<float>(outLeft);
    float* outR = at<float>(outRight);
    const auto frames = static_cast<unsigned>(n);
    // A loaded player, the bare engine, or silence: each path fills both outputs.
    if (world->loaded) world->player.process(inL, inR, outL, outR, frames);
    else if (world->bare != nullptr) world->bare->process(inL, inR, outL, outR, frames);
    else {
        std::fill_n(outL, frames, 0.0f);
        std::fill_n(outR, frames, 0.0f);
    }
    // The page's renders become pictures and sample files: numbers only.
    silenceNonFinite(outL, frames);
    // Applied on every path, including the zero-filled one.
    silenceNonFinite(outR, frames);
    return QL_OK;
}

// Returns a double; on a bad handle that is the negative error code, which no counter can equal.
EMSCRIPTEN_KEEPALIVE double ql_sample_counter(int32_t handle) {
    const World* world = worldOf(handle);
    if (world == nullptr || world->engine() == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    // Exact as a double up to 2^53 frames.
    return static_cast<double>(world->engine()->sampleCounter);
}

EMSCRIPTEN_KEEPALIVE int32_t ql_events(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = nullptr;
    // Each record is 24 bytes.
    if (const int32_t status = checkReadout(world, handle, out, capacity, 6 * sizeof(uint32_t)); status != QL_OK)
        return status;
    const Engine* e = world->engine();
    if (e == nullptr) return 0;
    const int32_t count = std::min(capacity, e->eventCount);
    // With capacity 0 no pointer is formed and nothing is written.
    uint32_t* words = count > 0 ? at<uint32_t>(out) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const Event& ev = e->events[static_cast<std::size_t>(i)];
        // The int64_t sample is reinterpreted bit for bit. For example, 5,000,000,000 gives low
        // word 705,032,704 and high word 1.
        const auto sample = static_cast<uint64_t>(ev.sample);
        uint32_t* w = words + static_cast<std::size_t>(i) * 6;
        w[0] = static_cast<uint32_t>(sample);
        w[1] = static_cast<uint32_t>(sample >> 32);
        w[2] = ev.tick;
        w[3] = static_cast<uint32_t>(ev.type);
        w[4] = ev.block;
        w[5] = ev.other;
    }
    // The log is left as is; ql_clear_events empties it, so repeated calls return the same events.
    return count;
}

EMSCRIPTEN_KEEPALIVE int32_t ql_clear_events(int32_t handle) {
    World* world = worldOf(handle);
    if (world == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    if (Engine* e = world->engine()) e->clearEvents();
    return QL_OK;
}

EMSCRIPTEN_KEEPALIVE double ql_dropped_events(int32_t handle) {
    const World* world = worldOf(handle);
    if (world == nullptr || world->engine() == nullptr) return failWith(QL_ERR_ENGINE, "no such engine");
    return static_cast<double>(world->engine()->droppedEvents);
}

EMSCRIPTEN_KEEPALIVE int32_t ql_monitors(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = nullptr;
    // Each record is 20 bytes: the id word followed by four float32 values.
    if (const int32_t status = checkReadout(world, handle, out, capacity, 5 * 4); status != QL_OK) return status;
    const Engine* e = world->engine();
    if (e == nullptr || capacity == 0) return 0;
    auto& records = world->monitorScratch;
    // The engine fills the scratch records, capped at their size, and they are then repacked into
    // the caller's flat layout.
    const int32_t count = e->monitors(records.data(), std::min(capacity, static_cast<int32_t>(records.size())));
    uint32_t* words = at<uint32_t>(out);
    for (int32_t i = 0; i < count; ++i) {
        const Engine::Monitor& m = records[static_cast<std::size_t>(i)];
        uint32_t* w = words + static_cast<std::size_t>(i) * 5;
        w[0] = m.id;
        // memcpy moves the float bits into the word buffer without converting them.
        std::memcpy(w + 1, m.values.data(), 4 * sizeof(float));
    }
    return count;
}

EMSCRIPTEN_KEEPALIVE int32_t ql_playheads(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = nullptr;
    if (const int32_t status = checkReadout(world, handle, out, capacity, 2 * 4); status != QL_OK) return status;
    const Engine* e = world->engine();
    if (e == nullptr || capacity == 0) return 0;
    auto& records = world->playheadScratch;
    // Capped the same way, at kMaxBlocks * kGrainsPerBlock records.
    const int32_t count = e->playheads(records.data(), std::min(capacity, static_cast<int32_t>(records.size())));
    uint32_t* words = at<uint32_t>(out);
    for (int32_t i = 0; i < count; ++i) {
        const Engine::Playhead& p = records[static_cast<std::size_t>(i)];
        words[i * 2] = p.id;
        // The float's bits are copied into the second word of each 8-byte record.
        std::memcpy(words + i * 2 + 1, &p.position, sizeof(float));
    }
    return count;
}

EMSCRIPTEN_KEEPALIVE int32_t ql_connections(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = nullptr;
    if (const int32_t status = checkReadout(world, handle, out, capacity, 2 * 4); status != QL_OK) return status;
    const Engine* e = world->engine();
    if (e == nullptr || capacity == 0) return 0;
    // The engine writes the pairs straight into the caller's buffer; capacity counts pairs of two
    // words.
    return e->connections(at<uint32_t>(out), capacity);
}

EMSCRIPTEN_KEEPALIVE int32_t ql_particles(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = nullptr;
    // Each record is 56 bytes of doubles, so the buffer must be 8-byte aligned.
    if (const int32_t status = checkReadout(world, handle, out, capacity, 7 * 8, true); status != QL_OK)
        return status;
    const Engine* e = world->engine();
    if (e == nullptr) return 0;
    const int32_t count = std::min(capacity, e->particleCount);
    double* d = count > 0 ? at<double>(out) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const Engine::Particle& p = e->particles[static_cast<std::size_t>(i)];
        double* r = d + static_cast<std::size_t>(i) * 7;
        r[0] = p.x;
        r[1] = p.y;
        r[2] = p.vx;
        r[3] = p.vy;
        r[4] = p.life;
        r[5] = p.value;
        // Stored as a double like the other fields.
        r[6] = p.fresh;
    }
    return count;
}

EMSCRIPTEN_KEEPALIVE int32_t ql_beams(int32_t handle, uint32_t out, int32_t capacity) {
    World* world = nullptr;
    // Each record is 40 bytes of doubles, 8-byte aligned.
    if (const int32_t status = checkReadout(world, handle, out, capacity, 5 * 8, true); status != QL_OK)
        return status;
    const Engine* e = world->engine();
    if (e == nullptr) return 0;
    const int32_t count = std::min(capacity, e->beamCount);
    double* d = count > 0 ? at<double>(out) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const Engine::BeamSegment& b = e->beams[static_cast<std::size_t>(i)];
        double* r = d + static_cast<std::size_t>(i) * 5;
        r[0] = b.laser;
        r[1] = b.x1;
        r[2] = b.y1;
        r[3] = b.x2;
        r[4] = b.y2;
    }
    return count;
}

// Needs no engine handle; the picture comes from TableBank alone.
EMSCRIPTEN_KEEPALIVE int32_t ql_table_picture(uint32_t out, int32_t table, double position, int32_t n, double zoom) {
    if (n < 0) return failWith(QL_ERR_ARGUMENT, "a negative count");
    if (n == 0) return 0;
    // The table, position and zoom are not range-checked here.
    if (!inside(out, n, sizeof(float))) return failWith(QL_ERR_BUFFER, "the buffer is null or outside the memory");
    return guarded([&]() -> int32_t {
        const std::vector<float> picture = dsp::TableBank::picture(table, position, n, zoom);
        std::memcpy(at<float>(out), picture.data(), picture.size() * sizeof(float));
        return n;
    });
}

// Passed straight through.
EMSCRIPTEN_KEEPALIVE int32_t ql_table_period(int32_t table) { return dsp::TableBank::period(table); }

} // extern "C"
