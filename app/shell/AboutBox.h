// The About box: the product's identity, version, contact lines, web link and the prepared
// update.
#pragma once

#include <QDialog>

#include <functional>

#include "app/shell/OemConfig.h"

class QLabel;
class QPushButton;

struct AboutInfo {
  Identity identity;
  bool showCompanyOnMainWindow = false;
  bool showAppDisplayOnMainWindow = false;
};

// The update check's prepared setup: its version (empty when none is ready), and the hand-over
// of the verified file. The defaults ask the update check (app/shell/PelUpdate); tests put
// their own in.
struct UpdateLink {
  std::function<QString()> readyVersion;
  std::function<void()> execute;
};
UpdateLink& TheUpdateLink();

class CAboutDlg : public QDialog {
 public:
  CAboutDlg(const AboutInfo& info, QWidget* parent = nullptr);
  QLabel* Text(int id) const;
  QPushButton* Upgrade() const { return upgrade_; }
  // The five texts for Ctrl+C, each followed by CR LF.
  QString CopyText() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPushButton* upgrade_;
};
