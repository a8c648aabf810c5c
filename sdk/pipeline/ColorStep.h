// The colour and monochrome output step: colour matrix, hue and saturation through integer
// mixing tables, the tone table, and grey output from luminance weights. Works in place on a
// band of output rows; a fourth sample is never touched.
#pragma once

#include <array>
#include <cstdint>

#include "sdk/pipeline/Pipeline.h"

template <typename T>
using LumaWeights = std::array<std::array<double, Pipeline<T>::kTableSize>, 3>;
template <typename T>
using MixTables = std::array<std::array<int32_t, Pipeline<T>::kTableSize>, 9>;

// Bgr: the band holds B,G,R pixels (the "a" members), else R,G,B (the "b" members).
template <typename T, bool Bgr>
void PlColorStepIsp(bool mono, bool cpuLut, int width, int rows, T* band,
                    const LumaWeights<T>& luma, const T* toneLut, unsigned bitDepth,
                    unsigned channels);
template <typename T, bool Bgr>
void PlColorStepGrey(int32_t hue, int32_t saturation, int width, int rows, T* band,
                     const LumaWeights<T>& luma, const double hueSat[9], const T* toneLut,
                     unsigned bitDepth, unsigned channels);
// Mixing, then the tone table when `tone` is set. `fit` says whether the tables are known to be
// the products of fitCoef that the vector mix can use (1), known not to be (0), or not known
// yet (-1: each call checks them).
template <typename T, bool Bgr>
void PlColorMix(bool tone, const T* toneLut, const MixTables<T>& mix, int width, int rows,
                T* band, unsigned bitDepth, unsigned channels, int8_t fit = -1, const int32_t* fitCoef = nullptr);
// Chooses tone only, mixing only, both or nothing from the settings; toneLater leaves the tone
// table to the step that narrows the rows.
template <typename T, bool Bgr>
void PlColorApply(bool matrixActive, const T* toneLut, const MixTables<T>& mix, int width,
                  int rows, T* band, int32_t contrast, int32_t gamma, int32_t hue,
                  int32_t saturation, int32_t brightness, unsigned bitDepth, unsigned channels,
                  int8_t fit = -1, const int32_t* fitCoef = nullptr, bool toneLater = false);
// Checks the pipeline's mixing tables once for the vector mix (see PlColorMix): 1 with their
// coefficients in coef, else 0.
template <typename T>
int8_t PlMixFit(const Pipeline<T>& pl, int32_t coef[9]);

// The colour step of one band of the frame in flight (its width and grey switch); on-board colour
// for cameras whose chip does the colour work. The frame path's only colour dispatcher.
template <typename T>
void PlColorStepRun(Pipeline<T>& pl, bool onBoardColour, int rows, T* band);

bool PlIsIdentityMatrix(const double m[9]);

// Bytes of the camera's histogram block: 256 u64 bin counts up to its flag byte 2064.
constexpr uint64_t kIspHistogramBytes = 2065;
// Converts the histogram a camera appends to a monochrome frame (when its flag bit is set)
// into all four 256-bin histograms; block holds kIspHistogramBytes.
void PlIspHistogramMono(const uint8_t* block, float* h0, float* h1, float* h2, float* h3);

// Table builders run at creation and after a change of hue, saturation or the colour matrix.
template <typename T>
void PlInitColorTables(Pipeline<T>& pl);
template <typename T>
void PlColorStep(Pipeline<T>& pl);
