// Whether an image can be a channel of a colour composite.
#pragma once

struct PackedDib;

// 8 bits with a grey ramp table (entry i = (i, i, i)), or 24, 30, 33, 36, 42 or 48 bits.
bool CheckCompositeSource(const PackedDib* image, int* bitCount = nullptr);
