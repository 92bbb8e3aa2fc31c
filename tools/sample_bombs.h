// The hostile sample files of the decoder's tests, and the well-formed files they
// are built beside. Each claims, in a few bytes, what FFmpeg 5.1 takes for the size
// of memory to ask for before it reads anything that would show the claim false:
//
// - MP4 index bombs: a movie's tables claiming tens of millions of samples, for
//   each of which the demuxer builds a 24-byte index entry while the file opens
//   (1.9 GB and seconds per track); in a few kilobytes (kept as fixtures,
//   tests/decoder/fixtures/bomb-*), in a sparse file whose holes hold nothing, and
//   in a dense file that holds every byte it claims;
// - a WAV's LIST chunk whose text claims 2 GB, which the demuxer asks for and fills
//   with zeros (72 bytes took 2 GB and seconds);
// - ID3v2.4 tags of compressed frames, each claiming to inflate to a thousand times
//   its size, which FFmpeg inflates and keeps wherever it meets a tag: in front of
//   an MP3 or any file, in a WAV's or an AIFF's chunk, between raw AAC frames (a
//   quarter of a megabyte took half a gigabyte);
// - the CAF packet tables FFmpeg bounds itself (kept as fixtures).
//
// Beside them, files as taggers write them (tags with a cover picture, LIST and
// bext chunks, a cover in an M4A), which must decode as if they held no metadata.
// tools/sample-bombs.cpp writes them out; the tests make them when they run
// (tests/decoder/sample_files.h), but for the fixtures, which are made from the
// AAC fixture of tools/sample-fixtures-ffmpeg.sh. Needs zlib for the compressed
// frames.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillorn::bombs {


inline constexpr uint32_t kClaimed = 80'000'000; // samples a bomb claims
inline constexpr int kTracks = 31;               // tracks of the many-track bomb (FFmpeg takes 32 streams here)

inline std::string be(uint64_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

inline uint64_t readBe(const std::string& bytes, std::size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

inline std::string box(const std::string& type, const std::string& payload) {
    return be(8 + payload.size(), 4) + type + payload;
}

// A box with a version and flags.
inline std::string fullBox(const std::string& type, int version, uint32_t flags, const std::string& payload) {
    return box(type, be(static_cast<uint64_t>(version), 1) + be(flags, 3) + payload);
}

// The boxes directly inside `payload`, by type and whole bytes, in order.
inline std::vector<std::pair<std::string, std::string>> children(const std::string& payload) {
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

inline std::string find(const std::string& payload, const std::string& type) {
    for (const auto& [t, bytes] : children(payload))
        if (t == type) return bytes;
    throw std::runtime_error("no " + type);
}

inline std::string payloadOf(const std::string& whole) {
    return whole.substr(8);
}

// Replaces the first child box of `type` in `payload` (its container's content).
inline std::string replaced(const std::string& payload, const std::string& type, const std::string& with) {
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

inline std::string without(const std::string& payload, const std::string& type) {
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

inline Aac readAac(const std::string& file) {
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

// The fixture's movie box with its sample table's boxes replaced, in `tracks`
// tracks; every chunk offset names `mediaAt`.
inline std::string movieWithTables(const Aac& a, const std::string& stblPayload, const std::string& trakExtra, int tracks,
                                   uint64_t mediaAt) {
    const std::string minf = replaced(a.minf, "stbl", box("stbl", stblPayload));
    const std::string mdia = replaced(a.mdia, "minf", box("minf", minf));
    const std::string trak = box("trak", replaced(a.trak, "mdia", box("mdia", mdia)) + trakExtra);
    std::string traks;
    for (int i = 0; i < tracks; ++i) traks += trak;
    std::string moovPayload = without(a.moov, "trak");
    moovPayload = moovPayload.substr(0, find(a.moov, "mvhd").size()) + traks + moovPayload.substr(find(a.moov, "mvhd").size());
    std::string head = a.ftyp + box("moov", moovPayload);
    for (std::size_t at = head.find("stco"); at != std::string::npos; at = head.find("stco", at + 1)) {
        const auto held = (readBe(head, at - 4, 4) - 16) / 4; // entries the box holds, whatever it claims
        for (uint64_t i = 0; i < held; ++i) head.replace(at + 12 + 4 * i, 4, be(mediaAt, 4));
    }
    return head;
}

// The fixture's movie with its sample table's boxes replaced; the chunk offset is
// made to point at the same media data as before.
inline std::string withTables(const Aac& a, const std::string& stblPayload, const std::string& trakExtra = "",
                              int tracks = 1) {
    const std::size_t headBytes = movieWithTables(a, stblPayload, trakExtra, tracks, 0).size();
    // Every chunk offset names the media data, which follows the index.
    return movieWithTables(a, stblPayload, trakExtra, tracks, headBytes + 8) + box("mdat", a.mdatPayload);
}

inline std::string stco(uint32_t chunks) {
    return fullBox("stco", 0, 0, be(chunks, 4) + std::string(4 * chunks, '\0'));
}

// ---- The files ---------------------------------------------------------------------

// One chunk of `claimed` samples of one byte each, with no size table.
inline std::string stszBomb(const Aac& a, int tracks) {
    std::string stbl = a.stsd + find(a.stbl, "stts") + fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(kClaimed, 4) + be(1, 4)) +
                       fullBox("stsz", 0, 0, be(1, 4) + be(kClaimed, 4)) + stco(1);
    return withTables(a, stbl, "", tracks);
}

// The same size claim hidden where a scan of the sample table alone would not look:
// among the sample description's own boxes, after its codec setup.
inline std::string hiddenStsz(const Aac& a) {
    const std::string stsdPayload = payloadOf(a.stsd);
    const std::string entry = stsdPayload.substr(8); // after version, flags and count
    const std::string grown = be(readBe(entry, 0, 4) + 20, 4) + entry.substr(4) + fullBox("stsz", 0, 0, be(1, 4) + be(kClaimed, 4));
    const std::string stsd = box("stsd", stsdPayload.substr(0, 8) + grown);
    std::string stbl = stsd + find(a.stbl, "stts") + fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(kClaimed, 4) + be(1, 4)) + stco(1);
    return withTables(a, stbl);
}

// The claim inside the track's user data, which the demuxer reads as it reads the
// track's other boxes.
inline std::string userDataStsz(const Aac& a) {
    std::string stbl = a.stsd + find(a.stbl, "stts") + fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(kClaimed, 4) + be(1, 4)) + stco(1);
    return withTables(a, stbl, box("udta", fullBox("stsz", 0, 0, be(1, 4) + be(kClaimed, 4))));
}

// A chunk-offset table claiming far more entries than its box holds.
inline std::string stcoBomb(const Aac& a) {
    std::string stbl = without(without(a.stbl, "sgpd"), "sbgp");
    stbl = replaced(stbl, "stco", fullBox("stco", 0, 0, be(kClaimed, 4) + be(0, 4)));
    return withTables(a, stbl);
}

// A fragmented file: the movie box describes the track, each fragment its samples.
inline std::string fragmented(const Aac& a, bool bomb) {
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
inline std::string pcmMovie(bool bomb) {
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
inline std::string cafChunk(const std::string& type, const std::string& payload) {
    return type + be(payload.size(), 8) + payload;
}

inline std::string cafPackets(const std::string& caf, bool insert) {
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


// ---- Sizes beyond the bytes written ----------------------------------------------

// A file of `size` bytes that begins with `head`: the rest zeros, written (a dense
// file) or left a hole (a sparse file, which costs no disk).
struct SizedFile {
    std::string head;
    int64_t size = 0;
};

// The fixture's movie with tables claiming `samples` one-byte samples in one chunk
// in each of `tracks` tracks, over media data that runs to `size` bytes: the
// demuxer would build an index entry for every one.
inline SizedFile indexClaim(const Aac& a, uint32_t samples, int tracks, int64_t size) {
    const std::string stbl = a.stsd + find(a.stbl, "stts") +
                             fullBox("stsc", 0, 0, be(1, 4) + be(1, 4) + be(samples, 4) + be(1, 4)) +
                             fullBox("stsz", 0, 0, be(1, 4) + be(samples, 4)) + stco(1);
    const std::size_t headBytes = movieWithTables(a, stbl, "", tracks, 0).size();
    const std::string movie = movieWithTables(a, stbl, "", tracks, headBytes + 16);
    // The media box with a 64-bit size, so that any file size fits.
    const std::string media = be(1, 4) + "mdat" + be(static_cast<uint64_t>(size) - headBytes, 8);
    return {movie + media, size};
}

// ---- RIFF and AIFF ----------------------------------------------------------------

inline std::string le(uint64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

// A chunk and its pad byte; `claimed`, when given, in place of its true size.
inline std::string riffChunk(const std::string& id, const std::string& payload, int64_t claimed = -1) {
    return id + le(claimed >= 0 ? static_cast<uint64_t>(claimed) : payload.size(), 4) + payload +
           (payload.size() % 2 ? std::string(1, '\0') : "");
}

// 16-bit PCM at `rate`.
inline std::string pcmFormat(int channels, uint32_t rate) {
    return riffChunk("fmt ", le(1, 2) + le(static_cast<uint64_t>(channels), 2) + le(rate, 4) + le(rate * 2 * channels, 4) +
                                 le(static_cast<uint64_t>(2 * channels), 2) + le(16, 2));
}

inline std::string wave(const std::string& chunks) {
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// The same as RF64: its data's size in a ds64 chunk, the data chunk's own size
// field all ones.
inline std::string rf64(const std::string& format, const std::string& data, const std::string& after) {
    const std::string ds64 = riffChunk("ds64", le(0xffffffffffull, 8) + le(data.size(), 8) + le(0, 8) + le(0, 4));
    return "RF64" + le(0xffffffff, 4) + "WAVE" + ds64 + format + "data" + le(0xffffffff, 4) + data +
           (data.size() % 2 ? std::string(1, '\0') : "") + after;
}

// A LIST chunk of INFO texts.
inline std::string listInfo(const std::vector<std::pair<std::string, std::string>>& texts) {
    std::string payload = "INFO";
    for (const auto& [id, text] : texts) payload += riffChunk(id, text + std::string(1, '\0'));
    return riffChunk("LIST", payload);
}

// A WAV of four frames whose LIST chunk claims 4 GB, the INFO text inside it 2 GB:
// before the data, or after it (where the demuxer reads on to, for metadata at
// the end).
inline std::string listClaim(bool afterData) {
    const std::string list = "LIST" + le(0xfffffff0, 4) + "INFO" + "INAM" + le(0x7ffffff0, 4);
    const std::string data = riffChunk("data", std::string(8, '\x10'));
    return wave(pcmFormat(1, 8000) + (afterData ? data + list : list + data));
}

// The same claim of 512 MB in a sparse file of 1 GiB that holds a few kilobytes:
// within the file's size, far beyond what it holds.
inline SizedFile sparseListClaim() {
    constexpr int64_t kSize = int64_t{1} << 30;
    const std::string data = riffChunk("data", std::string(8, '\x10'));
    const std::string list = "LIST" + le(512u << 20, 4) + "INFO" + "INAM" + le((512u << 20) - 12, 4);
    return {"RIFF" + le(kSize - 8, 4) + "WAVE" + pcmFormat(1, 8000) + data + list, kSize};
}

// A broadcast extension chunk as recorders write it: 602 bytes of fields, then a
// coding history.
inline std::string bext(const std::string& history) {
    std::string fields(602, '\0');
    fields.replace(0, 11, "Field notes");
    return riffChunk("bext", fields + history);
}

inline std::string aiffChunk(const std::string& id, const std::string& payload) {
    return id + be(payload.size(), 4) + payload + (payload.size() % 2 ? std::string(1, '\0') : "");
}

// An AIFF file of 16-bit big-endian frames at 8000 Hz, mono, with `extra` chunks
// after its sound.
inline std::string aiff(const std::string& frames, const std::string& extra) {
    // 8000 as an 80-bit extended number: exponent 16383 + 12, mantissa 8000 << 51.
    const std::string rate = be(16383 + 12, 2) + be(uint64_t{8000} << 51, 8);
    const std::string comm = aiffChunk("COMM", be(1, 2) + be(frames.size() / 2, 4) + be(16, 2) + rate);
    const std::string ssnd = aiffChunk("SSND", be(0, 4) + be(0, 4) + frames);
    const std::string form = "AIFF" + comm + ssnd + extra;
    return "FORM" + be(form.size(), 4) + form;
}

// ---- ID3v2 tags ----------------------------------------------------------------------

inline std::string sevenBits(uint32_t value) {
    return std::string{static_cast<char>((value >> 21) & 0x7f), static_cast<char>((value >> 14) & 0x7f),
                       static_cast<char>((value >> 7) & 0x7f), static_cast<char>(value & 0x7f)};
}

inline std::string deflated(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), 9) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

// A frame of an ID3v2.3 (plain sizes) or 2.4 tag (7-bit sizes) holding `body`;
// a compressed one says the length it inflates to before its zlib stream.
inline std::string id3FrameOf(int version, const std::string& id, const std::string& body, int64_t inflated = -1) {
    const std::string all = inflated >= 0 ? be(static_cast<uint64_t>(inflated), 4) + body : body;
    const uint32_t size = static_cast<uint32_t>(all.size());
    return id + (version == 4 ? sevenBits(size) : be(size, 4)) + be(inflated >= 0 ? 0x0009 : 0, 2) + all;
}

inline std::string id3Frame(int version, const std::string& id, const std::string& content, bool compressed = false) {
    return compressed ? id3FrameOf(version, id, deflated(content), static_cast<int64_t>(content.size()))
                      : id3FrameOf(version, id, content);
}

inline std::string id3Tag(int version, const std::string& frames) {
    return "ID3" + std::string{static_cast<char>(version), 0, 0} + sevenBits(static_cast<uint32_t>(frames.size())) + frames;
}

// A tag as taggers write one: a title, an artist, a comment and a cover picture
// of `pictureBytes`; for ID3v2.4 also a lyrics frame compressed, as a few
// taggers do, to a few kilobytes.
inline std::string typicalTag(int version, std::size_t pictureBytes) {
    std::string picture = "\x89PNG\r\n\x1a\n";
    for (uint32_t seed = 1; picture.size() < pictureBytes;) {
        seed = seed * 1664525u + 1013904223u;
        picture += static_cast<char>(seed >> 24);
    }
    std::string frames = id3Frame(version, "TIT2", std::string("\x03Loop", 5)) +
                         id3Frame(version, "TPE1", std::string("\x03Someone", 8)) +
                         id3Frame(version, "COMM", std::string("\x03" "eng\0A comment", 14)) +
                         id3Frame(version, "APIC", std::string("\x00image/png\0\x03\0", 13) + picture);
    if (version == 4) {
        std::string lyrics = std::string("\x03" "eng\0", 5);
        for (int i = 0; i < 200; ++i) lyrics += "la la la, la la la la\n";
        frames += id3Frame(version, "USLT", lyrics, true);
    }
    return id3Tag(version, frames + std::string(64, '\0')); // and some padding
}

// An ID3v2.4 tag of `frames` text frames, each claiming to inflate to `inflated`
// bytes of one letter, which zlib packs a thousandfold.
inline std::string compressedTagClaim(int frames, uint32_t inflated) {
    const std::string packed = deflated("\x03" + std::string(inflated - 1, 'a'));
    std::string all;
    for (int i = 0; i < frames; ++i) {
        const std::string id = {'T', 'X', static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
        all += id3FrameOf(4, id, packed, inflated);
    }
    return id3Tag(4, all);
}

// Raw AAC with `tag` between its first and second frames.
inline std::string adtsWithTag(const std::string& adts, const std::string& tag) {
    const std::size_t first = ((static_cast<uint8_t>(adts.at(3)) & 3u) << 11) | (static_cast<uint8_t>(adts.at(4)) << 3) |
                              (static_cast<uint8_t>(adts.at(5)) >> 5);
    return adts.substr(0, first) + tag + adts.substr(first);
}

// An M4A with its index last and a cover picture of `pictureBytes` in its
// metadata, where iTunes keeps it.
inline std::string withCover(const std::string& m4a, std::size_t pictureBytes) {
    std::string picture = "\x89PNG\r\n\x1a\n";
    picture.resize(pictureBytes, '\x42');
    const std::string hdlr = fullBox("hdlr", 0, 0, be(0, 4) + "mdirappl" + std::string(9, '\0'));
    const std::string ilst = box("ilst", box("covr", box("data", be(14, 4) + be(0, 4) + picture)));
    const std::string udta = box("udta", fullBox("meta", 0, 0, hdlr + ilst));
    std::string out;
    for (const auto& [type, bytes] : children(m4a))
        out += type == "moov" ? box("moov", payloadOf(bytes) + udta) : bytes;
    return out;
}

} // namespace quillorn::bombs
