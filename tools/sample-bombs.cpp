// Writes the hostile container files of the sample decoder's tests
// (tests/decoder/fixtures/bomb-*) and the two well-formed files they are built
// beside: a fragmented AAC M4A and a 16-bit PCM QuickTime file of the fixtures'
// known signal. Each bomb is a few kilobytes whose index claims tens of millions
// of samples: FFmpeg 5.1's MP4 demuxer builds one 24-byte index entry per claimed
// sample while the file opens, reading nothing meanwhile (1.9 GB and seconds per
// track). Built from the fixtures of tools/sample-fixtures-ffmpeg.sh; no library
// needed:
//
//   g++ -std=c++20 tools/sample-bombs.cpp -o /tmp/sample-bombs
//   /tmp/sample-bombs tests/decoder/fixtures
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kClaimed = 80'000'000; // samples a bomb claims
constexpr int kTracks = 31;               // tracks of the many-track bomb (FFmpeg takes 32 streams here)

std::string be(uint64_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

uint64_t readBe(const std::string& bytes, std::size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

std::string box(const std::string& type, const std::string& payload) {
    return be(8 + payload.size(), 4) + type + payload;
}

// A box with a version and flags.
std::string fullBox(const std::string& type, int version, uint32_t flags, const std::string& payload) {
    return box(type, be(static_cast<uint64_t>(version), 1) + be(flags, 3) + payload);
}

// The boxes directly inside `payload`, by type and whole bytes, in order.
std::vector<std::pair<std::string, std::string>> children(const std::string& payload) {
    std::vector<std::pair<std::string, std::string>> list;
    std::size_t at = 0;
    while (at + 8 <= payload.size()) {
        const auto size = static_cast<std::size_t>(readBe(payload, at, 4));
        if (size < 8 || at + size > payload.size()) throw std::runtime_error("unexpected box layout");
        list.emplace_back(payload.substr(at + 4, 4), payload.substr(at, size));
        at += size;
    }
    return list;
}

std::string find(const std::string& payload, const std::string& type) {
    for (const auto& [t, bytes] : children(payload))
        if (t == type) return bytes;
    throw std::runtime_error("no " + type);
}

std::string payloadOf(const std::string& whole) {
    return whole.substr(8);
}

// Replaces the first child box of `type` in `payload` (its container's content).
std::string replaced(const std::string& payload, const std::string& type, const std::string& with) {
    std::string out;
    bool done = false;
    for (const auto& [t, bytes] : children(payload)) {
        if (t == type && !done) {
            out += with;
            done = true;
        } else {
            out += bytes;
        }
    }
    if (!done) throw std::runtime_error("no " + type + " to replace");
    return out;
}

std::string without(const std::string& payload, const std::string& type) {
    std::string out;
    for (const auto& [t, bytes] : children(payload))
        if (t != type) out += bytes;
    return out;
}

// The AAC fixture taken apart: its boxes and packets.
struct Aac {
    std::string ftyp, moov, trak, mdia, minf, stbl, stsd, mdatPayload;
    std::vector<uint32_t> sizes;     // per packet
    std::vector<uint32_t> durations; // per packet
};

Aac readAac(const std::string& file) {
    Aac a;
    for (const auto& [type, bytes] : children(file)) {
        if (type == "ftyp") a.ftyp = bytes;
        if (type == "moov") a.moov = payloadOf(bytes);
        if (type == "mdat") a.mdatPayload = payloadOf(bytes);
    }
    a.trak = payloadOf(find(a.moov, "trak"));
    a.mdia = payloadOf(find(a.trak, "mdia"));
    a.minf = payloadOf(find(a.mdia, "minf"));
    a.stbl = payloadOf(find(a.minf, "stbl"));
    a.stsd = find(a.stbl, "stsd");
    const std::string stsz = payloadOf(find(a.stbl, "stsz"));
    const auto count = readBe(stsz, 8, 4);
    for (uint64_t i = 0; i < count; ++i) a.sizes.push_back(static_cast<uint32_t>(readBe(stsz, 12 + 4 * i, 4)));
    const std::string stts = payloadOf(find(a.stbl, "stts"));
    for (uint64_t e = 0, n = readBe(stts, 4, 4); e < n; ++e)
        for (uint64_t k = 0, c = readBe(stts, 8 + 8 * e, 4); k < c; ++k)
            a.durations.push_back(static_cast<uint32_t>(readBe(stts, 12 + 8 * e, 4)));
    return a;
}

// The fixture's movie with its sample table's boxes replaced; the chunk offset is
// made to point at the same media data as before.
std::string withTables(const Aac& a, const std::string& stblPayload, const std::string& trakExtra = "",
                       int tracks = 1) {
    const std::string minf = replaced(a.minf, "stbl", box("stbl", stblPayload));
    const std::string mdia = replaced(a.mdia, "minf", box("minf", minf));
    const std::string trak = box("trak", replaced(a.trak, "mdia", box("mdia", mdia)) + trakExtra);
    std::string traks;
    for (int i = 0; i < tracks; ++i) traks += trak;
    std::string moovPayload = without(a.moov, "trak");
    moovPayload = moovPayload.substr(0, find(a.moov, "mvhd").size()) + traks + moovPayload.substr(find(a.moov, "mvhd").size());
    const std::string head = a.ftyp + box("moov", moovPayload);
    // Every chunk offset names the media data, which follows the index.
    const uint64_t mediaAt = head.size() + 8;
    std::string out = head + box("mdat", a.mdatPayload);
    for (std::size_t at = out.find("stco"); at != std::string::npos && at < head.size(); at = out.find("stco", at + 1)) {
        const auto held = (readBe(out, at - 4, 4) - 16) / 4; // entries the box holds, whatever it claims
        for (uint64_t i = 0; i < held; ++i) out.replace(at + 12 + 4 * i, 4, be(mediaAt, 4));
    }
    return out;
}

std::string stco(uint32_t chunks) {
    return fullBox("stco", 0, 0, be(chunks, 4) + std::string(4 * chunks, '\0'));
}

// ---- The files ---------------------------------------------------------------------

// One chunk of `claimed` samples of one byte each, with no size table.
std::string stszBomb(const Aac& a, int tracks) {
    std::string stbl = a.stsd + find(a.stbl, "stts") + fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(kClaimed, 4) + be(1, 4)) +
                       fullBox("stsz", 0, 0, be(1, 4) + be(kClaimed, 4)) + stco(1);
    return withTables(a, stbl, "", tracks);
}

// The same size claim hidden where a scan of the sample table alone would not look:
// among the sample description's own boxes, after its codec setup.
std::string hiddenStsz(const Aac& a) {
    const std::string stsdPayload = payloadOf(a.stsd);
    const std::string entry = stsdPayload.substr(8); // after version, flags and count
    const std::string grown = be(readBe(entry, 0, 4) + 20, 4) + entry.substr(4) + fullBox("stsz", 0, 0, be(1, 4) + be(kClaimed, 4));
    const std::string stsd = box("stsd", stsdPayload.substr(0, 8) + grown);
    std::string stbl = stsd + find(a.stbl, "stts") + fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(kClaimed, 4) + be(1, 4)) + stco(1);
    return withTables(a, stbl);
}

// The claim inside the track's user data, which the demuxer reads as it reads the
// track's other boxes.
std::string userDataStsz(const Aac& a) {
    std::string stbl = a.stsd + find(a.stbl, "stts") + fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(kClaimed, 4) + be(1, 4)) + stco(1);
    return withTables(a, stbl, box("udta", fullBox("stsz", 0, 0, be(1, 4) + be(kClaimed, 4))));
}

// A chunk-offset table claiming far more entries than its box holds.
std::string stcoBomb(const Aac& a) {
    std::string stbl = without(without(a.stbl, "sgpd"), "sbgp");
    stbl = replaced(stbl, "stco", fullBox("stco", 0, 0, be(kClaimed, 4) + be(0, 4)));
    return withTables(a, stbl);
}

// A fragmented file: the movie box describes the track, each fragment its samples.
std::string fragmented(const Aac& a, bool bomb) {
    const std::string emptyTables = a.stsd + fullBox("stts", 0, 0, be(0, 4)) + fullBox("stsc", 0, 0, be(0, 4)) +
                                    fullBox("stsz", 0, 0, be(0, 4) + be(0, 4)) + fullBox("stco", 0, 0, be(0, 4));
    const std::string minf = replaced(a.minf, "stbl", box("stbl", emptyTables));
    const std::string mdia = replaced(a.mdia, "minf", box("minf", minf));
    const std::string trak = box("trak", replaced(a.trak, "mdia", box("mdia", mdia)));
    const std::string mvex = box("mvex", fullBox("trex", 0, 0, be(1, 4) + be(1, 4) + be(0, 4) + be(0, 4) + be(0, 4)));
    std::string moovPayload = without(a.moov, "trak");
    const std::size_t mvhd = find(a.moov, "mvhd").size();
    moovPayload = moovPayload.substr(0, mvhd) + trak + mvex + moovPayload.substr(mvhd);
    const std::string head = a.ftyp + box("moov", moovPayload);

    // tfhd: track 1, the fragment's own start as the base of its offsets; for the
    // bomb also a default sample size and duration, so that its samples need no
    // per-sample fields at all.
    const std::string tfhd = bomb ? fullBox("tfhd", 0, 0x020018, be(1, 4) + be(1, 4) + be(1, 4))
                                  : fullBox("tfhd", 0, 0x020000, be(1, 4));
    const std::string tfdt = fullBox("tfdt", 1, 0, be(0, 8));
    std::string perSample;
    if (!bomb)
        for (std::size_t i = 0; i < a.sizes.size(); ++i) perSample += be(a.durations[i], 4) + be(a.sizes[i], 4);
    const uint32_t count = bomb ? kClaimed : static_cast<uint32_t>(a.sizes.size());
    const uint32_t trunFlags = bomb ? 0x000001 : 0x000301; // data offset (+ duration and size per sample)
    const auto moofFor = [&](uint32_t dataOffset) {
        const std::string trun = fullBox("trun", 0, trunFlags, be(count, 4) + be(dataOffset, 4) + perSample);
        return box("moof", fullBox("mfhd", 0, 0, be(1, 4)) + box("traf", tfhd + tfdt + trun));
    };
    const std::string moof = moofFor(static_cast<uint32_t>(moofFor(0).size() + 8));
    return head + moof + box("mdat", a.mdatPayload);
}

// The known signal as 16-bit big-endian PCM in a QuickTime file: one chunk of
// `frames` frames, or the bomb: 20 chunks claiming 2^32 - 16 frames each, which
// the demuxer indexes in pieces of 1024 frames.
std::string pcmMovie(bool bomb) {
    constexpr uint32_t kRate = 44100;
    constexpr uint32_t kFrames = 11025;
    std::string media;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const auto left = static_cast<int32_t>((i % 100 > 50 ? i % 100 - 50 : 50 - i % 100) * 640) - 16000;
        const uint32_t j = (i + 75) % 150;
        const auto right = static_cast<int32_t>((j > 75 ? j - 75 : 75 - j) * 200) - 7500;
        media += be(static_cast<uint16_t>(left), 2) + be(static_cast<uint16_t>(right), 2);
    }
    const uint32_t chunks = bomb ? 20 : 1;
    const uint32_t perChunk = bomb ? 0xfffffff0u : kFrames;
    const std::string entry = box("twos", std::string(6, '\0') + be(1, 2) + be(0, 2) + be(0, 2) + be(0, 4) + be(2, 2) +
                                              be(16, 2) + be(0, 2) + be(0, 2) + be(uint64_t{kRate} << 16, 4));
    const auto stblFor = [&](uint32_t mediaAt) {
        std::string offsets;
        for (uint32_t c = 0; c < chunks; ++c) offsets += be(mediaAt, 4);
        return box("stbl", fullBox("stsd", 0, 0, be(1, 4) + entry) + fullBox("stts", 0, 0, be(1, 4) + be(kFrames, 4) + be(1, 4)) +
                               fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(perChunk, 4) + be(1, 4)) +
                               fullBox("stsz", 0, 0, be(4, 4) + be(kFrames, 4)) + fullBox("stco", 0, 0, be(chunks, 4) + offsets));
    };
    const auto moovFor = [&](uint32_t mediaAt) {
        const std::string mvhd = fullBox("mvhd", 0, 0, be(0, 4) + be(0, 4) + be(kRate, 4) + be(kFrames, 4) + be(0x00010000, 4) +
                                                          be(0x0100, 2) + std::string(10, '\0') + be(0x00010000, 4) +
                                                          std::string(12, '\0') + be(0x00010000, 4) + std::string(12, '\0') +
                                                          be(0x40000000, 4) + std::string(24, '\0') + be(2, 4));
        const std::string tkhd = fullBox("tkhd", 0, 3, be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(kFrames, 4) +
                                                          std::string(8, '\0') + be(0, 2) + be(0, 2) + be(0x0100, 2) + be(0, 2) +
                                                          be(0x00010000, 4) + std::string(12, '\0') + be(0x00010000, 4) +
                                                          std::string(12, '\0') + be(0x40000000, 4) + be(0, 4) + be(0, 4));
        const std::string mdhd = fullBox("mdhd", 0, 0, be(0, 4) + be(0, 4) + be(kRate, 4) + be(kFrames, 4) + be(0, 2) + be(0, 2));
        const std::string hdlr = fullBox("hdlr", 0, 0, std::string("mhlrsoun") + std::string(12, '\0') + std::string(1, '\0'));
        const std::string dinf = box("dinf", fullBox("dref", 0, 0, be(1, 4) + fullBox("alis", 0, 1, "")));
        const std::string minf = box("minf", fullBox("smhd", 0, 0, be(0, 4)) + dinf + stblFor(mediaAt));
        return box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + minf)));
    };
    const std::string ftyp = box("ftyp", std::string("qt  ") + be(0x200, 4) + "qt  ");
    const std::string moov = moovFor(static_cast<uint32_t>(ftyp.size() + moovFor(0).size() + 8));
    return ftyp + moov + box("mdat", media);
}

// CAF: the packet table of an ALAC file claiming 89 million packets (as many as
// the demuxer's own limit lets through), and one such table added to a PCM file,
// whose packets all have one size. The demuxer bounds both itself; they are here
// so that the tests hold it to that.
std::string cafChunk(const std::string& type, const std::string& payload) {
    return type + be(payload.size(), 8) + payload;
}

std::string cafPackets(const std::string& caf, bool insert) {
    constexpr uint64_t kPackets = 89'000'000;
    std::string out = caf.substr(0, 8);
    for (std::size_t at = 8; at + 12 <= caf.size();) {
        const std::string type = caf.substr(at, 4);
        const auto size = static_cast<std::size_t>(readBe(caf, at + 4, 8));
        std::string chunk = caf.substr(at, 12 + size);
        if (type == "pakt") chunk.replace(12, 8, be(kPackets, 8));
        if (type == "data" && insert) out += cafChunk("pakt", be(kPackets, 8) + be(0, 8) + be(0, 4) + be(0, 4));
        out += chunk;
        at += 12 + size;
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::string folder = argv[1];
        const Aac aac = readAac(readFile(folder + "/signal-aac-indexed-first.m4a"));
        writeFile(folder + "/signal-aac-fragmented.m4a", fragmented(aac, false));
        writeFile(folder + "/signal-pcm16.mov", pcmMovie(false));
        writeFile(folder + "/bomb-stsz.m4a", stszBomb(aac, 1));
        writeFile(folder + "/bomb-tracks.m4a", stszBomb(aac, kTracks));
        writeFile(folder + "/bomb-hidden-stsz.m4a", hiddenStsz(aac));
        writeFile(folder + "/bomb-udta-stsz.m4a", userDataStsz(aac));
        writeFile(folder + "/bomb-stco.m4a", stcoBomb(aac));
        writeFile(folder + "/bomb-trun.m4a", fragmented(aac, true));
        writeFile(folder + "/bomb-pcm-chunks.mov", pcmMovie(true));
        writeFile(folder + "/bomb-pakt.caf", cafPackets(readFile(folder + "/signal-alac.caf"), false));
        writeFile(folder + "/bomb-pakt-constant.caf", cafPackets(readFile(folder + "/signal-pcm24.caf"), true));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
