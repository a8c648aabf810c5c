// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so the code between setjmp and the
// end holds only plain pointers.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  bool ownText;  // our own sentence rather than the library's message
};

void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  c->err->format_message(c, e->text);
  longjmp(e->jump, 1);
}
void OutputMessage(j_common_ptr) {}

// Warnings that mean pixels are missing or wrong (a cut or damaged file) end the decode; the
// library would otherwise fill the rest in grey. Others (extra bytes, odd markers) are harmless.
void EmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE: c->err->error_exit(c); break;
    default: ++c->err->num_warnings; break;
  }
}

[[noreturn]] void Fail(j_decompress_ptr c, const char* text) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  std::snprintf(e->text, sizeof e->text, "%s", text);
  e->ownText = true;
  longjmp(e->jump, 1);
}

// The application block in an APP10 marker: "QVAB" data.
constexpr int kAppMarker = JPEG_APP0 + 10;
// Largest payload of one marker segment.
constexpr size_t kMaxMarkerPayload = 65533;

int32_t PerMetre(unsigned unit, unsigned density) {
  if (unit == 1) return int32_t(density * 10000.0 / 254.0 + 0.5);
  if (unit == 2) return int32_t(density * 100);
  return 0;
}

// The density unit (1 inch, 2 cm) and values that give back the pixels per metre most closely;
// false when neither unit can hold them.
bool ChooseDensity(int32_t xPerMetre, int32_t yPerMetre, uint8_t& unit, uint16_t& x, uint16_t& y) {
  int64_t bestError = -1;
  for (unsigned u : {1u, 2u}) {
    auto density = [u](int32_t perMetre) {
      return u == 1 ? int64_t(perMetre * 254.0 / 10000.0 + 0.5) : int64_t(perMetre / 100.0 + 0.5);
    };
    const int64_t dx = density(xPerMetre), dy = density(yPerMetre);
    if (dx < 1 || dy < 1 || dx > 65535 || dy > 65535) continue;
    const int64_t error = std::max(std::abs(PerMetre(u, unsigned(dx)) - int64_t(xPerMetre)),
                                   std::abs(PerMetre(u, unsigned(dy)) - int64_t(yPerMetre)));
    if (bestError >= 0 && error >= bestError) continue;
    bestError = error;
    unit = uint8_t(u);
    x = uint16_t(dx);
    y = uint16_t(dy);
  }
  return bestError >= 0;
}

// Refuses a header whose size the entropy-coded data cannot hold: a sequential Huffman scan
// spends at least two bits on every block, a progressive file at least one bit on every block
// of its first component. Arithmetic coding has no such floor.
void CheckDataHoldsSize(j_decompress_ptr c) {
  if (c->arith_code) return;
  uint64_t blocks = 0;
  const int components = c->progressive_mode ? 1 : c->num_components;
  for (int i = 0; i < components; ++i)
    blocks += uint64_t(c->comp_info[i].width_in_blocks) * c->comp_info[i].height_in_blocks;
  const uint64_t minBytes = blocks * (c->progressive_mode ? 1 : 2) / 8;
  if (minBytes > c->src->bytes_in_buffer) Fail(c, "The JPEG file is truncated.");
}

struct JpegReadJob {
  jpeg_decompress_struct cinfo;
  BITMAPINFOHEADER* dib;
};

void ReadJpegUnderJmp(JpegReadJob& job, const uint8_t* data, size_t size, FlorixOptions& o) {
  jpeg_decompress_struct& c = job.cinfo;
  jpeg_mem_src(&c, data, (unsigned long)size);
  if (!o.quick) jpeg_save_markers(&c, kAppMarker, 0xFFFF);
  jpeg_read_header(&c, TRUE);
  unsigned bits;
  if (c.jpeg_color_space == JCS_GRAYSCALE) {
    c.out_color_space = JCS_GRAYSCALE;
    bits = 8;
  } else if (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB) {
    c.out_color_space = JCS_EXT_BGR;
    bits = 24;
  } else {
    Fail(&c, "The JPEG colour space is not supported.");
  }
  if (c.image_width == 0 || c.image_height == 0 || c.image_width > 0x7FFFFFFF || c.image_height > 0x7FFFFFFF)
    Fail(&c, "The JPEG image has an invalid size.");
  CheckDataHoldsSize(&c);
  // Multi-scan files keep every coefficient; bound that store by the pixel limit.
  c.mem->max_memory_to_use = long(std::min<uint64_t>(MaxDibBytes() * 2 + (uint64_t(64) << 20), LONG_MAX));
  job.dib = NewDib(int32_t(c.image_width), int32_t(c.image_height), bits);
  if (!job.dib) Fail(&c, "The JPEG image is too large.");
  if (c.saw_JFIF_marker) {
    job.dib->biXPelsPerMeter = PerMetre(c.density_unit, c.X_density);
    job.dib->biYPelsPerMeter = PerMetre(c.density_unit, c.Y_density);
  }
  for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
    if (m->marker == kAppMarker) UnpackAppBlock(m->data, m->data_length, o);
  jpeg_start_decompress(&c);
  if (c.output_components != int(bits / 8)) Fail(&c, "The JPEG layout is not supported.");
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = DibRow(job.dib, c.output_scanline);
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
}

}  // namespace

namespace {

// Runs the decoder; false after a library error (text in em.text). Plain data only here.
bool RunRead(JpegReadJob* job, ErrorMgr* em, const uint8_t* data, size_t size, FlorixOptions* o) {
  job->cinfo.err = jpeg_std_error(&em->pub);
  em->pub.error_exit = ErrorExit;
  em->pub.output_message = OutputMessage;
  em->pub.emit_message = EmitMessage;
  if (setjmp(em->jump)) {
    FreeBlock(job->dib);
    job->dib = nullptr;
    jpeg_destroy_decompress(&job->cinfo);
    return false;
  }
  jpeg_create_decompress(&job->cinfo);
  ReadJpegUnderJmp(*job, data, size, *o);
  jpeg_destroy_decompress(&job->cinfo);
  return true;
}

}  // namespace

BITMAPINFOHEADER* ReadJpeg(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err) {
  ErrorMgr em{};
  JpegReadJob job{};
  if (!RunRead(&job, &em, data, size, &o)) {
    err = em.ownText ? em.text
          : em.text[0] ? std::string("The JPEG file cannot be read: ") + em.text
                       : "The JPEG file cannot be read.";
    return nullptr;
  }
  return job.dib;
}

namespace {

struct JpegWriteJob {
  jpeg_compress_struct cinfo;
  unsigned char* mem;
  unsigned long memSize;
  uint8_t* rowBuf;
};

// One picture row as the encoder takes it: BGR bytes or grey bytes.
const uint8_t* PrepareRow(const BITMAPINFOHEADER* im, int64_t y, bool grey, uint8_t* buf) {
  const unsigned bits = im->biBitCount;
  const uint8_t* row = DibRow(im, y);
  const size_t w = size_t(im->biWidth);
  if (bits == 24 && !grey) return row;
  if (bits == 8 && IsIdentityGrey(im)) return row;
  if (bits <= 8) {
    const RGBQUAD* t = ColourTable(im);
    for (size_t x = 0; x < w; ++x) {
      unsigned idx = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
      buf[3 * x] = t[idx].rgbBlue;
      buf[3 * x + 1] = t[idx].rgbGreen;
      buf[3 * x + 2] = t[idx].rgbRed;
    }
    return buf;
  }
  if (IsGrey16Bits(bits)) {
    for (size_t x = 0; x < w; ++x) {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      buf[x] = uint8_t(v >> (bits - 8));
    }
    return buf;
  }
  const unsigned shift = IsDeepColourBits(bits) ? bits / 3 - 8 : 0;
  const size_t step = IsDeepColourBits(bits) ? 6 : bits / 8;
  for (size_t x = 0; x < w; ++x) {
    const uint8_t* p = row + x * step;
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      uint8_t v;
      if (IsDeepColourBits(bits)) {
        uint16_t s;
        std::memcpy(&s, p + 2 * c, 2);
        v = uint8_t(s >> shift);
      } else {
        v = p[c];
      }
      buf[(grey ? 1 : 3) * x + c] = v;
    }
  }
  return buf;
}

// Kept out of line: nothing it holds may live in the frame that calls setjmp.
[[gnu::noinline]] void WriteJpegUnderJmp(JpegWriteJob& job, const BITMAPINFOHEADER* im, const FlorixOptions& o, const std::string& app) {
  jpeg_compress_struct& c = job.cinfo;
  jpeg_mem_dest(&c, &job.mem, &job.memSize);
  const unsigned bits = im->biBitCount;
  bool grey = (bits == 8 && IsIdentityGrey(im)) || IsGrey16Bits(bits) ||
              (o.monochrome && (bits == 24 || bits == 32 || IsDeepColourBits(bits)) && IsAllGrey(im));
  c.image_width = JDIMENSION(im->biWidth);
  c.image_height = JDIMENSION(im->biHeight);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  int q = o.quality > 0 && o.quality <= 100 ? o.quality : 90;
  jpeg_set_quality(&c, q, TRUE);
  uint8_t unit = 0;
  uint16_t x = 0, y = 0;
  if (im->biXPelsPerMeter > 0 && im->biYPelsPerMeter > 0 &&
      ChooseDensity(im->biXPelsPerMeter, im->biYPelsPerMeter, unit, x, y)) {
    c.density_unit = unit;
    c.X_density = x;
    c.Y_density = y;
  }
  jpeg_start_compress(&c, TRUE);
  if (!app.empty()) jpeg_write_marker(&c, kAppMarker, reinterpret_cast<const JOCTET*>(app.data()), unsigned(app.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(PrepareRow(im, c.next_scanline, grey, job.rowBuf));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
}

}  // namespace

namespace {

bool RunWrite(JpegWriteJob* job, ErrorMgr* em, const BITMAPINFOHEADER* image, const FlorixOptions* o, const std::string* app) {
  job->cinfo.err = jpeg_std_error(&em->pub);
  em->pub.error_exit = ErrorExit;
  em->pub.output_message = OutputMessage;
  if (setjmp(em->jump)) {
    jpeg_destroy_compress(&job->cinfo);
    return false;
  }
  jpeg_create_compress(&job->cinfo);
  WriteJpegUnderJmp(*job, image, *o, *app);
  jpeg_destroy_compress(&job->cinfo);
  return true;
}

}  // namespace

bool WriteJpeg(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err) {
  if (image->biWidth > 65500 || image->biHeight > 65500) {
    err = "The image is too large for a JPEG file.";
    return false;
  }
  std::string app = PackAppBlock(o);
  if (app.size() > kMaxMarkerPayload) {
    err = "The measurements are too large for a JPEG file.";
    return false;
  }
  std::vector<uint8_t> rowBuf(size_t(image->biWidth) * 3 + 8);
  ErrorMgr em{};
  JpegWriteJob job{};
  job.rowBuf = rowBuf.data();
  bool ok = RunWrite(&job, &em, image, &o, &app);
  if (ok) out.append(reinterpret_cast<const char*>(job.mem), job.memSize);
  std::free(job.mem);
  if (!ok) err = std::string("The JPEG file cannot be written: ") + em.text;
  return ok;
}

}  // namespace florix
