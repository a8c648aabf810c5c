// The image-primitive calls the pipeline makes, implemented over OpenCV where OpenCV has the
// function. A call that has no implementation here answers kNotAvailable (or, for the
// look-up table, a size of 0), so the pipeline falls back to its own code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipp {

enum Status { kOk = 0, kNotAvailable = -1, kBadArgument = -2 };

struct Size {
  int width, height;
};
struct Rect {
  int x, y, width, height;
};

// Bayer grid codes name the 2x2 cell at the region origin, row 0 then row 1.
enum BayerGrid { kGridBGGR = 0, kGridRGGB = 1, kGridGBRG = 2, kGridGRBG = 3 };

// Steps are in bytes and may be negative (the destination is then written bottom-up from
// the given row pointer). The three-sample conversions write R,G,B; the VNG four-sample
// conversion writes B,G,R and a fourth sample of full scale.
Status DemosaicBilinear_8u_C1C3R(const uint8_t* src, Rect roi, Size size, int srcStep,
                                 uint8_t* dst, int dstStep, BayerGrid grid);
Status DemosaicBilinear_16u_C1C3R(const uint16_t* src, Rect roi, Size size, int srcStep,
                                  uint16_t* dst, int dstStep, BayerGrid grid);
Status DemosaicVNG_8u_C1C4R(const uint8_t* src, Rect roi, Size size, int srcStep, uint8_t* dst,
                            int dstStep, BayerGrid grid, const float scale[4]);
Status DemosaicVNG_16u_C1C4R(const uint16_t* src, Rect roi, Size size, int srcStep,
                             uint16_t* dst, int dstStep, BayerGrid grid, const float scale[4]);
Status DemosaicAHD_8u_C1C3R(const uint8_t* src, Rect roi, Size size, int srcStep, uint8_t* dst,
                            int dstStep, BayerGrid grid, uint8_t* work, int workStep);
Status DemosaicAHD_16u_C1C3R(const uint16_t* src, Rect roi, Size size, int srcStep,
                             uint16_t* dst, int dstStep, BayerGrid grid, uint16_t* work,
                             int workStep);

// Channel copies (the fourth sample of a three-to-four copy is left as it was).
Status Copy_8u_C4C3R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);
Status Copy_16u_C4C3R(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size size);
Status Copy_8u_C3C4R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);
Status Copy_16u_C3C4R(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size size);

// Look-up tables. dataType 1 = 8-bit unsigned, 5 = 16-bit unsigned; interpolation 1 = none
// (exact levels). LUTGetSize gives 0 when the combination is not available.
enum DataType { k8u = 1, k16u = 5 };
Status LUTGetSize(int interpolation, int dataType, int channels, Size roi, const int nLevels[],
                  int* specSize);
Status LUTInit_8u(int interpolation, int channels, Size roi, const int32_t* const values[],
                  const int32_t* const levels[], const int nLevels[], void* spec);
Status LUTInit_16u(int interpolation, int channels, Size roi, const int32_t* const values[],
                   const int32_t* const levels[], const int nLevels[], void* spec);
// In place; channels 1, 3 or 4 as the prepared table was made for.
Status LUT_8u_IR(uint8_t* buf, int step, Size roi, const void* spec);
Status LUT_16u_IR(uint16_t* buf, int step, Size roi, const void* spec);

// Mirror in place or out of place: axis 0 = about the horizontal axis (rows swap),
// 1 = about the vertical axis (columns swap), 2 = both.
Status Mirror_8u_CnR(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size size,
                     int channels, int axis);
Status Mirror_16u_CnR(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size size,
                      int channels, int axis);

// Gaussian filter with border: a kernelSize x kernelSize Gaussian of the given sigma over
// samples of 1 or 3 channels; samples outside the image repeat the nearest edge sample
// (kBorderRepl). The filter description, built by FilterGaussianInit for one image size, is
// specSize bytes; the work buffer is bufferSize bytes (0 here: none needed).
enum BorderType { kBorderRepl = 1 };
Status FilterGaussianGetBufferSize(Size roi, int kernelSize, DataType dataType, int channels, int* specSize,
                                   int* bufferSize);
Status FilterGaussianInit(Size roi, int kernelSize, float sigma, BorderType border, DataType dataType,
                          int channels, void* spec, uint8_t* buffer);
Status FilterGaussianBorder_8u_C1R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi,
                                   uint8_t borderValue, const void* spec, uint8_t* buffer);
Status FilterGaussianBorder_8u_C3R(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi,
                                   const uint8_t borderValue[3], const void* spec, uint8_t* buffer);
Status FilterGaussianBorder_16u_C1R(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi,
                                    uint16_t borderValue, const void* spec, uint8_t* buffer);
Status FilterGaussianBorder_16u_C3R(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi,
                                    const uint16_t borderValue[3], const void* spec, uint8_t* buffer);

}  // namespace ipp
