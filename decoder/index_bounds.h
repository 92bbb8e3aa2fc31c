// What a container's own index may claim, checked before FFmpeg opens it.
//
// FFmpeg 5.1's MP4 demuxer builds its sample index while the file opens: one
// 24-byte entry for every sample its tables claim, filled without reading
// anything more, so that a few kilobytes claiming 80 million samples take 1.9 GB
// and seconds per track, with no stop flag looked at meanwhile. But every sample
// takes at least one byte of the file, and every table entry some bytes of its
// box: a file whose tables claim more than the bytes it holds (a sparse file's
// holes hold none) cannot be a whole file. Nor can a sample use more entries than
// the longest sample the loader takes has frames (kMaxSampleFrames: each entry
// holds a frame at least), whatever the file's size: a dense file of 80 MB may
// hold 80 million one-byte samples. Either is refused here before FFmpeg sees it.
//
// The scan follows the boxes where the demuxer itself reads tables (a sample
// table, but also a track's user data, a sample description's own boxes, a
// fragment), and reads only box headers and table headers, plus the chunk table
// and the time table of each track.
#pragma once

#include "byte_source.h"
#include "claims.h"

#include <functional>

namespace quillorn::decoder {

// Checks an MP4, M4A or QuickTime file ("mov" demuxer) from its start: every
// sample table entry inside its box; the samples the size tables and fragments
// claim, and those the chunk tables imply, within the bytes the file holds
// (ByteSource::held); the index entries its tracks claim, each track and all of
// them together, within kMaxSampleFrames; no compressed index (whose content
// cannot be checked). Other demuxers' files fit. A file of unknown size is
// refused. `stopped` is asked now and then.
Claims checkIndex(ByteSource& source, const char* demuxer, const std::function<bool()>& stopped);

} // namespace quillorn::decoder
