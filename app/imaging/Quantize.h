// Bit-depth conversion with the NeuQuant colour quantiser, and binarisation at a grey level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/core/PackedDib.h"

// The quantiser's state; colours are scaled by 16 while learning.
struct NeuQuantState {
  int netsize = 0;
  std::vector<int32_t> network;  // netsize × (blue, green, red, position before sorting)
  std::vector<int32_t> bias, freq, radpower;
  int32_t netindex[256] = {};
  const uint8_t* pixels = nullptr;  // the sampled block
  size_t length = 0;                // its length in bytes
  int samplefac = 10;

  // Neurons on the grey diagonal, equal frequencies, no bias.
  void Init(int colours, const uint8_t* block, size_t bytes);
};

void NeuQuantLearn(NeuQuantState& state);
// Unbiases the network (colours back to bytes, positions recorded).
void NeuQuantUnbias(NeuQuantState& state);
// Sorts the neurons by green and fills netindex.
void NeuQuantBuildIndex(NeuQuantState& state);
// The palette index (position before sorting) of the neuron nearest to the colour.
int NeuQuantSearch(const NeuQuantState& state, int blue, int green, int red);

// Targets 1, 4, 8 (NeuQuant palette of 2, 16, 256 colours) and 24 (palette images expanded).
// 1 on success; 0 on failure with the slot's image unchanged.
int DibConvertBitDepth(PackedDibSlot slot, int target);
// A black-and-white 1-bit image at grey level 0..255; 1 on success, 0 on failure.
int DibThresholdToBinary(PackedDibSlot slot, int level);
