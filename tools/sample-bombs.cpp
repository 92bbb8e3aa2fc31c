// Writes the hostile sample files of tools/sample_bombs.h: the MP4 and CAF ones
// the decoder's tests keep as fixtures (tests/decoder/fixtures/bomb-*, with the two
// well-formed files they are built beside: a fragmented AAC M4A and a 16-bit PCM
// QuickTime file of the fixtures' known signal), or, with --made, the ones the
// tests make when they run (a sparse file among them, of 1 GiB on no disk), for a
// look at them outside the tests. Built from the fixtures of
// tools/sample-fixtures-ffmpeg.sh; needs zlib:
//
//   g++ -std=c++20 tools/sample-bombs.cpp -lz -o /tmp/sample-bombs
//   /tmp/sample-bombs tests/decoder/fixtures
//   /tmp/sample-bombs --made tests/decoder/fixtures /tmp/bombs
#include "sample_bombs.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace quillorn::bombs;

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

// A file of `file.size` bytes: its head, then a hole.
void writeSparse(const std::string& path, const SizedFile& file) {
    writeFile(path, file.head);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, file.size) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot extend " + path);
}

void writeFixtures(const std::string& folder) {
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
}

// The kinds the tests make (dense index bombs excepted: tens of megabytes of zeros).
void writeMade(const std::string& fixtures, const std::string& folder) {
    const Aac aac = readAac(readFile(fixtures + "/signal-aac-indexed-first.m4a"));
    const std::string adts = readFile(fixtures + "/signal.aac");
    const std::string tag = compressedTagClaim(200, 2u << 20);
    const std::string pcm(16000, '\x10');
    writeFile(folder + "/list-before-data.wav", listClaim(false));
    writeFile(folder + "/list-after-data.wav", listClaim(true));
    writeSparse(folder + "/list-sparse.wav", sparseListClaim());
    writeFile(folder + "/tag-in-front.aac", tag + adts);
    writeFile(folder + "/tag-between-frames.aac", adtsWithTag(adts, tag));
    writeFile(folder + "/tag-chunk.wav", wave(pcmFormat(1, 8000) + riffChunk("data", pcm) + riffChunk("id3 ", tag)));
    writeFile(folder + "/tag-chunk.aif", aiff(pcm, aiffChunk("ID3 ", tag)));
    writeSparse(folder + "/index-sparse.m4a", indexClaim(aac, 20'000'000, 1, int64_t{1} << 30));
    writeSparse(folder + "/index-sparse-tracks.m4a", indexClaim(aac, 900'000, kTracks, int64_t{1} << 30));
}

} // namespace

int main(int argc, char** argv) {
    const bool made = argc == 4 && std::strcmp(argv[1], "--made") == 0;
    if (argc != 2 && !made) {
        std::fprintf(stderr, "usage: %s FIXTURES\n       %s --made FIXTURES FOLDER\n", argv[0], argv[0]);
        return 2;
    }
    try {
        if (made)
            writeMade(argv[2], argv[3]);
        else
            writeFixtures(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
