// Reference choice for a focus stack.
#pragma once

extern "C" {

// The index of the image (24-bit rows padded to 4 bytes, all width x height) whose grey-level
// histogram, grey = (blue + green + red) / 3, has the highest Shannon entropy; the first of
// equals. Negative for bad arguments.
int tarsk_entropy(const void* const* table, int count, int width, int height);
}
