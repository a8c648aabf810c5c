/*
 * Counts how often each of 256 levels occurs in an image and shows one channel as bars, with
 * figures for the level or range under the mouse. The dialog's constructor has the graph count the
 * pixels once; painting and mouse handling then read the stored arrays. The graph's mouse handlers
 * write level, count and percentage straight into the dialog and then call one of its Show
 * methods, so those fields are shared by the hover and drag readouts. The selected channel also
 * lives in the dialog, and both graph and ramp read it when they paint.
 */
#include "app/imaging/HisDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"
#include "app/core/Dpi.h"
#include "app/widgets/EditBrowse.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// A one-pixel sunken frame: shadow top and left, highlight bottom and right.
void DrawSunkenFrame(QPainter& p, const QRect& r, const QPalette& pal) {
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(r.left(), r.top(), r.right(), r.top());
  p.drawLine(r.left(), r.top(), r.left(), r.bottom());
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

}  // namespace

CHisGraph::CHisGraph(CHisDlg* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  setObjectName("1088");
  setMouseTracking(true);
  // Qt erases no background for an opaque widget, so paintEvent has to fill the interior itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CHisGraph::SetCursorResource(const QCursor& cursor) { setCursor(cursor); }

// Clears the arrays before looking at the image, so a null image or an unsupported depth leaves an
// empty histogram with peaks of 0.
void CHisGraph::ComputeHistogram(const PackedDib* image) {
  std::fill(&counts[0][0], &counts[0][0] + 4 * 256, 0u);
  std::fill(&sums[0][0], &sums[0][0] + 4 * 256, 0u);
  std::fill(maxima, maxima + 4, 0u);
  if (!image) return;
  const unsigned bits = image->biBitCount;
  const int width = image->biWidth;
  const int height = std::abs(image->biHeight);
  if (bits == 1 || bits == 4 || bits == 8 || bits == 24) {
    const RGBQUAD* table = bits == 24 ? nullptr : image->Table();
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = image->Row(y);
      for (int x = 0; x < width; ++x) {
        int r, g, b;
        if (table) {
          int index;
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
          if (bits == 1) index = (row[x >> 3] >> (7 - (x & 7))) & 1;
          else if (bits == 4) index = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
          else index = row[x];
          r = table[index].rgbRed, g = table[index].rgbGreen, b = table[index].rgbBlue;
        } else {
          // 24-bit DIB pixels are stored blue, green, red.
          b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        }
        ++counts[0][r];
        ++counts[1][g];
        ++counts[2][b];
        // The weights add up to 1, which keeps the index within the 256 levels. Red 100, green 50,
        // blue 200 gives 36 + 26.5 + 22 = 84.5, counted at level 84.
        ++counts[3][int(0.36 * r + 0.53 * g + 0.11 * b)];
      }
    }
  } else if (florix::IsGrey16Bits(bits)) {
    // Grey samples of 9..16 bits on the 256 levels: the top eight significant bits; samples
    // above the depth count at the top level.
    const int shift = int(bits) - 8;
    for (int y = 0; y < height; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(image->Row(y));
      for (int x = 0; x < width; ++x) {
        // At 12 bits the shift is 4: sample 4095 lands on 255, while 5000 would give 312 and is
        // limited to 255.
        const int level = std::min(255, int(row[x]) >> shift);
        // Grey goes into all four arrays, so the graph has the same bars whichever channel is
        // chosen.
        for (int k = 0; k < 4; ++k) ++counts[k][level];
      }
    }
  }
  // sums[k][i] includes level i itself; the range count in mouseMoveEvent relies on that.
  for (int k = 0; k < 4; ++k) {
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) {
      maxima[k] = std::max(maxima[k], counts[k][i]);
      sum += counts[k][i];
      sums[k][i] = sum;
    }
  }
}

void CHisGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = InnerWidth(), h = InnerHeight();
  DrawSunkenFrame(p, rect(), palette());
  if (w <= 0 || h <= 0) return;
  p.fillRect(1, 1, w, h, palette().color(QPalette::Button));
  const int a = owner_->ChannelArray();
  const uint32_t peak = maxima[a];
  if (peak > 0) {
    p.setPen(Qt::black);
    for (int x = 0; x < w; ++x) {
      // Picks one level per column without averaging: 512 columns show each level twice, 128
      // columns show every second level. As x stays below w, the level stays below 256.
      const int level = int(double(x) / w * 256);
      // The product is taken in 64 bits because a large count times the height can exceed 32. With
      // a peak of 200 and h = 100, a count of 50 gives a bar of 25.
      const int bar = int(uint64_t(counts[a][level]) * uint64_t(h) / peak);
      if (bar > 0) p.drawLine(x, h - bar, x, h - 1);
    }
  }
  // The drag band: the columns toggled since the press, inverted.
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  // The widget may have become narrower since the vector was sized.
  const int columns = std::min<int>(int(inverted_.size()), width());
  for (int x = 0; x < columns; ++x)
    if (inverted_[size_t(x)]) p.fillRect(x, 0, 1, h, Qt::white);
}

// Toggling instead of setting lets a drag shrink its own band. Going from 10 to 20 inverts columns
// 10 to 19; moving back to 15 toggles 15 to 19 again and leaves 10 to 14.
void CHisGraph::ToggleBand(int from, int to) {
  if (from > to) std::swap(from, to);
  inverted_.resize(size_t(std::max(0, width())), false);
  for (int x = std::max(0, from); x < std::min(to, width()); ++x) inverted_[size_t(x)] = !inverted_[size_t(x)];
  update();
}

void CHisGraph::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int w = InnerWidth();
  if (w <= 0) return;
  const int x = e->position().toPoint().x();
  // The grab keeps the moves coming when the mouse leaves the graph, and mouseMoveEvent tests for
  // it to recognise a drag.
  grabMouse();
  lastX = x;
  inverted_.assign(size_t(width()), false);
  // Starts the band about one level wide: two columns when w is 510.
  ToggleBand(x, int(x + double(w) / 255));
  const int level = std::clamp(int(double(x) / w * 255), 0, 255);
  // The anchor stays put during the drag; the moves set low and high on either side of it.
  owner_->anchorLevel = owner_->lowLevel = owner_->highLevel = level;
  owner_->count = int32_t(counts[owner_->ChannelArray()][level]);
  owner_->percentage = owner_->pixelCount ? owner_->count * 100.0 / owner_->pixelCount : 0.0;
  owner_->ShowRangeStatistics();
}

void CHisGraph::mouseMoveEvent(QMouseEvent* e) {
  const int w = InnerWidth();
  if (w <= 0) return;
  const int x = e->position().toPoint().x();
  const int a = owner_->ChannelArray();
  // The test is for the left button alone and no modifier key; any other combination falls through
  // to the hover readout.
  if (e->buttons() == Qt::LeftButton && e->modifiers() == Qt::NoModifier && QWidget::mouseGrabber() == this) {
    ToggleBand(lastX, x);
    lastX = x;
    // Limiting x to 0..w makes a drag beyond an edge select up to level 0 or 255.
    const int level = int(double(std::min(w, std::max(0, x))) / w * 255);
    owner_->lowLevel = std::min(owner_->anchorLevel, level);
    owner_->highLevel = std::max(owner_->anchorLevel, level);
    // Adding the low level's own count back makes the range inclusive. With counts 5, 3, 7 the
    // sums are 5, 8, 15, so levels 1 to 2 give 15 - 8 + 3 = 10.
    owner_->count = int32_t(sums[a][owner_->highLevel] - sums[a][owner_->lowLevel] + counts[a][owner_->lowLevel]);
    owner_->percentage = owner_->pixelCount ? owner_->count * 100.0 / owner_->pixelCount : 0.0;
    owner_->ShowRangeStatistics();
    return;
  }
  const int level = std::clamp(int(double(x) / w * 255), 0, 255);
  owner_->hoverLevel = level;
  owner_->count = int32_t(counts[a][level]);
  // The share is cumulative, from level 0 up to this one, although the count beside it is for the
  // single level.
  owner_->percentage = owner_->pixelCount ? sums[a][level] * 100.0 / owner_->pixelCount : 0.0;
  owner_->ShowLevelStatistics();
}

void CHisGraph::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  owner_->ClearStatistics();
  if (QWidget::mouseGrabber() == this) releaseMouse();
  // An empty vector means no band, so the next paint shows the plain bars.
  inverted_.clear();
  update();
}

void CHisGraph::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  update();
}

CRefGraph::CRefGraph(CHisDlg* owner, QWidget* parent) : QWidget(parent), owner_(owner) { setObjectName("1014"); }

void CRefGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DrawSunkenFrame(p, rect(), palette());
  const int w = width() - 2, h = height() - 2;
  if (w <= 0 || h <= 0) return;
  const float step = 256.0f / float(w);
  for (int x = 0; x < w; ++x) {
    // The remainder keeps the value within the 0..255 that QColor accepts, even if the float
    // product rounds up to 256.
    const int v = int(float(x) * step) % 256;
    QColor c;
    switch (owner_->channel) {
      case 1: c = QColor(v, 0, 0); break;
      case 2: c = QColor(0, v, 0); break;
      case 3: c = QColor(0, 0, v); break;
      default: c = QColor(v, v, v);
    }
    p.fillRect(1 + x, 1, 1, h, c);
  }
}

CHisDlg::CHisDlg(PackedDib* image, QWidget* parent) : QDialog(parent), image(image) {
  setObjectName("IDD_HISTOGRAM");
  setWindowTitle("Histogram");
  setSizeGripEnabled(true);
  // Without tracking, moves over the dialog's own area would arrive only with a button down, and
  // the readout would stay after the mouse left the graph.
  setMouseTracking(true);
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox("Channel", this);
  auto* groupBox = new QHBoxLayout(group);
  channelBox_ = new QComboBox(group);
  channelBox_->setObjectName("1143");
  groupBox->addWidget(channelBox_);
  box->addWidget(group);
  graph_ = new CHisGraph(this, this);
  graph_->setMinimumSize(ScaleDpi(258), ScaleDpi(120));
  box->addWidget(graph_, 1);
  ramp_ = new CRefGraph(this, this);
  ramp_->setFixedHeight(ScaleDpi(14));
  box->addWidget(ramp_);
  auto* grid = new QGridLayout;
  auto label = [this](const char* id, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(id);
    return l;
  };
  grid->addWidget(label("1141", "Level:"), 0, 0);
  grid->addWidget(level_ = label("1021", ""), 0, 1);
  grid->addWidget(label("1177", "Count:"), 0, 2);
  grid->addWidget(countText_ = label("1033", ""), 0, 3);
  grid->addWidget(label("1182", "Percentile:"), 1, 0);
  grid->addWidget(percentText_ = label("1105", ""), 1, 1);
  grid->addWidget(label("1145", "Pixels:"), 1, 2);
  grid->addWidget(pixels_ = label("1096", ""), 1, 3);
  grid->setColumnStretch(4, 1);
  box->addLayout(grid);
  lokyra_dialog(this, "IDD_HISTOGRAM");

  // Without an image the total stays 0, which the percentage calculations test before dividing.
  if (image) pixelCount = uint32_t(image->biWidth) * uint32_t(std::abs(image->biHeight));
  graph_->ComputeHistogram(image);
  pixels_->setText(QString::number(int32_t(pixelCount)));
  // The order of the items defines the channel numbers: ChannelArray() maps item 0 to array 3 and
  // items 1 to 3 to arrays 0 to 2.
  for (const char* key : {"ids_pdluminosity", "ids_red", "ids_green", "ids_blue"}) channelBox_->addItem(LoText(key));
  channelBox_->setCurrentIndex(0);
  // Connected after the list is filled, so adding the items does not call OnChannelChanged.
  connect(channelBox_, &QComboBox::currentIndexChanged, this, [this](int i) { OnChannelChanged(i); });
  const int side = ScaleDpi(32);
  const QImage cursor = LoadSvgResourceBitmap(111, side, side);
  // The hot spot is the middle of the picture; a cross cursor stands in if the picture cannot be
  // loaded.
  graph_->SetCursorResource(cursor.isNull() ? QCursor(Qt::CrossCursor)
                                            : QCursor(QPixmap::fromImage(cursor), side / 2, side / 2));
}

void CHisDlg::OnChannelChanged(int index) {
  // A combo box reports -1 when nothing is selected; that must not reach ChannelArray().
  if (index < 0 || index == channel) return;
  channel = index;
  graph_->update();
  ramp_->update();
}

void CHisDlg::ShowRangeStatistics() {
  level_->setText(QString::asprintf("%d...%d", lowLevel, highLevel));
  percentText_->setText(QString::asprintf("%.2f %%", std::abs(percentage)));
  countText_->setText(QString::number(std::abs(count)));
}

void CHisDlg::ShowLevelStatistics() {
  level_->setText(QString::number(hoverLevel));
  countText_->setText(QString::number(count));
  percentText_->setText(QString::asprintf("%.2f %%", percentage));
}

void CHisDlg::ClearStatistics() {
  countText_->clear();
  level_->clear();
  percentText_->clear();
}

void CHisDlg::mouseMoveEvent(QMouseEvent*) { ClearStatistics(); }

void RunHistogramCommand(PackedDib* image, QWidget* parent) {
  CHisDlg dialog(image, parent);
  dialog.exec();
}
