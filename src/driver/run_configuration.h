#pragma once

#include <tetrastereo/deform/grain_scaling.h>

namespace tetrastereo {

// The deformation mode whose reference is the unsheared board.
inline constexpr int kShearMode = 4;

// What every step of a run reads: the deformation and the scaling law.
struct StepSettings {
  int deformationMode;  // 1 plane strain, 2 stretch x, 3 stretch z, 4 shear, 5 stretch with shear
  int scalingType;      // the grain-size scaling law, 1 to 4, or kKeepGrainSize
  double mode5Shear;    // mode 5 sets s13 to mode5Shear / para
};

// Everything that shapes one run of the experiment. The fixed program runs
// kFixedRun; another driver may run the same pipeline with other values.
struct RunConfiguration {
  int nx, ny, nz;
  double grainSize;
  StepSettings step;
  // Outer sweep: randomIntensity from intensityFirst in steps of
  // intensityStep while intensityBound > randomIntensity.
  double intensityFirst, intensityStep, intensityBound;
  // Inner sweep: para = sweepIndex × 1.0 for sweepIndex sweepFirst to
  // sweepLast; the first step of each outer step takes the reference.
  int sweepFirst, sweepLast;
};

// Three Tetras of grain size 5 stretched along z, at intensities 0 and 0.5.
inline constexpr RunConfiguration kFixedRun{3, 2, 2, 5.0, {3, 1, 16.0}, 0.0, 0.5, 0.51, 1, 12};

}  // namespace tetrastereo
