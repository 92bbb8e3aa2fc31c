// Everything the engine library offers.
#pragma once

#include "quillorn/catalogue.h"
#include "quillorn/dmath.h"
#include "quillorn/dsp.h"
#include "quillorn/engine.h"
