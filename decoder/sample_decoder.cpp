#include "sample_decoder.h"

#include "byte_window.h"
#include "id3_tags.h"
#include "index_bounds.h"
#include "metadata_bounds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace quillorn::decoder {

void limitSamples(float* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = data[i];
        if (!std::isfinite(v))
            data[i] = 0.0f;
        else if (v > kSampleCeiling)
            data[i] = kSampleCeiling;
        else if (v < -kSampleCeiling)
            data[i] = -kSampleCeiling;
    }
}

void silenceLibraryMessages() {
    av_log_set_level(AV_LOG_QUIET);
}

void DecodedAudio::copyChannel(int channel, float* into) const {
    if (channel < 0 || channel >= channels_) return;
    int64_t left = frames_;
    for (const auto& block : blocks_[channel]) {
        const int64_t count = std::min<int64_t>(left, kBlockFrames);
        std::memcpy(into, block.get(), static_cast<std::size_t>(count) * sizeof(float));
        into += count;
        left -= count;
    }
}

void DecodedAudio::takeChannel(int channel, float* into) {
    if (channel < 0 || channel >= channels_) return;
    int64_t left = frames_;
    for (auto& block : blocks_[channel]) {
        const int64_t count = std::min<int64_t>(left, kBlockFrames);
        std::memcpy(into, block.get(), static_cast<std::size_t>(count) * sizeof(float));
        block.reset();
        into += count;
        left -= count;
    }
    blocks_[channel].clear();
}

int64_t DecodedAudio::heldBytes() const {
    int64_t blocks = 0;
    for (const auto& channel : blocks_) blocks += static_cast<int64_t>(channel.size());
    return blocks * kBlockFrames * static_cast<int64_t>(sizeof(float));
}

std::pair<const float*, int64_t> DecodedAudio::framesAt(int channel, int64_t first) const {
    if (channel < 0 || channel >= channels_ || first < 0 || first >= frames_) return {nullptr, 0};
    const auto block = static_cast<std::size_t>(first / kBlockFrames);
    const int64_t offset = first % kBlockFrames;
    if (block >= blocks_[channel].size() || blocks_[channel][block] == nullptr) return {nullptr, 0};
    return {blocks_[channel][block].get() + offset, std::min<int64_t>(kBlockFrames - offset, frames_ - first)};
}

namespace {

// Bytes the demuxer reads from the source at a time.
constexpr int kIoBufferBytes = 32768;
// Samples (frames x channels) one decoded frame may hold: far above what any
// format here produces (FLAC at most 65535 x 8), far below what a hostile header
// could ask the decoder to allocate.
constexpr int64_t kMaxSamplesPerFrame = int64_t{1} << 22;
// Streams a container may declare (an M4A may add cover art or chapters).
constexpr const char* kMaxStreams = "32";
// Bytes the first look at a file reads.
constexpr int kHeadBytes = 16;

// The decoders this program runs on outside bytes.
bool allowedCodec(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_S64LE:
    case AV_CODEC_ID_PCM_S64BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
        return true;
    default:
        return false;
    }
}

bool is(const uint8_t* bytes, const char* text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

// ADTS: a 12-bit sync word and layer 0 (MPEG audio frames have a layer above 0).
bool isAdts(const uint8_t* b) {
    return b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
}

enum class Sniffed { Empty, ReadError, Known, LastResort, Refused, Stopped };

// The demuxer for a source, by its first bytes, and where its audio begins: after
// the ID3 tags in front of it, which FFmpeg is never handed. MP3 is the last
// resort: its frames may follow tags or some junk.
Sniffed sniff(ByteSource& source, const char*& demuxer, int64_t& audioStart, const std::function<bool()>& stopped) {
    uint8_t head[kHeadBytes] = {};
    const int64_t got = readAt(source, 0, head, kHeadBytes);
    if (got < 0) return Sniffed::ReadError;
    if (got == 0) return Sniffed::Empty;
    demuxer = nullptr;
    audioStart = 0;
    if (got >= 12 && (is(head, "RIFF") || is(head, "RF64") || is(head, "BW64")) && is(head + 8, "WAVE"))
        demuxer = "wav";
    else if (got >= 12 && is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC")))
        demuxer = "aiff";
    else if (got >= 4 && is(head, "fLaC"))
        demuxer = "flac";
    else if (got >= 4 && is(head, "OggS"))
        demuxer = "ogg";
    else if (got >= 4 && is(head, "caff"))
        demuxer = "caf";
    else if (got >= 8 && is(head + 4, "ftyp"))
        demuxer = "mov";
    else if (got >= 2 && isAdts(head))
        demuxer = "aac";
    if (demuxer != nullptr) return Sniffed::Known;

    // Behind ID3 tags (as many as follow one another, as FFmpeg would read them):
    // FLAC, ADTS or MP3.
    ByteWindow in(source, source.size() >= 0 ? source.size() : INT64_MAX);
    const id3::Tags tags = id3::walk(in, 0, 0, 0, stopped);
    if (tags.stopped) return Sniffed::Stopped;
    // A tag longer than the file leaves no room for audio.
    if (source.size() >= 0 && tags.end > source.size()) return Sniffed::Refused;
    audioStart = tags.end;
    uint8_t b[4] = {};
    if (tags.count > 0 && readAt(source, audioStart, b, 4) == 4) {
        if (is(b, "fLaC")) demuxer = "flac";
        else if (isAdts(b)) demuxer = "aac";
        if (demuxer != nullptr) return Sniffed::Known;
    }
    demuxer = "mp3";
    return Sniffed::LastResort;
}

// The bytes of a source from `start` on, as a source of their own.
class SourceFrom final : public ByteSource {
public:
    SourceFrom(ByteSource& in, int64_t start) : in_(in), start_(start) {}
    int64_t read(uint8_t* into, int64_t size) override { return in_.read(into, size); }
    bool seek(int64_t position) override { return position >= 0 && in_.seek(start_ + position); }
    int64_t size() const override { return in_.size() < 0 ? -1 : std::max<int64_t>(in_.size() - start_, 0); }
    int64_t held() const override { return std::min(in_.held(), size()); }

private:
    ByteSource& in_;
    int64_t start_;
};

// When a decoding must end: the caller's stop flag, or its deadline.
struct Watch {
    const std::atomic<bool>* stop = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    mutable bool late = false;

    bool over() const {
        if (stop != nullptr && stop->load()) return true;
        if (!late && deadline != std::chrono::steady_clock::time_point::max())
            late = std::chrono::steady_clock::now() >= deadline;
        return late;
    }
};

// The caller's source, whose reads fail once the watch is over: every road that
// reads (the first look at the file, the index check, both decoders and their I/O
// callbacks) ends within one read of a slow source.
class WatchedSource final : public ByteSource {
public:
    WatchedSource(ByteSource& in, const Watch& watch) : in_(in), watch_(watch) {}
    int64_t read(uint8_t* into, int64_t size) override { return watch_.over() ? -1 : in_.read(into, size); }
    bool seek(int64_t position) override { return !watch_.over() && in_.seek(position); }
    int64_t size() const override { return in_.size(); }
    int64_t held() const override { return in_.held(); }

private:
    ByteSource& in_;
    const Watch& watch_;
};

struct Io {
    ByteSource* source = nullptr;
    int64_t position = 0;
    int64_t size = -1;
};

int readPacket(void* opaque, uint8_t* into, int size) {
    auto* io = static_cast<Io*>(opaque);
    const int64_t got = io->source->read(into, size);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    io->position += got;
    return static_cast<int>(got);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return io->size >= 0 ? io->size : AVERROR(ENOSYS);
    int64_t target = -1;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = io->position + offset;
    else if (whence == SEEK_END && io->size >= 0)
        target = io->size + offset;
    if (target < 0 || !io->source->seek(target)) return AVERROR(EIO);
    io->position = target;
    return target;
}

// FFmpeg's own check, inside the demuxer's and decoder's loops.
int interrupted(void* opaque) {
    return static_cast<const Watch*>(opaque)->over() ? 1 : 0;
}

// Containers never open other files or addresses (references to outside media in
// an MP4, for one).
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// One value of a decoded frame as float: integers scaled by their full scale (a
// power of two, so 16- and 24-bit values convert exactly).
template <typename T>
float toFloat(T v);
template <>
float toFloat(uint8_t v) {
    return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128.0f);
}
template <>
float toFloat(int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <>
float toFloat(int32_t v) {
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
}
template <>
float toFloat(int64_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
float toFloat(float v) {
    return v;
}
template <>
float toFloat(double v) {
    return static_cast<float>(v);
}

// Frames [first, first + count) of one channel of a frame, planar or packed.
template <typename T>
void gather(const AVFrame& frame, bool planar, int channel, int channels, int first, int count, float* out) {
    if (planar) {
        const T* in = reinterpret_cast<const T*>(frame.extended_data[channel]) + first;
        for (int i = 0; i < count; ++i) out[i] = toFloat(in[i]);
    } else {
        const T* in = reinterpret_cast<const T*>(frame.extended_data[0]) + static_cast<int64_t>(first) * channels + channel;
        for (int i = 0; i < count; ++i) out[i] = toFloat(in[static_cast<int64_t>(i) * channels]);
    }
}

bool gatherAny(const AVFrame& frame, int channel, int channels, int first, int count, float* out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: gather<uint8_t>(frame, planar, channel, channels, first, count, out); return true;
    case AV_SAMPLE_FMT_S16: gather<int16_t>(frame, planar, channel, channels, first, count, out); return true;
    case AV_SAMPLE_FMT_S32: gather<int32_t>(frame, planar, channel, channels, first, count, out); return true;
    case AV_SAMPLE_FMT_S64: gather<int64_t>(frame, planar, channel, channels, first, count, out); return true;
    case AV_SAMPLE_FMT_FLT: gather<float>(frame, planar, channel, channels, first, count, out); return true;
    case AV_SAMPLE_FMT_DBL: gather<double>(frame, planar, channel, channels, first, count, out); return true;
    default: return false;
    }
}

} // namespace

// What decoding keeps: a file's first two channels at its first rate, up to the
// frame limit, every value through limitSamples.
class Collector {
public:
    Collector(DecodedAudio& out, int64_t maxFrames, const std::function<bool(int64_t)>& grow)
        : out_(out), end_(std::max<int64_t>(maxFrames, 0)), grow_(grow) {}

    bool full() const { return full_; }
    // The caller's budget refused more blocks.
    bool refused() const { return refused_; }
    int64_t frames() const { return out_.frames_; }
    // No frames beyond `frames` (a container that states its exact length).
    void limitTo(int64_t frames) { end_ = std::min(end_, std::max<int64_t>(frames, 0)); }

    // Appends `count` frames of a piece of audio with `channels` channels at `rate`;
    // fill(channel, first, count, into) writes frames [first, first + count) of one
    // of its channels as floats and says whether it could. False once nothing more
    // is taken: the limit is reached, the rate changed (a sample has one rate; what
    // follows is another sound) or the piece could not be read.
    template <typename Fill>
    bool add(int channels, int rate, int64_t count, Fill&& fill) {
        if (full_) return false;
        if (channels < 1 || rate <= 0 || count <= 0) return true;
        if (out_.channels_ == 0) {
            out_.channels_ = std::min(channels, 2);
            out_.sourceChannels_ = channels;
            out_.sampleRate_ = rate;
        } else if (rate != out_.sampleRate_) {
            full_ = true;
            return false;
        }
        int64_t first = 0;
        count = std::min(count, end_ - out_.frames_);
        while (count > 0) {
            const int64_t inBlock = out_.frames_ % DecodedAudio::kBlockFrames;
            const int64_t piece = std::min<int64_t>(count, DecodedAudio::kBlockFrames - inBlock);
            if (inBlock == 0 && grow_ &&
                !grow_(out_.channels_ * DecodedAudio::kBlockFrames * static_cast<int64_t>(sizeof(float)))) {
                full_ = refused_ = true;
                return false;
            }
            for (int c = 0; c < out_.channels_; ++c) {
                auto& blocks = out_.blocks_[c];
                if (inBlock == 0) blocks.push_back(std::make_unique<float[]>(DecodedAudio::kBlockFrames));
                float* to = blocks.back().get() + inBlock;
                // A piece with fewer channels than the first repeats its last one.
                if (!fill(std::min(c, channels - 1), first, piece, to)) {
                    full_ = true;
                    return false;
                }
                limitSamples(to, static_cast<std::size_t>(piece));
            }
            out_.frames_ += piece;
            first += piece;
            count -= piece;
        }
        if (out_.frames_ >= end_) full_ = true;
        return !full_;
    }

private:
    DecodedAudio& out_;
    int64_t end_;
    const std::function<bool(int64_t)>& grow_;
    bool full_ = false;
    bool refused_ = false;
};

namespace {

// ---- Ogg Vorbis, through libvorbisfile ----------------------------------------------
// FFmpeg 5.1 trims the end of Ogg Vorbis streams wrongly (128 frames too many from
// libvorbis's own files, 111 too few from FFmpeg's); libvorbisfile gives the exact
// length, as JUCE and libsndfile read it.

// libvorbisfile tells the end (0 read, errno as it set it: 0) from a failure (0
// read and errno set).
size_t vorbisRead(void* into, size_t size, size_t count, void* opaque) {
    auto* io = static_cast<Io*>(opaque);
    const int64_t wanted = static_cast<int64_t>(size * count);
    if (size == 0 || wanted <= 0) return 0;
    const int64_t got = io->source->read(static_cast<uint8_t*>(into), wanted);
    if (got < 0) {
        errno = EIO;
        return 0;
    }
    io->position += got;
    return static_cast<size_t>(got) / size;
}

long vorbisTell(void* opaque) {
    return static_cast<long>(static_cast<Io*>(opaque)->position);
}

enum class Vorbis { Decoded, NotVorbis, Failed };

Vorbis decodeVorbis(ByteSource& source, const Watch& watch, Collector& collector) {
    if (!source.seek(0)) return Vorbis::Failed;
    Io io{&source, 0, source.size()};
    // Read as a stream, without seeking: libvorbisfile then never searches a
    // hostile file for its chained parts, takes a cut file up to its last whole
    // page, and still ends the stream where its last page says.
    const ov_callbacks callbacks{vorbisRead, nullptr, nullptr, vorbisTell};
    OggVorbis_File file;
    if (ov_test_callbacks(&io, &file, nullptr, 0, callbacks) != 0) return Vorbis::NotVorbis; // cleared by the call
    struct Closer {
        OggVorbis_File& file;
        ~Closer() { ov_clear(&file); }
    } closer{file};
    if (ov_test_open(&file) != 0) return Vorbis::Failed;
    int link = -1;
    for (;;) {
        if (watch.over()) return Vorbis::Failed;
        float** pcm = nullptr;
        const long got = ov_read_float(&file, &pcm, DecodedAudio::kBlockFrames, &link);
        if (got == OV_HOLE) continue; // a gap in the data: what follows still plays
        if (got <= 0) break;          // the end, or damage beyond repair
        const vorbis_info* info = ov_info(&file, link);
        if (info == nullptr) break;
        const bool more = collector.add(info->channels, static_cast<int>(std::min<long>(info->rate, INT32_MAX)), got,
                                        [&](int channel, int64_t first, int64_t count, float* into) {
                                            std::memcpy(into, pcm[channel] + first, static_cast<size_t>(count) * sizeof(float));
                                            return true;
                                        });
        if (!more) break;
    }
    return Vorbis::Decoded;
}

// ---- Everything else, through FFmpeg --------------------------------------------------

// One decoding: the FFmpeg objects it holds, released whatever way it ends.
class FfmpegDecoding {
public:
    FfmpegDecoding(ByteSource& source, const Watch& watch, Collector& collector)
        : source_(source), watch_(watch), collector_(collector) {}

    ~FfmpegDecoding() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_); // leaves the caller's I/O context alone
        if (ioContext_ != nullptr) av_freep(&ioContext_->buffer);
        avio_context_free(&ioContext_);
    }
    FfmpegDecoding(const FfmpegDecoding&) = delete;
    FfmpegDecoding& operator=(const FfmpegDecoding&) = delete;

    // NotAudio when the container or its stream is refused; else Decoded, however
    // many frames came.
    Status run(const char* demuxer) {
        const Status opened = open(demuxer);
        if (opened != Status::Decoded) return opened;
        while (!collector_.full() && !stopped()) {
            if (av_read_frame(format_, packet_) < 0) break; // the end, or nothing more that makes sense
            if (packet_->stream_index == stream_) {
                const int sent = avcodec_send_packet(codec_, packet_); // a damaged packet is skipped
                av_packet_unref(packet_);
                if (sent >= 0) receive();
            } else {
                av_packet_unref(packet_);
            }
        }
        if (!collector_.full() && !stopped() && avcodec_send_packet(codec_, nullptr) >= 0) receive();
        return Status::Decoded;
    }

private:
    bool stopped() const { return watch_.over(); }

    // The container and the decoder of its first audio stream.
    Status open(const char* demuxer) {
        if (!source_.seek(0)) return Status::CannotRead;
        io_ = Io{&source_, 0, source_.size()};
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) return Status::CannotRead;
        ioContext_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &io_, readPacket, nullptr, seekPacket);
        if (ioContext_ == nullptr) {
            av_free(buffer);
            return Status::CannotRead;
        }
        format_ = avformat_alloc_context();
        if (format_ == nullptr) return Status::CannotRead;
        format_->pb = ioContext_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->interrupt_callback.callback = interrupted;
        format_->interrupt_callback.opaque = const_cast<Watch*>(&watch_);
        format_->io_open = refuseNestedOpen;

        const AVInputFormat* input = av_find_input_format(demuxer);
        if (input == nullptr) return Status::NotAudio;
        AVDictionary* settings = nullptr;
        av_dict_set(&settings, "max_streams", kMaxStreams, 0);
        const int status = avformat_open_input(&format_, "", input, &settings);
        av_dict_free(&settings);
        if (status < 0) {
            format_ = nullptr; // freed by the failed open
            return Status::NotAudio;
        }

        // The first audio stream (FFmpeg's own choice wants its rate and channels
        // known before decoding, which raw MP3 and AAC do not say).
        int index = -1;
        for (unsigned i = 0; i < format_->nb_streams && index < 0; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
        if (index < 0) return Status::NotAudio;
        stream_ = index;
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            format_->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVStream* stream = format_->streams[index];
        const AVCodecParameters* parameters = stream->codecpar;
        if (!allowedCodec(parameters->codec_id)) return Status::NotAudio;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        if (decoder == nullptr) return Status::NotAudio;
        codec_ = avcodec_alloc_context3(decoder);
        if (codec_ == nullptr || avcodec_parameters_to_context(codec_, parameters) < 0) return Status::NotAudio;
        codec_->pkt_timebase = stream->time_base;
        codec_->thread_count = 1;
        codec_->max_samples = kMaxSamplesPerFrame;
        if (avcodec_open2(codec_, decoder, nullptr) < 0) return Status::NotAudio;

        // An MP4's edit list gives the exact length (FFmpeg drops the encoder's
        // delay at the start but leaves its padding at the end): a bound, never a
        // size.
        if (std::strcmp(demuxer, "mov") == 0 && stream->duration > 0 && parameters->sample_rate > 0)
            collector_.limitTo(av_rescale_q(stream->duration, stream->time_base, AVRational{1, parameters->sample_rate}));

        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr) return Status::CannotRead;
        return Status::Decoded;
    }

    void receive() {
        while (!collector_.full() && avcodec_receive_frame(codec_, frame_) >= 0) {
            const AVFrame& frame = *frame_;
            const int channels = frame.ch_layout.nb_channels;
            collector_.add(channels, frame.sample_rate, frame.nb_samples,
                           [&](int channel, int64_t first, int64_t count, float* into) {
                               return gatherAny(frame, channel, channels, static_cast<int>(first), static_cast<int>(count), into);
                           });
            av_frame_unref(frame_);
        }
    }

    ByteSource& source_;
    const Watch& watch_;
    Collector& collector_;
    Io io_{};
    AVIOContext* ioContext_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
};

} // namespace

Status decode(ByteSource& given, const Options& options, DecodedAudio& out) {
    const Watch watch{options.stop, options.deadline};
    WatchedSource watched(given, watch);
    const auto ended = [&] {
        return options.stop != nullptr && options.stop->load() ? Status::Stopped : Status::TooSlow;
    };
    const auto refuse = [&](std::string why) {
        out = DecodedAudio();
        out.refusal_ = std::move(why);
        return Status::Refused;
    };
    const std::function<bool()> over = [&] { return watch.over(); };
    const char* demuxer = nullptr;
    int64_t audioStart = 0;
    const Sniffed sniffed = sniff(watched, demuxer, audioStart, over);
    if (watch.over() || sniffed == Sniffed::Stopped) return ended();
    if (sniffed == Sniffed::ReadError) return Status::CannotRead;
    if (sniffed == Sniffed::Empty) return Status::NotAudio;
    if (sniffed == Sniffed::Refused) return refuse("its tags claim more bytes than the file holds");
    SourceFrom afterTags(watched, audioStart);
    ByteSource& source = audioStart > 0 ? static_cast<ByteSource&>(afterTags) : watched;
    for (const auto check : {checkIndex, checkMetadata}) {
        const Claims claims = check(source, demuxer, over);
        if (watch.over() || claims.verdict == Claims::Verdict::Stopped) return ended();
        if (claims.verdict == Claims::Verdict::Refused) return refuse(claims.refusal);
    }

    DecodedAudio decoded;
    Status status = Status::Decoded;
    bool refused = false;
    {
        Collector collector(decoded, options.maxFrames, options.grow);
        const Vorbis vorbis =
            std::strcmp(demuxer, "ogg") == 0 ? decodeVorbis(source, watch, collector) : Vorbis::NotVorbis;
        if (vorbis == Vorbis::Failed && collector.frames() == 0)
            status = Status::NoFrames;
        else if (vorbis == Vorbis::NotVorbis)
            status = FfmpegDecoding(source, watch, collector).run(demuxer); // Ogg FLAC goes this way too
        refused = collector.refused();
    }
    if (watch.over()) return ended();
    if (refused) return Status::OverBudget;
    if (status != Status::Decoded) return status;
    // Bytes that only the last resort took and that held no frame are no audio.
    if (decoded.frames() == 0) return sniffed == Sniffed::LastResort ? Status::NotAudio : Status::NoFrames;
    out = std::move(decoded);
    return Status::Decoded;
}

} // namespace quillorn::decoder
