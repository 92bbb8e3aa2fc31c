#!/usr/bin/env bash
# Writes the sample decoder's fixtures in the formats FFmpeg brings
# (tests/decoder/fixtures): AAC (index last and first) and ALAC in M4A, ALAC and 24-bit PCM in CAF,
# raw AAC (ADTS), Ogg Vorbis, and a six-channel AAC M4A. Each holds the same known signal, made
# by FFmpeg from integer expressions so that the tests can compute it exactly:
# 0.25 s at 44.1 kHz, 16-bit stereo, left a triangle of period 100 frames between
# -16000 and 16000, right one of period 150 between -7500 and 7500 (see
# tests/decoder/fixture_signal.h). The six-channel file carries left on its
# front-left, centre and back-left channels and right on the others. Needs the
# `ffmpeg` program (Debian ffmpeg):
#
#   tools/sample-fixtures-ffmpeg.sh tests/decoder/fixtures
set -euo pipefail
out=${1:?usage: $0 FOLDER}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

quiet=(-hide_banner -loglevel error -y)
same=(-fflags +bitexact -flags:a +bitexact -map_metadata -1)
signal="(abs(mod(n\,100)-50)*640-16000)/32768|(abs(mod(n+75\,150)-75)*200-7500)/32768"
ffmpeg "${quiet[@]}" -f lavfi -i "aevalsrc=exprs='$signal':s=44100:d=0.25" -c:a pcm_s16le "${same[@]}" "$work/signal.wav"

ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a aac -b:a 128k "${same[@]}" "$out/signal-aac.m4a"
# The same with its index (the "moov" box) ahead of the media data.
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a aac -b:a 128k -movflags +faststart "${same[@]}" "$out/signal-aac-indexed-first.m4a"
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a alac "${same[@]}" "$out/signal-alac.m4a"
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a alac "${same[@]}" "$out/signal-alac.caf"
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a pcm_s24be "${same[@]}" "$out/signal-pcm24.caf"
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a aac -b:a 128k "${same[@]}" -f adts "$out/signal.aac"
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -c:a libvorbis -q:a 6 -page_duration 20000 "${same[@]}" "$out/signal.ogg"
ffmpeg "${quiet[@]}" -i "$work/signal.wav" -filter_complex "pan=5.1|FL=c0|FR=c1|FC=c0|LFE=c1|BL=c0|BR=c1" \
  -c:a aac -b:a 256k "${same[@]}" "$out/signal-6ch.m4a"
