// quillorn-sample-reader: sample files decoded in processes of their own.
//
// A program that uses it (the instrument, the effect, the render tool) starts it
// once, exec'd with its control socket as descriptor 3 (reader_protocol.h), and
// asks it for readings. For each it forks a reader, which has only the bytes to
// read, the pipe to answer into and the standard descriptors; which limits its own
// memory and CPU time and forbids itself to open anything before a byte of its
// input is read; which decodes with the sample decoder (FFmpeg's libraries) and
// ends. The program itself never reads a sample: forking it is what makes starting
// a reader cheap (exec'ing one would load a hundred libraries each time).
//
// The program ends when the program that started it closes its socket (or dies),
// killing readers still running, and after a minute without requests.
#include "descriptor_source.h"
#include "reader_limits.h"
#include "reader_protocol.h"
#include "reader_server.h"
#include "regular_file.h"
#include "sample_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quillorn::reader {
namespace {

// ---- One reader -------------------------------------------------------------------

bool writeAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(kOutputFd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What the CPU limit's signal says, unless the answer has begun already.
volatile sig_atomic_t answering = 0;
Head tooSlow;

void cpuTimeOver(int) {
    if (answering == 0) {
        const char* bytes = reinterpret_cast<const char*>(&tooSlow);
        std::size_t left = sizeof tooSlow;
        while (left > 0) {
            const ssize_t n = ::write(kOutputFd, bytes, left);
            if (n <= 0) break;
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    _exit(0);
}

// Frames go into the pipe by reference (vmsplice: the reader never changes them
// again, and ends once they are read), so the only copy is the asking side's read.
bool sendFrames(const float* frames, std::size_t size) {
    iovec left{const_cast<float*>(frames), size};
    while (left.iov_len > 0) {
        const ssize_t n = ::vmsplice(kOutputFd, &left, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return writeAll(left.iov_base, left.iov_len); // not a pipe
        if (n <= 0) return false;
        left.iov_base = static_cast<char*>(left.iov_base) + n;
        left.iov_len -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void answer(const Head& head, const decoder::DecodedAudio* audio, const std::string& refusal = {}) {
    answering = 1;
    if (!writeAll(&head, sizeof head) || !writeAll(refusal.data(), refusal.size())) _exit(1);
    if (audio != nullptr) {
        for (int channel = 0; channel < head.channels; ++channel) {
            for (int64_t first = 0; first < head.frames;) {
                const auto [frames, count] = audio->framesAt(channel, first);
                if (frames == nullptr || count <= 0 || !sendFrames(frames, static_cast<std::size_t>(count) * sizeof(float)))
                    _exit(1);
                first += count;
            }
        }
        const uint32_t done = kDoneMagic;
        if (!writeAll(&done, sizeof done)) _exit(1);
    }
    _exit(0);
}

// The forked reader: bounds itself, then reads. Never returns.
[[noreturn]] void readOne(const Request& request, int input, int output) {
    // The input and the pipe in their places; nothing else of the program's (its
    // socket is closed already).
    const int in = ::fcntl(input, F_DUPFD, 16), out = ::fcntl(output, F_DUPFD, 16);
    if (in < 0 || out < 0 || ::dup2(in, kInputFd) < 0 || ::dup2(out, kOutputFd) < 0) _exit(1);
    ::close_range(kOutputFd + 1, ~0U, 0);

    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL); // an asking side gone ends the reader
    tooSlow.outcome = Outcome::TooSlow;
    struct sigaction onCpu {};
    onCpu.sa_handler = cpuTimeOver;
    ::sigaction(SIGXCPU, &onCpu, nullptr);

    Head head;
    std::string why;
    if (!limitResources(request.memoryBytes, request.cpuSeconds, why)) answer(head, nullptr); // Failed
    // A kernel without the filter still has the limits.
    (void)forbidOpening(why);

    struct stat about {};
    const bool regular = ::fstat(kInputFd, &about) == 0 && S_ISREG(about.st_mode);
    // A sparse file's holes hold nothing that what its headers claim could be
    // weighed against.
    DescriptorSource source(kInputFd, regular ? static_cast<int64_t>(about.st_size) : -1, false,
                            regular ? files::heldBytes(about) : -1);
    if (request.wantEnds != 0) {
        std::string first, last;
        EndsHead ends;
        ends.size = readEnds(source, first, last);
        ends.firstBytes = static_cast<uint32_t>(first.size());
        ends.lastBytes = static_cast<uint32_t>(last.size());
        if (!writeAll(&ends, sizeof ends) || !writeAll(first.data(), first.size()) || !writeAll(last.data(), last.size()))
            _exit(1);
    }

    decoder::Options options;
    options.maxFrames = request.maxFrames;
    decoder::DecodedAudio audio;
    decoder::Status status = decoder::Status::CannotRead;
    bool outOfMemory = false;
    try {
        status = decoder::decode(source, options, audio);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory || allocationFailed()) {
        head.outcome = Outcome::TooMuchMemory;
        answer(head, nullptr);
    }
    head.outcome = outcomeOf(status);
    if (head.outcome == Outcome::Refused) {
        const std::string refusal = audio.refusal().substr(0, kMaxRefusalBytes);
        head.refusalBytes = static_cast<int32_t>(refusal.size());
        answer(head, nullptr, refusal);
    }
    if (head.outcome != Outcome::Decoded) answer(head, nullptr);
    head.channels = audio.channels();
    head.sourceChannels = audio.sourceChannels();
    head.sampleRate = audio.sampleRate();
    head.frames = audio.frames();
    answer(head, &audio);
}

// ---- The program --------------------------------------------------------------------

// A decoding from memory: a short WAV file, sixteen frames of 16-bit mono at 8 kHz.
void decodeSomething() {
    std::string wav = "RIFF";
    const auto le = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    le(36 + 32, 4);
    wav += "WAVEfmt ";
    for (const auto& [value, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {8000u, 4}, {16000u, 4}, {2u, 2}, {16u, 2}})
        le(value, bytes);
    wav += "data";
    le(32, 4);
    wav.append(32, '\0');
    decoder::MemorySource source(wav.data(), wav.size());
    decoder::DecodedAudio audio;
    (void)decoder::decode(source, decoder::Options{}, audio);
}

// What every reader would otherwise do again first: the decoders' tables (AAC's take
// milliseconds to build) and a decoding, done once here and inherited by every fork.
void warmUp() {
    for (const AVCodecID id : {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_FLAC,
                               AV_CODEC_ID_VORBIS, AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_PCM_S16LE}) {
        const AVCodec* codec = avcodec_find_decoder(id);
        AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (context == nullptr) continue;
        context->sample_rate = 44100;
        av_channel_layout_default(&context->ch_layout, 2);
        context->thread_count = 1;
        if (id == AV_CODEC_ID_AAC) { // an AudioSpecificConfig: AAC-LC, 44.1 kHz, stereo
            context->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
            if (context->extradata != nullptr) {
                context->extradata[0] = 0x12;
                context->extradata[1] = 0x10;
                context->extradata_size = 2;
            }
        }
        (void)avcodec_open2(context, codec, nullptr);
        avcodec_free_context(&context);
    }
    decodeSomething();
}

// A fork made ahead of its request takes the faults of a fresh copy of the program
// now (a decoding touches what every decoding does), and notes its memory as the
// base of its limit.
void prepare() {
    decodeSomething();
    noteMemoryInUse();
}

} // namespace
} // namespace quillorn::reader

int main(int argc, char** argv) {
    using namespace quillorn::reader;
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "%s: started by Quillorn with its socket as descriptor %d (--serve)\n", argv[0], kControlFd);
        return 2;
    }
    quillorn::decoder::silenceLibraryMessages();
    warmUp();
    return serve(kControlFd, readOne, prepare);
}
