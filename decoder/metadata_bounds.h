// What a file's metadata may claim, checked before FFmpeg reads it.
//
// FFmpeg 5.1 reads a WAV's metadata chunks into memory it asks for first, by the
// size the chunk claims: each text of a "LIST" chunk into a buffer it fills with
// zeros (72 bytes claiming 2 GB took 2 GB and seconds), "bext" alike. And it
// reads ID3 tags wherever it meets them (id3_tags.h): in a WAV's or an AIFF's
// "ID3 " chunk and between the frames of raw AAC, inflating what their frames
// claim. These checks walk the chunks and frames as the demuxers do, reading
// headers only: a metadata chunk may claim no more bytes than the file holds
// (ByteSource::held: a sparse file's holes hold none), and the file's tags may
// claim no more than id3::kMaxInflatedBytes inflated, all together.
//
// Tags in front of a file never reach FFmpeg (sample_decoder.cpp hands it the
// bytes after them), so they are not looked at here.
#pragma once

#include "byte_source.h"
#include "claims.h"

#include <functional>

namespace quillorn::decoder {

// Checks a file for the "wav" (RIFF, RF64, BW64), "aiff" or "aac" (ADTS)
// demuxer from its start; other demuxers' files fit. `stopped` is asked now and
// then.
Claims checkMetadata(ByteSource& source, const char* demuxer, const std::function<bool()>& stopped);

} // namespace quillorn::decoder
