// Opening from a web address: the download dialog over loopback HTTP and HTTPS servers.
#include <QDialog>
#include <QProgressBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "app/shell/ImageOpening.h"
#include "app/view/OpenImageViews.h"
#include "app/shell/ProgressDialogs.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Prompter.h"
#include "tests/app/LoopbackHttps.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Answers one request: with a length (the body's own or a claimed one) and the body, or chunked
// with a first piece and then nothing until the client goes.
class OneShotHttp {
 public:
  OneShotHttp(std::string body, bool sized, uint64_t claimedLength = 0)
      : body_(std::move(body)), sized_(sized), claim_(claimedLength) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test program
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotHttp() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  QString Url() const { return QString("http://127.0.0.1:%1/img.png").arg(port_); }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 20) <= 0) {
    }
    if (stop_) return;
    const int c = accept(fd_, nullptr, nullptr);
    char buf[4096];
    (void)!read(c, buf, sizeof buf);
    std::string out;
    if (sized_) {
      const uint64_t length = claim_ ? claim_ : body_.size();
      out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!write(c, out.data(), out.size());
    } else {
      out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
      (void)!write(c, out.data(), out.size());
      // Nothing more: the client has to give up by itself.
      pollfd q{c, POLLIN, 0};
      while (!stop_) {
        if (poll(&q, 1, 20) > 0 && read(c, buf, sizeof buf) <= 0) break;
      }
    }
    close(c);
  }
  std::string body_;
  bool sized_;
  uint64_t claim_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(UrlDownload, BytesArriveAndACancelShowsNothing) {
  const std::string body(300000, 'x');
  {
    OneShotHttp server(body, true);
    std::string data;
    QString error;
    EXPECT_EQ(DownloadWithProgress(server.Url(), data, &error), 0) << error.toStdString();
    EXPECT_EQ(data, body);
  }
  {
    OneShotHttp server(std::string(), false);
    OnModal([](QDialog* d) { d->reject(); });
    std::string data = "old";
    QString error;
    EXPECT_EQ(DownloadWithProgress(server.Url(), data, &error), kDownloadCancelled);
    EXPECT_TRUE(data.empty());
  }
}

TEST(UrlDownload, ABodyPastTheSizeLimitEndsTheTransferWithAnError) {
  OneShotHttp server("hello", true, kUrlDownloadLimit + 1);
  std::string data = "old";
  QString error;
  EXPECT_EQ(DownloadWithProgress(server.Url(), data, &error), int(CURLE_FILESIZE_EXCEEDED));
  EXPECT_TRUE(error.contains("size", Qt::CaseInsensitive)) << error.toStdString();
  EXPECT_TRUE(data.empty());
}

TEST(UrlDownload, OnlyWebProtocolsAreFetched) {
  std::string data;
  QString error;
  EXPECT_NE(DownloadWithProgress("file:///etc/hostname", data, &error), 0);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(data.empty());
}

// A 2 x 2 24-bit bitmap: what the address would have opened.
std::string TinyBitmap() {
  std::string b(54 + 16, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = char(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put(2, uint32_t(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, 2, 4);
  put(22, 2, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (size_t i = 54; i < b.size(); ++i) b[i] = char(0x80);
  return b;
}

TEST(UrlDownload, AServerWhoseCertificateIsNotTrustedGivesAnErrorAndNoImage) {
  QTemporaryDir dir;
  LoopbackHttps server(dir.filePath("ca.pem"));  // signed by itself, known to no one
  server.Set("/img.bmp", {TinyBitmap()});

  std::string data = "old";
  QString error;
  EXPECT_EQ(DownloadWithProgress(server.Url("/img.bmp"), data, &error), int(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(server.Requests().empty());  // the request never passed the handshake

  // Opened as an image: the user reads the transfer's error and no image window stays.
  TempProfile profile;
  std::unique_ptr<CMainFrame> main = MakeShownMainFrame(profile);
  ASSERT_TRUE(main);
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  const size_t views = OpenImageViews().size();
  OpenImageFile(server.Url("/img.bmp"));
  PumpEvents();
  EXPECT_EQ(OpenImageViews().size(), views);
  EXPECT_TRUE(main->MdiArea()->subWindowList().isEmpty());
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, error);
  EXPECT_TRUE(server.Requests().empty());
  CloseAllFrames(main.get());
  PumpEvents();
  main.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}

}  // namespace
