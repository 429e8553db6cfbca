#include "driver/step_pipeline.h"

namespace tetrastereo {

void runStep(TetraBoard&, const RunConfiguration&, double, int) {}

}  // namespace tetrastereo
