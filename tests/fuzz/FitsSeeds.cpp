// Writes the FITS fuzzer's starting corpus into a folder: images of each bit count, compressed
// and not, and raw frames of each mosaic code and depth.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/browse/FitsFile.h"
#include "app/browse/FitsIo.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  int n = 0;
  for (unsigned bits : {8u, 24u, 36u, 48u})
    for (int compression : {kFitsNone, kFitsRice, kFitsHCompress, kFitsGzip}) {
      PackedDib* image = PackedDib::Create(8, 6, bits);
      for (size_t i = 0; i < image->PixelBytes(); ++i) image->Bits()[i] = uint8_t(i * 7);
      WriteFitsImage(image, dir.filePath(QString("image%1.fits").arg(n++)), false, nullptr, compression, false, false);
      PackedDib::Free(image);
    }
  // A compressed image whose width is long text: the library's own parser aborts on it.
  {
    PackedDib* image = PackedDib::Create(8, 6, 24);
    const QString path = dir.filePath(QString("image%1.fits").arg(n++));
    WriteFitsImage(image, path, false, nullptr, kFitsRice, false, false);
    PackedDib::Free(image);
    QFile f(path);
    if (f.open(QIODevice::ReadWrite)) {
      QByteArray bytes = f.readAll();
      for (qsizetype at = 2880; at + 80 <= bytes.size(); at += 80)
        if (bytes.mid(at, 10) == "ZNAXIS1 = ") bytes.replace(at + 10, 70, QByteArray(70, 'X'));
      f.seek(0);
      f.write(bytes);
    }
  }
  // A table before the image: the reader looks past it, CFITSIO parses its column keys.
  {
    const QByteArray path = QFile::encodeName(dir.filePath(QString("table%1.fits").arg(n++)));
    fitsfile* f = nullptr;
    int status = 0;
    fits_create_diskfile(&f, path.constData(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    char column[] = "NAME", format[] = "1J";
    char* types[] = {column};
    char* forms[] = {format};
    fits_create_tbl(f, BINARY_TBL, 0, 1, types, forms, nullptr, nullptr, &status);
    long axes[2] = {8, 6};
    fits_create_img(f, BYTE_IMG, 2, axes, &status);
    unsigned char samples[48] = {};
    fits_write_img(f, TBYTE, 1, 48, samples, &status);
    fits_close_file(f, &status);
  }
  for (const char* code : {"YYYY", "RGGB", "GRBG", "GBRG", "BGGR"})
    for (unsigned depth : {8u, 12u, 16u}) {
      std::vector<uint8_t> frame(40 + 8 * 6 * 2);
      BITMAPINFOHEADER h{};
      h.biSize = 40, h.biWidth = 8, h.biHeight = 6, h.biPlanes = 1, h.biBitCount = uint16_t(depth);
      std::memcpy(&h.biCompression, code, 4);
      std::memcpy(frame.data(), &h, 40);
      for (size_t i = 40; i < frame.size(); ++i) frame[i] = uint8_t(i * 13 & (depth == 12 ? 0x0F : 0xFF));
      WriteFitsRaw(reinterpret_cast<BITMAPINFOHEADER*>(frame.data()), dir.filePath(QString("raw%1.fits").arg(n++)),
                   false, nullptr, kFitsNone, depth == 12);
    }
  return 0;
}
