// Stands in for the desktop's opener while it lives: the file addresses the program hands to
// QDesktopServices land in `files` instead of starting another program.
#pragma once

#include <QDesktopServices>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>

class DesktopOpenerSpy : public QTextBrowser {
 public:
  // The handler is called by name: QTextBrowser's setSource slot, which ends in doSetSource.
  DesktopOpenerSpy() { QDesktopServices::setUrlHandler("file", this, "setSource"); }
  ~DesktopOpenerSpy() override { QDesktopServices::unsetUrlHandler("file"); }

  QStringList files;

 protected:
  void doSetSource(const QUrl& url, QTextDocument::ResourceType) override { files << url.toLocalFile(); }
};
