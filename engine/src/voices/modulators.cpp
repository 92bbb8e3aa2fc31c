// Modulators: fx.lfo blocks moving a parameter of a linked block at control rate.
//
// Not built yet: empty placeholders with their final signatures. Slider positions
// of values come from catalogue/slider.h (toSlider).
#include "quillorn/engine.h"

namespace quillorn {

void Engine::runModulators() {}

void Engine::paramChanged(int /*slot*/, unsigned char /*param*/) {}

} // namespace quillorn
