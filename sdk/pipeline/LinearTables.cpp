/*
 * Keeps both table pointers in the settings and stages the live pipeline's own width, raising
 * rawLutVersion because the swap changes no table contents in place.
 */
#include "sdk/pipeline/LinearTables.h"

#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/PlBase.h"

void PutLinearTables(PlBase& pl, const uint8_t* table8, const uint16_t* table16) {
  pl.linear8 = table8;
  pl.linear16 = table16;
  if (pl.pipeline8 && table8) {
    PlStage(*pl.pipeline8, kPendRaw, [&](Pipeline8& s) {
      s.rawLut = table8;
      ++s.rawLutVersion;
    });
  } else if (pl.pipeline16 && table16) {
    PlStage(*pl.pipeline16, kPendRaw, [&](Pipeline16& s) {
      s.rawLut = table16;
      ++s.rawLutVersion;
    });
  }
}
