#pragma once

// The real-time building blocks of the effects and the render core, in one include.
#include "dsp/BiquadCoefficients.h"
#include "dsp/CrossfadeTap.h"
#include "dsp/Decibels.h"
#include "dsp/DelayLine.h"
#include "dsp/LinearRamp.h"
#include "dsp/NoiseGenerator.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/SmoothedSVF.h"
#include "dsp/StereoBiquad.h"
