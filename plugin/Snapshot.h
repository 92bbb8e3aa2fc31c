// The visual state of one world for the page: what the editor sends as
// "ql_snapshot". A plain record of fixed arrays (about 105 KB), filled in place on
// the audio thread and handed to the message thread through the processor's triple
// buffer; only the first `...Count` entries of each array are meaningful.
#pragma once

#include <array>
#include <cstdint>

namespace quillorn::plugin {

struct Snapshot {
    static constexpr int kMaxParticles = 4096;
    static constexpr int kMaxConnections = 4096;
    static constexpr int kMaxPowered = 512;
    static constexpr int kMaxBeams = 1024;
    static constexpr int kMaxPlayheads = 64;
    static constexpr int kMaxMonitors = 64;
    static constexpr int kMaxToggles = 512;

    struct Particle {
        float x = 0.0f; // grid units
        float y = 0.0f;
        float value = 0.0f;
    };
    struct Connection {
        uint32_t a = 0; // engine block ids of one link
        uint32_t b = 0;
    };
    struct Beam {
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f; // grid units
    };
    struct Playhead {
        float block = 0.0f;    // block id as a float number
        float position = 0.0f; // seconds
    };
    struct Monitor {
        float block = 0.0f; // block id as a float number
        std::array<float, 4> values{};
    };

    uint64_t seq = 0;   // sequence number of the publication
    uint32_t stage = 0; // stage block id of the world shown, 0 = main world
    int32_t particleCount = 0;
    std::array<Particle, kMaxParticles> particles{};
    int32_t connectionCount = 0;
    std::array<Connection, kMaxConnections> connections{};
    int32_t poweredCount = 0;
    std::array<uint32_t, kMaxPowered> powered{};
    int32_t beamCount = 0;
    std::array<Beam, kMaxBeams> beams{};
    int32_t playheadCount = 0;
    std::array<Playhead, kMaxPlayheads> playheads{};
    int32_t monitorCount = 0;
    std::array<Monitor, kMaxMonitors> monitors{};
    int32_t toggleCount = 0;
    std::array<uint32_t, kMaxToggles> toggleIds{};
    std::array<uint8_t, kMaxToggles> toggleOn{}; // 1: the toggle's "logic" param is non-zero
};

} // namespace quillorn::plugin
