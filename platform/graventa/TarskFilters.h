// The image processing library's filters: denoising, sharpening, equalisation, colour
// correction, smoothing, detail enhancement, decolourisation and deinterlacing.
//
// Every call takes a packed device-independent bitmap (40-byte header, colour table, bottom-up
// rows padded to 4 bytes) and filters it in place; tarsk_decolor returns a new block. Pixels:
//   - 8 bits with the identity grey table (one channel),
//   - 24 bits (blue, green, red), 32 bits (the three colour bytes; the fourth byte is kept),
//   - deep colour (30..48 bits: three 16-bit samples with bit count / 3 significant bits),
//   - 16-bit grey (9..16 bits: one sample with that many significant bits),
// as far as each call lists. Results: 0 on success; E_OUTOFMEMORY (0x8007000E) when memory ran
// out; E_INVALIDARG for an image or arguments the call cannot take; E_FAIL for any other
// failure. No exception leaves a call. Each call filters a working copy and writes the pixels
// back only on success, so a failure leaves the image as it was.
//
// What the slider values mean (levels are 8-bit levels; deeper images scale them by their range):
//   tarsk_nlm          h and hColor in levels, windows in pixels (odd), as OpenCV's
//                      fastNlMeansDenoising / fastNlMeansDenoisingColored take them. 8-bit
//                      grey, 24 and 32 bits.
//   tarsk_bm3d         noise sigma = 5 levels per unit of sigma; block side in pixels (a power
//                      of two up to 32); search window side in pixels (candidates are taken on
//                      a grid of at most 17 x 17 positions). 8-bit grey only.
//   tarsk_bilateral    sigma colour = value domain x 10 levels, sigma space = space domain / 10
//                      pixels, neighbourhood diameter from sigma space (OpenCV's d = -1).
//   tarsk_awf          5 x 5 window; the noise power is the mean of the local variances.
//   tarsk_clahe        clip limit = strength / 10, 8 x 8 tiles; grey directly, colour on the
//                      lightness of CIE L*a*b*.
//   tarsk_laplaciansharp  the image minus its 4-neighbour Laplacian.
//   tarsk_unsharp_mask Gaussian blur with sigma = radius pixels; differences below threshold
//                      levels are left alone; the rest is added times amount / 2.
//   tarsk_llc          level 1..100: the mask blur's sigma is level / 100 of a quarter of the
//                      shorter side (at least one pixel); each sample is raised to
//                      2^((0.5 - mask) * 2) with the mask the blurred, inverted grey in 0..1.
//   tarsk_amsr         retinex over Gaussian surrounds of 15, 80 and 250 pixels (bounded by the
//                      image), weights adapted to each scale's contrast, on the intensity; the
//                      colour ratios are kept; the result is stretched between its 1 % tails.
//                      Wide blurs (here and in tarsk_llc) run on a reduced copy.
//   tarsk_deinterlace  each odd picture row (1, 3, ... from the top) becomes the mean of its
//                      neighbours (the last row copies the one above).
//   tarsk_edgepreservingsmooth  kind 1 recursive, 2 normalised convolution; spatial sigma in
//                      pixels; range sigma = position / 100 on samples scaled to 0..1. 24 and
//                      32 bits through OpenCV's edgePreservingFilter, deep colour through the
//                      same domain transform in floating point.
//   tarsk_detailenhance  as OpenCV's detailEnhance (normalised convolution on the lightness,
//                      detail times 3), deep colour in floating point.
//   tarsk_decolor      OpenCV's decolor on 24 or 32 bits; result an 8-bit image with the
//                      identity grey table, or null with the code set.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

extern "C" {

int tarsk_nlm(BITMAPINFOHEADER* image, float h, float hColor, int templateWindow, int searchWindow);
int tarsk_bm3d(BITMAPINFOHEADER* image, float sigma, int block, int search);
int tarsk_bilateral(BITMAPINFOHEADER* image, int valueDomain, int spaceDomain);
int tarsk_awf(BITMAPINFOHEADER* image);
int tarsk_clahe(BITMAPINFOHEADER* image, int strength);
int tarsk_laplaciansharp(BITMAPINFOHEADER* image);
int tarsk_unsharp_mask(BITMAPINFOHEADER* image, int radius, int threshold, int amount);
int tarsk_llc(BITMAPINFOHEADER* image, int level);
int tarsk_amsr(BITMAPINFOHEADER* image);
int tarsk_deinterlace(BITMAPINFOHEADER* image);
int tarsk_edgepreservingsmooth(BITMAPINFOHEADER* image, int kind, int spatialSigma, int rangeSigma);
int tarsk_detailenhance(BITMAPINFOHEADER* image, int spatialSigma, int rangeSigma);
// A new block (free with florix::FreeBlock); null on failure. code: 0 or the failure.
BITMAPINFOHEADER* tarsk_decolor(const BITMAPINFOHEADER* image, int* code);
}
