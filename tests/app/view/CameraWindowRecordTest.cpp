// A live window on the simulated network camera as the user drives it: microscopy recordings
// named by the quick record page and the engine's naming dialogs, SER recordings against the
// live picture, and Open URL while the camera runs. Each session is a fresh program (the camera library starts once per process): this
// binary started with "--child-camera-window <case>".
#include "TestPaths.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <deque>
#include <functional>

#include "app/browse/SerReader.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/PreferencesSheet.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/LibraryBinding.h"
#include "app/shell/NamingPages.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/app/VideoFacts.h"
#include "tests/sim/trelvo/LoopbackStream.h"

namespace {

// Answers the modal dialogs in the order the test expects them, by object name; any other
// dialog, or one that stays open after its answer, is noted and cancelled.
class DialogScript : public QObject {
 public:
  DialogScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  void Expect(const QString& name, std::function<void(QDialog*)> answer) { steps_.push_back({name, std::move(answer)}); }
  bool Done() const { return steps_.empty(); }
  QStringList unexpected;

 private:
  void Poll() {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    if (d == last_) {
      unexpected << d->objectName() + " stayed open";
      d->reject();
      return;
    }
    last_ = d;
    if (steps_.empty() || steps_.front().first != d->objectName()) {
      unexpected << d->objectName();
      d->reject();
      return;
    }
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step.second(d);
  }
  std::deque<std::pair<QString, std::function<void(QDialog*)>>> steps_;
  QPointer<QDialog> last_;
  QTimer timer_;
};

template <class T>
T* Field(QDialog* d, const char* name) {
  return d->findChild<T*>(name);
}

void ChooseCommand(CMainFrame* frame, uint32_t id) {
  ui::Post(frame, msg::kCommand, id);
  PumpEvents();
}

// Records about a dozen frames with the Record command and stops it again: the file the engine
// wrote (empty when no recording started).
QString RecordSome(CMainFrame* frame, TrelvoSource* s) {
  ChooseCommand(frame, cmd::kRecord);
  if (!WaitFor([&] { return trelvo_frecording(s) != 0; })) return {};
  const QString path = QString::fromUtf16(trelvo_filepath(s));
  WaitFor([&] { return trelvo_get_framecount(s) >= 12; });
  ChooseCommand(frame, cmd::kRecord);
  WaitFor([&] { return !trelvo_frecording(s) && trelvo_get_record_waiting(s) == 0; });
  return path;
}

// The recording is complete once FFmpeg reads every frame the engine counted.
bool Complete(const QString& path, TrelvoSource* s, VideoFacts& facts) {
  return WaitFor([&] {
    facts = ReadVideo(path);
    return facts.frames > 0 && facts.frames == int64_t(trelvo_get_framecount(s));
  });
}

int MicroRecordSession() {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  QTemporaryDir out;
  const QString cells = out.filePath("cells"), other = out.filePath("other");
  SimCameraSession session;
  session.engineStore = true;
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  CMainFrame* frame = session.frame.get();
  TrelvoSource* s = session.live->EngineSource();
  CHILD_CHECK(!Env().astronomy, 2);
  DialogScript script;

  // The quick record page: Enable and the rename dialog on, a prefix with numbers, a folder.
  {
    CQuickRecordPage page(frame);
    page.enable->setChecked(true);
    CHILD_CHECK(page.rename->isEnabled(), 3);
    page.rename->setChecked(true);
    // The dialogs' texts are the text table's.
    QStringList captions;
    script.Expect("IDD_RECORDFILENAME", [&](QDialog* d) {
      captions << d->windowTitle() << Field<QComboBox>(d, "mode")->itemText(1);
      Field<QLineEdit>(d, "prefix")->setText(" Cells ");
      Field<QComboBox>(d, "mode")->setCurrentIndex(1);
      d->accept();
    });
    page.fileNameOptions->click();
    // A folder that is no full path is refused, and the dialog stays open for a better one.
    bool refused = false;
    script.Expect("IDD_RECORDDIR", [&](QDialog* d) {
      captions << d->windowTitle() << Field<QCheckBox>(d, "daySubfolder")->text();
      Field<QLineEdit>(d, "folder")->setText("relative/folder");
      d->accept();
      refused = d->isVisible();
      Field<QLineEdit>(d, "folder")->setText(cells);
      d->accept();
    });
    page.directoryOptions->click();
    CHILD_CHECK(refused, 4);
    CHILD_CHECK(script.Done() && script.unexpected.isEmpty(), 5);
    CHILD_CHECK(prompter.shown.size() == 1 && prompter.shown[0].text == LoText("ids_recordfolderbad"), 6);
    CHILD_CHECK(captions == QStringList({LoText("ids_recordfilenametitle"), LoText("ids_recordnamesequence"),
                                         LoText("ids_recorddirtitle"), LoText("ids_recorddaysubfolder")}),
                9);
    CHILD_CHECK(!LoText("ids_recordfolderbad").isEmpty() && !LoText("ids_recorddirtitle").isEmpty(), 15);
    CHILD_CHECK(page.OnApply(), 7);
  }
  CHILD_CHECK(TheCaptureFileSettings().quickRecord && TheCaptureFileSettings().recordRename, 8);

  // First quick recording: the rename dialog proposes the next name of the pattern; the user
  // names it and asks not to be asked again.
  QString proposed;
  script.Expect("IDD_RECORDRENAME", [&](QDialog* d) {
    proposed = Field<QLineEdit>(d, "name")->text();
    Field<QLineEdit>(d, "name")->setText("first");
    Field<QCheckBox>(d, "dontShow")->setChecked(true);
    d->accept();
  });
  const QString first = RecordSome(frame, s);
  if (first != cells + "/first.mp4" || proposed != "Cells_0001.mp4")
    std::fprintf(stderr, "first = %s, proposed = %s\n", qPrintable(first), qPrintable(proposed));
  CHILD_CHECK(first == cells + "/first.mp4" && proposed == "Cells_0001.mp4", 10);
  VideoFacts facts;
  CHILD_CHECK(Complete(first, s, facts), 11);
  CHILD_CHECK(facts.width == 256 && facts.height == 128, 12);
  CHILD_CHECK(!TheCaptureFileSettings().recordRename, 13);
  CHILD_CHECK(session.profile->GetInt("Record", "ShowRenameDlg", 1) == 0, 14);

  // With the rename dialog off, the next recording takes the pattern's name without asking.
  const QString second = RecordSome(frame, s);
  CHILD_CHECK(second == cells + "/Cells_0001.mp4", 20);
  CHILD_CHECK(Complete(second, s, facts), 21);
  CHILD_CHECK(facts.codec == AV_CODEC_ID_MPEG4, 22);

  // The record page's Option... chooses the codec of the next recordings; a cancel keeps it.
  {
    CRecordPage page(frame);
    page.fileType->setCurrentIndex(2);
    QStringList offered;
    script.Expect("IDD_RECORDOPTIONS", [&](QDialog* d) {
      auto* codec = Field<QComboBox>(d, "codec");
      for (int i = 0; i < codec->count(); ++i) offered << codec->itemText(i);
      codec->setCurrentIndex(codec->findText("Motion JPEG"));
      d->accept();
    });
    page.option->click();
    QString shown;
    script.Expect("IDD_RECORDOPTIONS", [&](QDialog* d) {
      auto* codec = Field<QComboBox>(d, "codec");
      shown = codec->currentText();
      codec->setCurrentIndex(0);
      d->reject();
    });
    page.option->click();
    CHILD_CHECK(offered.size() >= 2 && offered[0] == "MPEG-4" && offered.contains("Motion JPEG"), 23);
    CHILD_CHECK(shown == "Motion JPEG", 24);
  }

  // Without quick record the user names folder and file first; a cancel records nothing.
  {
    CQuickRecordPage page(frame);
    page.enable->setChecked(false);
    CHILD_CHECK(!page.rename->isEnabled(), 30);
    CHILD_CHECK(page.OnApply(), 31);
  }
  QString shownFolder;
  script.Expect("IDD_RECORDFILE", [&](QDialog* d) {
    shownFolder = Field<QLineEdit>(d, "folder")->text();
    proposed = Field<QLineEdit>(d, "name")->text();
    Field<QLineEdit>(d, "folder")->setText(other);
    Field<QLineEdit>(d, "name")->setText("manual.mp4");
    d->accept();
  });
  const QString third = RecordSome(frame, s);
  CHILD_CHECK(shownFolder == cells && proposed == "Cells_0002.mp4", 32);
  CHILD_CHECK(third == other + "/manual.mp4", 33);
  CHILD_CHECK(Complete(third, s, facts), 34);
  CHILD_CHECK(facts.codec == AV_CODEC_ID_MJPEG, 39);
  // A recording starts within the command, so once the cancelled dialog is answered and the
  // command has returned, none has started.
  script.Expect("IDD_RECORDFILE", [](QDialog* d) { d->reject(); });
  ChooseCommand(frame, cmd::kRecord);
  CHILD_CHECK(WaitFor([&] { return script.Done(); }), 35);
  PumpEvents();
  CHILD_CHECK(!trelvo_frecording(s), 40);
  CHILD_CHECK(QDir(cells).entryList(QDir::Files, QDir::Name) == QStringList({"Cells_0001.mp4", "first.mp4"}), 36);
  CHILD_CHECK(QDir(other).entryList(QDir::Files) == QStringList({"manual.mp4"}), 37);
  if (!script.unexpected.isEmpty()) std::fprintf(stderr, "dialogs: %s\n", qPrintable(script.unexpected.join(", ")));
  CHILD_CHECK(script.Done() && script.unexpected.isEmpty() && prompter.shown.size() == 1, 38);
  return 0;
}

// The page of a class in the preferences sheet, shown as the user shows it from the page list.
template <class Page>
Page* ShowPage(QDialog* d, const char* className) {
  auto* sheet = dynamic_cast<CPreferencesSheet*>(d);
  if (!sheet) return nullptr;
  for (int i = 0; i < sheet->PageCount(); ++i)
    if (sheet->PageClass(i) == className) sheet->Navigation()->setCurrentRow(i);
  return dynamic_cast<Page*>(sheet->Pages()->currentWidget());
}

// A SER file by its own reader and its magic.
bool IsSer(const QString& path, uint32_t& frames) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || f.read(14) != "LUCAM-RECORDER") return false;
  SerReader reader;
  if (reader.Open(path.toStdString()) != 0) return false;
  frames = uint32_t(reader.Header().frameCount);
  return frames > 0;
}

// What a recording is, by FFmpeg's reader (SER by its own): the container and the codec.
struct Written {
  const char* file;       // the file the recording went to, in the folder
  const char* container;  // FFmpeg's name of the format, or "ser"
  AVCodecID codec;
};

bool IsAsWritten(const QString& path, TrelvoSource* s, const Written& w) {
  if (std::strcmp(w.container, "ser") == 0) {
    uint32_t frames = 0;
    return WaitFor([&] { return IsSer(path, frames) && frames == trelvo_get_framecount(s); });
  }
  VideoFacts facts;
  if (!Complete(path, s, facts)) return false;
  if (facts.container != w.container || facts.codec != w.codec)
    std::fprintf(stderr, "%s: container %s, codec %d\n", qPrintable(path), qPrintable(facts.container), facts.codec);
  return facts.container == w.container && facts.codec == w.codec && facts.width == 256 && facts.height == 128;
}

constexpr const char* kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";

// A typed name chooses the recording's container by its extension, in both editions, and the
// codec chosen is the codec of the file. Microscopy: the engine's Record dialog takes name and
// codec, and quick recordings keep the codec last chosen. Astronomy: the Record page's File
// Type and Option..., and the rename dialog's typed name.
int RecordContainerSession(bool astronomy) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  QTemporaryDir out;
  SimCameraSession session;
  session.engineStore = true;
  session.astronomy = astronomy;
  // The capture pages' folders, which the sheet's pages would otherwise make in the documents.
  for (const char* section : {"Auto", "Autoastro", "QuickSave", "Record"})
    session.profile->WriteString(section, "Path", out.filePath(section));
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  CMainFrame* frame = session.frame.get();
  TrelvoSource* s = session.live->EngineSource();
  CHILD_CHECK(Env().astronomy == astronomy, 2);
  DialogScript script;
  const QDir dir(out.path());

  if (!astronomy) {
    // Tools > Preferences, Quick Record, Directory Options...: the folder of the recordings.
    script.Expect("CPreferencesSheet", [&](QDialog* d) {
      auto* page = ShowPage<CQuickRecordPage>(d, "CQuickRecordPage");
      if (!page) return d->reject();
      // Clicked once this answer has returned, so that the script answers the dialog it opens.
      QTimer::singleShot(0, d, [d, page] {
        page->directoryOptions->click();
        Field<QPushButton>(d, "1")->click();
      });
    });
    script.Expect("IDD_RECORDDIR", [&](QDialog* d) {
      Field<QLineEdit>(d, "folder")->setText(out.path());
      d->accept();
    });
    ChooseCommand(frame, cmd::kPreferences);
    CHILD_CHECK(WaitFor([&] { return script.Done() && !QApplication::activeModalWidget(); }), 9);
    const struct {
      const char* typed;
      const char* codec;
      Written written;
    } cases[] = {
        {"cells.avi", "Motion JPEG", {"cells.avi", "avi", AV_CODEC_ID_MJPEG}},
        {"cells.MP4", "Motion JPEG", {"cells.MP4", kMp4, AV_CODEC_ID_MJPEG}},
        {"cells.ser", "MPEG-4", {"cells.ser", "ser", AV_CODEC_ID_NONE}},
        {"plain", "MPEG-4", {"plain.mp4", kMp4, AV_CODEC_ID_MPEG4}},
        // The codec chosen last, which the quick recording below keeps.
        {"late.avi", "Motion JPEG", {"late.avi", "avi", AV_CODEC_ID_MJPEG}},
    };
    for (const auto& c : cases) {
      bool offered = false;
      script.Expect("IDD_RECORDFILE", [&](QDialog* d) {
        auto* codec = Field<QComboBox>(d, "codec");
        offered = codec && codec->findText(c.codec) >= 0;
        if (codec) codec->setCurrentIndex(codec->findText(c.codec));
        Field<QLineEdit>(d, "folder")->setText(out.path());
        Field<QLineEdit>(d, "name")->setText(c.typed);
        d->accept();
      });
      const QString path = RecordSome(frame, s);
      if (path != dir.filePath(c.written.file)) std::fprintf(stderr, "%s recorded to %s\n", c.typed, qPrintable(path));
      CHILD_CHECK(offered, 10);
      CHILD_CHECK(path == dir.filePath(c.written.file), 11);
      CHILD_CHECK(IsAsWritten(path, s, c.written), 12);
    }
    // Tools > Preferences, Quick Record: Enable, OK. Its tip tells only what the program does.
    QString tip;
    script.Expect("CPreferencesSheet", [&](QDialog* d) {
      auto* page = ShowPage<CQuickRecordPage>(d, "CQuickRecordPage");
      if (!page) return d->reject();
      tip = page->tip->text();
      page->enable->click();
      Field<QPushButton>(d, "1")->click();
    });
    ChooseCommand(frame, cmd::kPreferences);
    CHILD_CHECK(WaitFor([&] { return script.Done() && !QApplication::activeModalWidget(); }), 20);
    CHILD_CHECK(TheCaptureFileSettings().quickRecord, 21);
    CHILD_CHECK(!tip.isEmpty() && !tip.contains("wizard") && !tip.contains("bitrate"), 22);
    // The quick recording is named by the pattern, an MPEG-4 file in the codec chosen last.
    const QString quick = RecordSome(frame, s);
    CHILD_CHECK(quick.startsWith(out.path() + "/") && quick.endsWith(".mp4"), 23);
    CHILD_CHECK(IsAsWritten(quick, s, {"", kMp4, AV_CODEC_ID_MJPEG}), 24);
  } else {
    // Tools > Preferences, Record: the folder, File Type MP4, Option... Motion JPEG, the rename
    // dialog on; OK.
    bool optionOnlyForMp4 = false;
    script.Expect("CPreferencesSheet", [&](QDialog* d) {
      auto* page = ShowPage<CRecordPage>(d, "CRecordPage");
      if (!page) return d->reject();
      page->block->base->setText(out.path());
      page->block->sub->setCurrentIndex(0);  // no subfolder
      page->fileType->setCurrentIndex(1);
      const bool offForAvi = !page->option->isEnabled();
      page->fileType->setCurrentIndex(2);
      optionOnlyForMp4 = offForAvi && page->option->isEnabled();
      page->rename->setChecked(true);
      QTimer::singleShot(0, d, [d, page] {
        page->option->click();
        Field<QPushButton>(d, "1")->click();
      });
    });
    script.Expect("IDD_RECORDOPTIONS", [](QDialog* d) {
      auto* codec = Field<QComboBox>(d, "codec");
      codec->setCurrentIndex(codec->findText("Motion JPEG"));
      d->accept();
    });
    ChooseCommand(frame, cmd::kPreferences);
    CHILD_CHECK(WaitFor([&] { return script.Done() && !QApplication::activeModalWidget(); }), 30);
    CHILD_CHECK(optionOnlyForMp4, 31);
    CHILD_CHECK(TheCaptureFileSettings().recordFileType == 2 && TheCaptureFileSettings().recordRename, 32);
    const struct {
      const char* typed;
      Written written;
    } cases[] = {
        {"night.avi", {"night.avi", "avi", AV_CODEC_ID_MJPEG}},
        {"night.ser", {"night.ser", "ser", AV_CODEC_ID_NONE}},
        {"moon", {"moon.mp4", kMp4, AV_CODEC_ID_MJPEG}},
    };
    for (const auto& c : cases) {
      script.Expect("IDD_QUICKSAVERENAME", [&](QDialog* d) {
        Field<QLineEdit>(d, "1412")->setText(c.typed);
        d->accept();
      });
      const QString path = RecordSome(frame, s);
      if (path != dir.filePath(c.written.file)) std::fprintf(stderr, "%s recorded to %s\n", c.typed, qPrintable(path));
      CHILD_CHECK(path == dir.filePath(c.written.file), 33);
      CHILD_CHECK(IsAsWritten(path, s, c.written), 34);
    }
  }
  if (!script.unexpected.isEmpty()) std::fprintf(stderr, "dialogs: %s\n", qPrintable(script.unexpected.join(", ")));
  CHILD_CHECK(script.Done() && script.unexpected.isEmpty(), 40);
  CHILD_CHECK(prompter.shown.empty(), 41);
  return 0;
}

// Open URL while the camera runs: the user is told and the camera keeps its window; once the
// camera is stopped, the same window takes the stream.
int OpenUrlSession() {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  SimCameraSession session;
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  CMainFrame* frame = session.frame.get();
  CScopeFrame* live = session.live;
  DialogScript script;
  ChooseCommand(frame, cmd::kOpenUrl);
  CHILD_CHECK(prompter.shown.size() == 1 && prompter.shown[0].text == LoText("ids_openurllive"), 2);
  CHILD_CHECK(script.unexpected.isEmpty(), 3);
  CHILD_CHECK(g_activeCaptureFrame == live && trelvo_info(live->EngineSource())->kind == 1, 4);
  CHILD_CHECK(trelvo_get_state(live->EngineSource()) == 1, 5);

  trelvo_stop(live->EngineSource(), 0);
  CHILD_CHECK(WaitFor([&] { return !live->SourceRunning(); }), 6);
  trelvo::sim::StreamServer server(trelvo::sim::TransportStream(100, 128, true), false);
  script.Expect("IDD_OPENURL", [&](QDialog* d) {
    d->findChild<QLineEdit*>()->setText(QString::fromStdString(server.Url()));
    d->accept();
  });
  ChooseCommand(frame, cmd::kOpenUrl);
  CHILD_CHECK(WaitFor([&] {
                TrelvoSource* src = live->EngineSource();
                return src && trelvo_info(src) && trelvo_info(src)->kind == 6 && trelvo_get_framecount(src) >= 5;
              }),
              7);
  CHILD_CHECK(g_activeCaptureFrame == live, 8);
  CHILD_CHECK(script.Done() && script.unexpected.isEmpty() && prompter.shown.size() == 1, 9);
  return 0;
}

// The dominant colour (0 red, 1 green, 2 blue, 3 yellow, -1 none) around the middle of each
// quarter of a top-down picture given by pixel(x, y) as R, G, B.
template <class Pixel>
std::array<int, 4> QuarterColours(int w, int h, Pixel pixel) {
  std::array<int, 4> out{};
  for (int q = 0; q < 4; ++q) {
    const int cx = (q & 1 ? 3 : 1) * w / 4, cy = (q & 2 ? 3 : 1) * h / 4;
    double sum[3] = {};
    int n = 0;
    for (int y = cy - 4; y < cy + 4; ++y)
      for (int x = cx - 4; x < cx + 4; ++x, ++n) {
        const std::array<int, 3> p = pixel(x, y);
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
    const double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n;
    const bool hr = r > 128, hg = g > 128, hb = b > 128, low = r < 100 || g < 100 || b < 100;
    out[size_t(q)] = !low ? -1 : hr && hg && !hb ? 3 : hr && !hg && !hb ? 0 : hg && !hr && !hb ? 1 : hb && !hr && !hg ? 2 : -1;
  }
  return out;
}

uint64_t ShownFrameNumber(TrelvoSource* s) {
  const POINT at{0, 0};
  uint16_t rgb[3];
  int full = 0;
  uint64_t number = 0;
  return trelvo_get_pixels(s, &at, 1, rgb, &full, &number) > 0 ? number : 0;
}

// A SER recorded from the live window (the raw mosaic, then colour frames) reads back in the
// orientation and colours the window shows.
int SerLiveSession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.flags &= ~(1ull << 4);  // a colour camera
  o.info.bayer = 1;              // R G / G B
  o.colourScene = true;
  SimCameraSession session(o);
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  // A mosaic file is demosaiced through the camera library's entry, as the program does.
  void* lib = dlopen(session.library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  CHILD_CHECK(lib != nullptr, 2);
  SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2")));
  TrelvoSource* s = session.live->EngineSource();
  QTemporaryDir out;
  const struct {
    int format;
    const char* file;
    bool mosaic;
  } cases[] = {{TRELVO_CAPTURE_RAW, "raw.ser", true}, {TRELVO_CAPTURE_RGB24, "rgb.ser", false}};
  for (const auto& c : cases) {
    CHILD_CHECK(trelvo_put_capture(s, c.format) >= 0, 10);
    // Frames of the new format are shown before the recording starts (by the shown frame's
    // number: the frame count is the last recording's once one was made).
    const uint64_t shown = ShownFrameNumber(s);
    CHILD_CHECK(WaitFor([&] { return ShownFrameNumber(s) >= shown + 3; }), 11);
    std::array<int, 4> live{};
    int w = 0, h = 0;
    CHILD_CHECK(trelvo_video_size(s, &w, &h) && w == 256 && h == 128, 12);
    live = QuarterColours(w, h, [&](int x, int y) {
      uint16_t rgb[3] = {};
      trelvo_get_pixel(s, x, y, rgb);
      return std::array<int, 3>{rgb[0], rgb[1], rgb[2]};
    });
    // The window shows the four quarters in their colours (which way up is the camera's).
    std::array<int, 4> sorted = live;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != std::array<int, 4>{0, 1, 2, 3})
      std::fprintf(stderr, "live quarters %d %d %d %d\n", live[0], live[1], live[2], live[3]);
    CHILD_CHECK(sorted == (std::array<int, 4>{0, 1, 2, 3}), 13);

    const std::filesystem::path file = std::filesystem::path(out.path().toStdString()) / c.file;
    CHILD_CHECK(trelvo_record_astro(s, file.u16string().c_str(), 0, 3) == 0, 14);
    CHILD_CHECK(WaitFor([&] { return !trelvo_frecording(s) && trelvo_get_record_waiting(s) == 0; }), 15);
    SerReader reader;
    CHILD_CHECK(WaitFor([&] { return reader.Open(file) == 0 && reader.Header().frameCount == 3; }), 16);
    const int32_t id = reader.Header().colourId;
    CHILD_CHECK(c.mosaic ? id >= 8 && id <= 19 : id == 101, 17);  // the raw mosaic, or BGR
    PackedDib* first = reader.ReadFrame(SerReader::kFirst);
    CHILD_CHECK(first && first->biWidth == w && std::abs(first->biHeight) == h && first->biBitCount == 24, 18);
    const std::array<int, 4> read = QuarterColours(w, h, [&](int x, int y) {
      const uint8_t* p = first->Row(y) + 3 * x;
      return std::array<int, 3>{p[2], p[1], p[0]};
    });
    PackedDib::Free(first);
    if (read != live) std::fprintf(stderr, "%s quarters %d %d %d %d\n", c.file, read[0], read[1], read[2], read[3]);
    CHILD_CHECK(read == live, 19);
  }
  CHILD_CHECK(prompter.shown.empty(), 20);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunCameraWindowChild(const char* which) {
  if (std::strcmp(which, "micro-record") == 0) return MicroRecordSession();
  if (std::strcmp(which, "open-url") == 0) return OpenUrlSession();
  if (std::strcmp(which, "ser-live") == 0) return SerLiveSession();
  if (std::strcmp(which, "containers-micro") == 0) return RecordContainerSession(false);
  if (std::strcmp(which, "containers-astro") == 0) return RecordContainerSession(true);
  return 99;
}

TEST(CameraWindow, MicroscopyRecordingsGoWhereTheQuickRecordSettingsAndNamingDialogsSay) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-window", "micro-record"}, 180000), 0);
}

TEST(CameraWindow, OpenUrlWhileTheCameraRunsIsToldAndAStoppedCameraWindowTakesTheStream) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-window", "open-url"}, 120000), 0);
}

TEST(CameraWindow, SerRecordingsOfTheLiveWindowReadBackAsTheWindowShowsThem) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-window", "ser-live"}, 120000), 0);
}

TEST(CameraWindow, ATypedExtensionChoosesTheContainerAndTheChosenCodecIsTheFilesInBothEditions) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-window", "containers-micro"}, 180000), 0);
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-window", "containers-astro"}, 180000), 0);
}
