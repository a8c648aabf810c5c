/*
 * Holds the shared LayerSetSeams instance, created empty on first call.
 */
#include "app/view/LayerSetSeams.h"

LayerSetSeams& TheLayerSetSeams() {
  static LayerSetSeams seams;
  return seams;
}
