// Which deliverable this code is compiled into. One source tree builds both; the
// build switch QUILLORN_EFFECT_BUILD (0: the instrument, the standalone Quillorn;
// 1: the effect, the VST3 plug-in Quillorn FX) is set per deliverable target.
#pragma once

#ifndef QUILLORN_EFFECT_BUILD
#error "QUILLORN_EFFECT_BUILD must be defined by the deliverable's target (0 or 1)"
#endif

namespace quillorn::plugin {

inline constexpr bool kEffectBuild = QUILLORN_EFFECT_BUILD != 0;

// The word that starts the start-up log lines.
inline constexpr const char* kBuildWord = kEffectBuild ? "fx" : "instrument";

} // namespace quillorn::plugin
